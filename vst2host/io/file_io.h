// Files the tool writes: always through a temporary file beside the target,
// renamed into place only once everything succeeded, so a failed or crashed
// run never leaves a half-written file and never destroys an existing one.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vst2host {

// Removes pending temporary files if the process dies from a signal (a
// plug-in crashing mid-render), then lets the signal take its course.
void installCrashCleanup();
// Removes the pending temporary files now; async-signal-safe, for other
// signal handlers that end the process themselves.
void removePendingFiles() noexcept;
// True while a temporary file is waiting to be committed; async-signal-safe.
bool filesPending() noexcept;

class TempFile {
public:
    // Creates an empty file of our own in the target's directory, named
    // after the target so that a run killed outright (SIGKILL) leaves a
    // file the next run for the same target takes over and removes; names
    // that would pass the file system's limit are shortened.
    explicit TempFile(const std::string& target);
    ~TempFile(); // removes the temporary file unless committed
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return tempPath_; }
    // Gives the descriptor away (libsndfile closes it itself).
    int releaseFd() noexcept;
    // Flushes, closes and renames onto the target.
    void commit();

private:
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    int lockFd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

// How samples are stored in an output file.
enum class SampleKind { Float32, Float64, Int16, Int24, Int32, Vorbis };

struct OutputFormat {
    int sfFormat = 0;
    SampleKind kind = SampleKind::Float32;
    bool isInteger() const noexcept
    {
        return kind == SampleKind::Int16 || kind == SampleKind::Int24 || kind == SampleKind::Int32;
    }
    int integerBits() const noexcept
    {
        return kind == SampleKind::Int16 ? 16 : kind == SampleKind::Int24 ? 24 : kind == SampleKind::Int32 ? 32 : 0;
    }
};

// The format of a render output: the container from the extension ("-" is
// standard output, always WAV), the samples from `bits` ("16", "24", "32",
// "f32", "f64"; empty: those of the input, libsndfile's `inputFormat`, as
// near as the container holds them: 24-bit for FLAC from anything but
// 16-bit). A combination the container cannot hold is a UsageError.
OutputFormat renderOutputFormat(const std::string& path, const std::string& bits, int inputFormat);

// True for the extensions renderOutputFormat accepts.
bool isWritableSoundName(const std::string& path);

// A file a command reads or writes, with the words that name it to the
// user ("the output", "--save-state").
struct FileRole {
    std::string path; // empty or "-": none, or a stream
    std::string role;
    bool written = false;
};
// Throws HostError if a written file is the same file as any other one in
// the list, existing or not: the same name once the directories are
// resolved ("out.wav", "./out.wav", "dir/../out.wav"), or the same device
// and inode (hard links, symbolic links).
void refuseSharedFiles(const std::vector<FileRole>& files);

// The extension after the last dot of the file name, in lower case; empty
// if the name has none.
std::string lowerExtension(const std::string& path);

// Files read whole (state chunks, presets) are held in memory: beyond this
// size a file is refused rather than read.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{256} << 20;
// Reads a regular file of at most kMaxWholeFileBytes; `what` names it in
// the messages ("--state"). Pipes, devices and directories are refused
// before anything is read, so neither /dev/zero nor a FIFO can stall it.
std::string readWholeFile(const std::string& path, const std::string& what);
// Writes all of `data` to `fd`; a failure is a HostError naming `name`.
void writeAll(int fd, const std::string& data, const std::string& name);
void writeFileAtomically(const std::string& path, const std::string& data);

// An open libsndfile handle that is closed on every path out.
class SoundFile {
public:
    SoundFile() = default;
    static SoundFile openRead(const std::string& path);
    // Like openRead, with "-" reading standard input (spooled to an unlinked
    // temporary file first, so any format libsndfile reads works and the
    // length is known).
    static SoundFile openInput(const std::string& path);
    ~SoundFile()
    {
        if (file_ != nullptr) sf_close(file_);
    }
    SoundFile(SoundFile&& other) noexcept
        : file_(other.file_),
          info_(other.info_),
          declaredFrames_(other.declaredFrames_),
          name_(std::move(other.name_))
    {
        other.file_ = nullptr;
    }
    SoundFile& operator=(SoundFile&&) = delete;
    SoundFile(const SoundFile&) = delete;

    // Opens for writing on a descriptor that libsndfile then owns.
    static SoundFile openWrite(int fd, const std::string& displayName, int format, int channels, int sampleRate);

    SNDFILE* get() const noexcept { return file_; }
    const SF_INFO& info() const noexcept { return info_; }
    // The frames the file's header promises. libsndfile shortens its own
    // count to what a truncated WAV or AIFF file still holds; this is the
    // count from before, so a reader can tell what is missing.
    sf_count_t declaredFrames() const noexcept { return declaredFrames_; }
    // libsndfile's description of the last error, without its prefix.
    std::string errorText() const;
    // The name messages use: the path, or "standard output".
    const std::string& name() const noexcept { return name_; }
    // Closes and reports a late write error (a full disk shows up here).
    void close();

private:
    void readDeclaredFrames();

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    sf_count_t declaredFrames_ = 0;
    std::string name_;
};

} // namespace vst2host
