// Temporary files beside their targets, renamed into place on commit, and
// their removal when a signal ends the process.
#include "io/temp_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "errors.h"

namespace vst2host {
namespace {

// Paths of temporary files not yet committed, in fixed storage the signal
// handler can read without allocating. A render holds three at most (audio,
// state, preset); the room beyond is for callers that write many at once.
// A file that would find no slot is refused: none is ever left untracked.
constexpr int kMaxPending = 64;
char gPending[kMaxPending][PATH_MAX + 1];
volatile sig_atomic_t gPendingUsed[kMaxPending];

// Every signal whose default action ends the process and that a handler can
// catch: each one must take the temporary files with it. SIGXFSZ is not
// here: it gets a handler that does nothing, so the write that crossed the
// file size limit fails with EFBIG and is reported like a full disk.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void cleanupOnSignal(int sig)
{
    removePendingFiles();
    // The signal is blocked while its handler runs: with the default action
    // back in place, it takes effect as soon as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void ignoreFileSizeLimit(int)
{}

// Installs `handler` for `sig` unless the signal is ignored: a run started
// under nohup (SIGHUP ignored) must stay immune to it.
void catchUnlessIgnored(int sig, void (*handler)(int))
{
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

int registerPending(const std::string& path)
{
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < kMaxPending; ++i) {
        if (!gPendingUsed[i]) {
            std::memcpy(gPending[i], path.c_str(), path.size() + 1);
            // The name is complete before a handler can see the slot in use.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            gPendingUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

std::string errnoText()
{
    return std::strerror(errno);
}

// Signals held back while a temporary file is created and registered, so
// none can end the process between the two and leave the file behind.
class SignalsHeld {
public:
    SignalsHeld() noexcept
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// FNV-1a: a stable fingerprint of a name, the same on every run.
std::uint64_t fingerprint(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The temporary names of a target are "." + stem + ".vst2host-" + a slot
// number (or six random characters when every slot is taken). The stem is
// the target's own name when that fits the directory's longest file name;
// a longer name keeps its start, cut at a character boundary, and gets a
// fingerprint of the whole, so the next run derives the same names.
constexpr std::size_t kTempAffix = 1 + 10 + 6; // ".", ".vst2host-", the widest slot field
std::string tempStem(const std::string& dir, const std::string& base)
{
    long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const std::size_t nameMax = static_cast<std::size_t>(limit);
    if (base.size() + kTempAffix <= nameMax) return base;
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fingerprint(base)));
    const std::size_t room = nameMax > kTempAffix + 17 ? nameMax - kTempAffix - 17 : 0;
    std::size_t keep = std::min(room, base.size());
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xc0) == 0x80)
        --keep; // never end inside a UTF-8 sequence
    return base.substr(0, keep) + hash;
}

constexpr int kTempSlots = 16;

enum class Claim { Ours, Taken, Failed };

// Creates the slot's file, or takes over one a killed run left behind. A
// file is ours while we hold its lock (flock, on the open file itself), so
// a file of our name that nobody holds locked is a leftover: if it is a
// plain file of our own, still under that name, it is emptied and reused.
// Anything else by that name (another user's file, a link, a file a live
// run is writing) is left alone.
Claim claimSlot(const std::string& path, int* fdOut)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Another run may have found the fresh file and locked it first:
        // then it is that run's.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            return Claim::Taken;
        }
        *fdOut = fd;
        return Claim::Ours;
    }
    if (errno != EEXIST) return Claim::Failed;
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Claim::Taken;
    struct stat held {
    }, named{};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid() || held.st_nlink != 1 ||
        flock(fd, LOCK_EX | LOCK_NB) != 0 || lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return Claim::Taken;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    *fdOut = fd;
    return Claim::Ours;
}

} // namespace

void removePendingFiles() noexcept
{
    for (int i = 0; i < kMaxPending; ++i)
        if (gPendingUsed[i]) unlink(gPending[i]);
}

bool filesPending() noexcept
{
    for (int i = 0; i < kMaxPending; ++i)
        if (gPendingUsed[i]) return true;
    return false;
}

void installCrashCleanup()
{
    for (int sig : kFatalSignals)
        catchUnlessIgnored(sig, cleanupOnSignal);
    // Real-time signals end a process too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catchUnlessIgnored(sig, cleanupOnSignal);
    catchUnlessIgnored(SIGXFSZ, ignoreFileSizeLimit);
}

TempFile::TempFile(const std::string& target) : target_(target)
{
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    if (base.empty() || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        throw HostError("cannot write '" + target + "': is a directory");
    const std::string prefix = (dir == "/" ? std::string("/") : dir + "/") + "." + tempStem(dir, base) + ".vst2host-";
    SignalsHeld held;
    for (int slot = 0; slot < kTempSlots && fd_ < 0; ++slot) {
        const std::string candidate = prefix + std::to_string(slot);
        const Claim claim = claimSlot(candidate, &fd_);
        if (claim == Claim::Failed) throw HostError("cannot write '" + target + "': " + errnoText());
        if (claim == Claim::Ours) tempPath_ = candidate;
    }
    if (fd_ < 0) {
        // Every slot busy (many runs writing the same file at once): a
        // random name, as unique as mkstemp makes it.
        std::vector<char> buffer(prefix.begin(), prefix.end());
        for (char c : std::string("XXXXXX"))
            buffer.push_back(c);
        buffer.push_back('\0');
        fd_ = mkostemp(buffer.data(), O_CLOEXEC);
        if (fd_ < 0) throw HostError("cannot write '" + target + "': " + errnoText());
        tempPath_ = buffer.data();
        flock(fd_, LOCK_EX | LOCK_NB);
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    // The lock lives on the open file, which libsndfile closes when it is
    // done: this second descriptor keeps the file locked until it is
    // renamed into place or removed.
    lockFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    slot_ = registerPending(tempPath_);
    if (slot_ < 0) {
        ::close(fd_);
        fd_ = -1;
        unlink(tempPath_.c_str());
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        throw HostError("cannot write '" + target + "': more than " + std::to_string(kMaxPending) +
                        " files are being written at once");
    }
}

TempFile::~TempFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) unlink(tempPath_.c_str());
    if (slot_ >= 0) gPendingUsed[slot_] = 0;
    if (lockFd_ >= 0) ::close(lockFd_); // only once the name is gone
}

int TempFile::releaseFd() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TempFile::commit()
{
    // Through the lock's descriptor, so the data is on disk whoever closed
    // the first one.
    const int syncFd = fd_ >= 0 ? fd_ : lockFd_;
    if (syncFd >= 0 && fsync(syncFd) != 0 && errno != EINVAL)
        throw HostError("cannot write '" + target_ + "': " + errnoText());
    if (fd_ >= 0) {
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw HostError("cannot write '" + target_ + "': " + errnoText());
        }
        fd_ = -1;
    }
    if (rename(tempPath_.c_str(), target_.c_str()) != 0)
        throw HostError("cannot write '" + target_ + "': " + errnoText());
    committed_ = true;
}

} // namespace vst2host
