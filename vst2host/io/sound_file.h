// Sound files through libsndfile: the sample formats an output can hold and
// an open handle that is closed on every path out.
#pragma once

#include <sndfile.h>

#include <string>
#include <utility>

namespace vst2host {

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
