// Output sample formats and libsndfile handles: sound files read whole or
// from standard input, written on a temporary file's descriptor.
#include "io/sound_file.h"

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
#include "io/file_io.h"

namespace vst2host {
namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

} // namespace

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
