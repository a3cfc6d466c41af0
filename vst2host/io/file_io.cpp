#include "io/file_io.h"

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
// handler can read without allocating.
constexpr int kMaxPending = 4;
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

std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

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

namespace {

// A name that is a directory is refused for what it is, before its missing
// extension could be blamed.
void refuseDirectory(const std::string& path)
{
    struct stat st {};
    if (!path.empty() && path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw HostError("cannot write '" + path + "': is a directory (to render into a directory, use --out-dir)");
}

struct Container {
    const char* extension;
    int major;
};
constexpr Container kContainers[] = {{"wav", SF_FORMAT_WAV},
                                     {"aiff", SF_FORMAT_AIFF},
                                     {"aif", SF_FORMAT_AIFF},
                                     {"flac", SF_FORMAT_FLAC},
                                     {"ogg", SF_FORMAT_OGG}};

// --bits names.
struct SampleFormat {
    const char* name;
    int subtype;
    SampleKind kind;
};
constexpr SampleFormat kSampleFormats[] = {{"16", SF_FORMAT_PCM_16, SampleKind::Int16},
                                           {"24", SF_FORMAT_PCM_24, SampleKind::Int24},
                                           {"32", SF_FORMAT_PCM_32, SampleKind::Int32},
                                           {"f32", SF_FORMAT_FLOAT, SampleKind::Float32},
                                           {"f64", SF_FORMAT_DOUBLE, SampleKind::Float64}};

std::string unknownFormatMessage(const std::string& path, const std::string& ext)
{
    return "cannot write '" + path + "': unknown output format" +
           (ext.empty() ? std::string(" (no extension)") : " '." + ext + "'") +
           "; use .wav, .flac, .aiff, .aif or .ogg";
}

} // namespace

bool isWritableSoundName(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    for (const auto& c : kContainers)
        if (ext == c.extension) return true;
    return false;
}

namespace {

// The --bits name of the samples a file holds, when no --bits is given: its
// own width where one of ours matches, 16-bit for narrower integers and the
// companded 8-bit codes, 32-bit float for what stores no width (Vorbis, Opus,
// ADPCM, ...).
std::string bitsOfInput(int inputFormat)
{
    switch (inputFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_PCM_16: return "16";
    case SF_FORMAT_PCM_24: return "24";
    case SF_FORMAT_PCM_32: return "32";
    case SF_FORMAT_DOUBLE: return "f64";
    default: return "f32";
    }
}

} // namespace

OutputFormat renderOutputFormat(const std::string& path, const std::string& bits, int inputFormat)
{
    refuseDirectory(path);
    const std::string ext = path == "-" ? std::string("wav") : lowerExtension(path);
    int major = 0;
    for (const auto& c : kContainers)
        if (ext == c.extension) major = c.major;
    if (major == 0) throw HostError(unknownFormatMessage(path, ext));

    if (major == SF_FORMAT_OGG) {
        if (!bits.empty())
            throw UsageError("--bits " + bits + " does not apply to Ogg Vorbis ('" + path +
                             "'): it stores no sample width; use .wav, .aiff or .flac");
        return {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SampleKind::Vorbis};
    }
    std::string chosen = !bits.empty() ? bits : bitsOfInput(inputFormat);
    // FLAC holds 16- and 24-bit integers: anything else of the input's
    // becomes 24-bit.
    if (bits.empty() && major == SF_FORMAT_FLAC && chosen != "16") chosen = "24";
    OutputFormat f;
    for (const auto& k : kSampleFormats)
        if (chosen == k.name) f = {k.subtype, k.kind};
    if (f.sfFormat == 0) throw UsageError("--bits '" + bits + "' is not one of 16, 24, 32, f32, f64");
    if (major == SF_FORMAT_FLAC && f.kind != SampleKind::Int16 && f.kind != SampleKind::Int24)
        throw UsageError("--bits " + chosen + " does not fit FLAC ('" + path +
                         "'), which holds 16- or 24-bit integers; use .wav or .aiff");
    f.sfFormat |= major;
    return f;
}

namespace {

// Where a name leads: the real path of its directory plus the last
// component, so "out.wav", "./out.wav" and "dir/../out.wav" agree whether or
// not the file exists yet.
std::string resolvedName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (base.empty() || base == "." || base == "..") return realpath(path.c_str(), real) ? real : path;
    if (realpath(dir.c_str(), real) == nullptr) return path; // the write will fail and say why
    const std::string parent = real;
    return (parent == "/" ? "" : parent) + "/" + base;
}

std::string describeRole(const FileRole& f)
{
    return f.role + " '" + f.path + "'";
}

} // namespace

void refuseSharedFiles(const std::vector<FileRole>& files)
{
    std::map<std::string, std::size_t> byName;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byNode;
    auto check = [&](std::size_t earlier, std::size_t later) {
        const FileRole& a = files[earlier];
        const FileRole& b = files[later];
        if (!a.written && !b.written) return;
        if (a.written && b.written)
            throw HostError(describeRole(a) + " and " + describeRole(b) +
                            " are the same file, and only one could be kept; give each its own name");
        const FileRole& read = a.written ? b : a;
        const FileRole& written = a.written ? a : b;
        throw HostError("refusing to overwrite " + read.role + ": " + describeRole(written) + " is the same file as '" +
                        read.path + "'");
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRole& f = files[i];
        if (f.path.empty() || f.path == "-") continue;
        const std::string name = resolvedName(f.path);
        const auto named = byName.find(name);
        if (named != byName.end()) check(named->second, i);
        struct stat st {};
        // Links and other spellings the names do not show: the same inode.
        const bool exists = stat(f.path.c_str(), &st) == 0;
        const std::pair<dev_t, ino_t> node{st.st_dev, st.st_ino};
        if (exists) {
            const auto same = byNode.find(node);
            if (same != byNode.end()) check(same->second, i);
        }
        // Keep an output in preference to an input, so a later file is
        // checked against whichever could clash with it.
        if (named == byName.end() || f.written) byName[name] = i;
        if (exists && (byNode.count(node) == 0 || f.written)) byNode[node] = i;
    }
}

std::string readWholeFile(const std::string& path, const std::string& what)
{
    // Non-blocking, so a FIFO in its place cannot stall the open; fstat
    // then tells what the name really is before a byte is read.
    const std::string name = "'" + path + "' (" + what + ")";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw HostError("cannot read " + name + ": " + errnoText());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw HostError("cannot read " + name + ": " + errnoText());
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                           : S_ISFIFO(st.st_mode) ? "a pipe"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "not a file";
        throw HostError("cannot read " + name + ": it is " + kind + ", not a regular file");
    }
    if (st.st_size > static_cast<off_t>(kMaxWholeFileBytes))
        throw HostError("cannot read " + name + ": it is " + std::to_string(st.st_size) + " bytes, more than the " +
                        std::to_string(kMaxWholeFileBytes >> 20) + " MiB allowed");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One byte more than the size says: a file that grows meanwhile is seen.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::string data(size + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError("cannot read " + name + ": " + errnoText());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > size) throw HostError("cannot read " + name + ": it grew while it was read");
    data.resize(got);
    return data;
}

void writeAll(int fd, const std::string& data, const std::string& name)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HostError("cannot write '" + name + "': " + errnoText());
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeFileAtomically(const std::string& path, const std::string& data)
{
    TempFile temp(path);
    writeAll(temp.fd(), data, path);
    temp.commit();
}

SoundFile SoundFile::openRead(const std::string& path)
{
    // libsndfile's own message for a missing file is vague; say what is wrong.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw HostError("cannot read '" + path + "': " + errnoText());
    if (S_ISDIR(st.st_mode)) throw HostError("cannot read '" + path + "': is a directory");
    SoundFile f;
    f.name_ = path;
    f.file_ = sf_open(path.c_str(), SFM_READ, &f.info_);
    if (f.file_ == nullptr) throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
    if (f.info_.channels < 1 || f.info_.samplerate < 1)
        throw HostError("cannot read '" + path + "': no audio channels");
    f.readDeclaredFrames();
    return f;
}

SoundFile SoundFile::openInput(const std::string& path)
{
    if (path != "-") return openRead(path);
    // A pipe cannot seek, and most readers want to: keep standard input in
    // an unlinked temporary file, which vanishes with the process.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vst2host-stdin-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw HostError("cannot keep standard input in '" + pattern + "': " + errnoText());
    unlink(buffer.data());
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = errnoText();
            ::close(fd);
            throw HostError("cannot read standard input: " + reason);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                const std::string reason = errnoText();
                ::close(fd);
                throw HostError("cannot keep standard input in a temporary file: " + reason);
            }
            done += w;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        throw HostError("cannot read standard input back: " + errnoText());
    }
    SoundFile f;
    f.name_ = "standard input";
    f.file_ = sf_open_fd(fd, SFM_READ, &f.info_, SF_TRUE);
    if (f.file_ == nullptr) {
        ::close(fd);
        throw HostError(std::string("cannot read standard input: ") + sf_strerror(nullptr));
    }
    if (f.info_.channels < 1 || f.info_.samplerate < 1)
        throw HostError("cannot read standard input: no audio channels");
    f.readDeclaredFrames();
    return f;
}

namespace {

// The number after "<key> :" on a line of libsndfile's header log, or -1.
long long logValue(const std::string& line, const char* key)
{
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, std::strlen(key), key) != 0) return -1;
    const std::size_t colon = line.find(':', at + std::strlen(key));
    if (colon == std::string::npos || line.find_first_not_of(' ', at + std::strlen(key)) != colon) return -1;
    char* end = nullptr;
    const long long v = std::strtoll(line.c_str() + colon + 1, &end, 10);
    return end == line.c_str() + colon + 1 ? -1 : v;
}

} // namespace

void SoundFile::readDeclaredFrames()
{
    declaredFrames_ = info_.frames;
    // libsndfile logs every header field it read, and a data chunk longer
    // than the file as "data : 384000 (should be 956)" before it shortens
    // the count; the header's own count is in that log only.
    std::vector<char> log(1 << 14, '\0');
    sf_command(file_, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
    std::istringstream lines(std::string(log.data()));
    std::string line;
    long long dataBytes = -1, blockAlign = -1, frames = -1;
    bool shortened = false;
    while (std::getline(lines, line)) {
        for (const char* chunk : {"data", "SSND"}) {
            const long long bytes = logValue(line, chunk);
            if (bytes >= 0 && line.find("(should be") != std::string::npos) {
                dataBytes = bytes;
                shortened = true;
            }
        }
        if (const long long v = logValue(line, "Block Align"); v > 0) blockAlign = v;
        if (const long long v = logValue(line, "Frames"); v > 0) frames = v; // AIFF's COMM chunk
    }
    if (!shortened) return;
    sf_count_t declared = -1;
    if (frames > 0)
        declared = frames;
    else if (blockAlign > 0 && dataBytes >= 0)
        declared = dataBytes / blockAlign;
    if (declared > declaredFrames_) declaredFrames_ = declared;
}

std::string SoundFile::errorText() const
{
    std::string text = sf_strerror(file_);
    for (const char* prefix : {"Error : ", "Error: ", "System error : "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

SoundFile SoundFile::openWrite(int fd, const std::string& displayName, int format, int channels, int sampleRate)
{
    SoundFile f;
    f.name_ = displayName;
    f.info_.channels = channels;
    f.info_.samplerate = sampleRate;
    f.info_.format = format;
    if (!sf_format_check(&f.info_)) {
        ::close(fd);
        throw HostError("cannot write '" + displayName + "': this format cannot hold " + std::to_string(channels) +
                        " channels at " + std::to_string(sampleRate) + " Hz");
    }
    f.file_ = sf_open_fd(fd, SFM_WRITE, &f.info_, SF_TRUE);
    if (f.file_ == nullptr) {
        ::close(fd);
        throw HostError("cannot write '" + displayName + "': " + sf_strerror(nullptr));
    }
    // Integer formats: clip at full scale instead of wrapping around.
    sf_command(f.file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk: it carries the time of writing, so two renders of the
    // same audio would differ as files. A render must be reproducible byte
    // for byte.
    sf_command(f.file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return f;
}

void SoundFile::close()
{
    if (file_ == nullptr) return;
    const int err = sf_close(file_);
    file_ = nullptr;
    if (err != 0) throw HostError("cannot write '" + name_ + "': " + sf_error_number(err));
}

} // namespace vst2host
