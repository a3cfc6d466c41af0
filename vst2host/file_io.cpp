/*
 * Reads and writes the tool's files so that a failed or interrupted write leaves the target as it
 * was. TempFile puts output into a temporary file beside its target, and commit() renames it into
 * place; until the TempFile is destroyed its path is held, if a slot is free, in a small fixed
 * table that the signal handler walks to delete leftovers. Audio goes through SoundFile, a wrapper
 * around a libsndfile handle, while renderOutputFormat settles container and sample type from the
 * file name and the --bits value. Failures are thrown as HostError, or as UsageError where the
 * option itself is at fault.
 */
#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "plugin_host.h"

namespace vst2host {
namespace {

// Paths of temporary files not yet committed, in fixed storage the signal
// handler can read without allocating.
constexpr int kMaxPending = 4;
char gPending[kMaxPending][PATH_MAX + 1];
// A row of gPending counts while its flag is 1. sig_atomic_t lets the handler read a flag whole
// even when it interrupts a store.
volatile sig_atomic_t gPendingUsed[kMaxPending];

// Restores the default action and raises the signal again, so the process still ends by that
// signal and a waiting parent sees the cause instead of an ordinary exit.
extern "C" void cleanupOnSignal(int sig)
{
    removePendingFiles();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Returns the slot taken, or -1 if the path is too long or the four slots are in use. TempFile
// carries on with -1, but a crash then leaves its file behind.
int registerPending(const std::string& path)
{
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < kMaxPending; ++i) {
        if (!gPendingUsed[i]) {
            std::memcpy(gPending[i], path.c_str(), path.size() + 1);
            // Set after the copy, so that a handler running meanwhile passes over a half-written
            // path.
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

} // namespace

// A dot before the last slash belongs to a directory: "takes.v2/mix" gives "", "takes.v2/Mix.WAV"
// gives "wav".
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Runs inside the signal handler, so it keeps to unlink, which is async-signal-safe, and to fixed
// storage. The flags stay set; unlinking a file that is already gone merely fails.
void removePendingFiles() noexcept
{
    for (int i = 0; i < kMaxPending; ++i)
        if (gPendingUsed[i]) unlink(gPending[i]);
}

// Covers requests to stop as well as crashes. SIGKILL cannot be caught, so it can leave a
// temporary file behind.
void installCrashCleanup()
{
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(sig, cleanupOnSignal);
}

TempFile::TempFile(const std::string& target) : target_(target)
{
    const auto slash = target.find_last_of('/');
    // The temporary file shares the target's directory because rename cannot cross file systems.
    // "out.wav" becomes "./.out.wav.vst2host-XXXXXX", and "/out.wav" keeps "/" as its directory.
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    if (base.empty() || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        throw HostError("cannot write '" + target + "': is a directory");
    std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".vst2host-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkstemp(buffer.data());
    if (fd_ < 0) throw HostError("cannot write '" + target + "': " + errnoText());
    tempPath_ = buffer.data();
    slot_ = registerPending(tempPath_);
    // mkstemp makes the file private; the result should look like any other
    // file the user creates.
    const mode_t mask = umask(0);
    // The mask can be read through umask only by setting it, so the old value is put straight
    // back. A mask of 022 gives the file mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

// The file is unlinked before its slot is freed, so a signal in between still finds the name.
// Without a commit the target has not been touched.
TempFile::~TempFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) unlink(tempPath_.c_str());
    if (slot_ >= 0) gPendingUsed[slot_] = 0;
}

// For passing the descriptor to an owner that closes it itself, as SoundFile::openWrite does. With
// fd_ at -1, neither the destructor nor commit() closes it again, and commit() skips fsync, so the
// new owner must have finished writing by then.
int TempFile::releaseFd() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TempFile::commit()
{
    if (fd_ >= 0) {
        // The data must reach the disk before the rename, or a power loss could leave the target's
        // name on an incomplete file. EINVAL means the descriptor does not support syncing and is
        // let through.
        if (fsync(fd_) != 0 && errno != EINVAL) throw HostError("cannot write '" + target_ + "': " + errnoText());
        if (::close(fd_) != 0) {
            // Cleared before the throw, so the destructor does not close a number that may by then
            // belong to another file.
            fd_ = -1;
            throw HostError("cannot write '" + target_ + "': " + errnoText());
        }
        fd_ = -1;
    }
    // rename replaces the target in one step: a reader finds the old file or the new one. If it
    // fails, committed_ stays false and the destructor deletes the temporary file.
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
// Extensions are in lower case, to match what lowerExtension returns. unknownFormatMessage spells
// out the same names by hand, so a new row needs a change there too.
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

// Without --bits the width follows the container: 24 for FLAC, otherwise f64 for a
// double-precision render and f32 for a single-precision one. The name "-" is treated as WAV,
// having no extension to go by.
OutputFormat renderOutputFormat(const std::string& path, const std::string& bits, bool doublePrecision)
{
    refuseDirectory(path);
    const std::string ext = path == "-" ? std::string("wav") : lowerExtension(path);
    int major = 0;
    for (const auto& c : kContainers)
        if (ext == c.extension) major = c.major;
    if (major == 0) throw HostError(unknownFormatMessage(path, ext));

    if (major == SF_FORMAT_OGG) {
        // An explicit width is refused instead of being silently ignored.
        if (!bits.empty())
            throw UsageError("--bits " + bits + " does not apply to Ogg Vorbis ('" + path +
                             "'): it stores no sample width; use .wav, .aiff or .flac");
        return {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SampleKind::Vorbis};
    }
    const std::string chosen = !bits.empty() ? bits : major == SF_FORMAT_FLAC ? "24" : doublePrecision ? "f64" : "f32";
    OutputFormat f;
    for (const auto& k : kSampleFormats)
        if (chosen == k.name) f = {k.subtype, k.kind};
    if (f.sfFormat == 0) throw UsageError("--bits '" + bits + "' is not one of 16, 24, 32, f32, f64");
    if (major == SF_FORMAT_FLAC && f.kind != SampleKind::Int16 && f.kind != SampleKind::Int24)
        throw UsageError("--bits " + chosen + " does not fit FLAC ('" + path +
                         "'), which holds 16- or 24-bit integers; use .wav or .aiff");
    // libsndfile keeps the container in the high bits and the sample type in the low ones: FLAC,
    // 0x170000, with 24-bit, 0x0003, gives 0x170003.
    f.sfFormat |= major;
    return f;
}

void refuseSameFile(const std::string& input, const std::string& output)
{
    struct stat in {
    }, out{};
    if (stat(input.c_str(), &in) != 0) return;   // the reader reports it
    if (stat(output.c_str(), &out) != 0) return; // no such output yet
    // Device and inode together identify a file, so a symbolic link, a hard link or another
    // spelling of the path is recognised too.
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw HostError("refusing to overwrite the input: '" + output + "' is the same file as '" + input + "'");
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw HostError("cannot read '" + path + "': " + errnoText());
    std::ostringstream data;
    data << file.rdbuf();
    // Tests `file`, not `data`: an empty file inserts nothing, which sets the failbit of `data`,
    // yet it is a valid read that returns "".
    if (file.bad()) throw HostError("cannot read '" + path + "': " + errnoText());
    return data.str();
}

// write may accept part of the data: if it takes 60 of 100 bytes, the next call offers the 40 from
// offset 60. `name` serves the error message.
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

// If writing or committing throws, the destructor of `temp` removes the partial file and `path`
// keeps its old content.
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
    // Removes the name while the descriptor keeps the data alive, so even a crash leaves nothing
    // to clean up.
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
    // The writes left the offset at the end of the data; libsndfile has to start at the first
    // byte.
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
    return f;
}

// Takes over `fd`: after a successful open, SF_TRUE makes sf_close close it, so the caller must
// not.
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

// sf_close writes out what is still buffered, so a full disk may show up here first. file_ is
// cleared before the throw, which makes a second call do nothing.
void SoundFile::close()
{
    if (file_ == nullptr) return;
    const int err = sf_close(file_);
    file_ = nullptr;
    if (err != 0) throw HostError("cannot write '" + name_ + "': " + sf_error_number(err));
}

} // namespace vst2host
