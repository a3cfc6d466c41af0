#include "io/wav_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "errors.h"

namespace vst2host {
namespace {

// The header, every chunk before the audio, is read whole: libsndfile's
// header with text, broadcast and cue chunks stays far below this.
constexpr std::size_t kMaxHeaderBytes = 1 << 16;
constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
constexpr std::uint32_t kShortFormatSize = 16;

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putLe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Chunk {
    std::size_t at;     // offset of its id
    std::uint32_t size; // of its data
    bool is(const std::vector<unsigned char>& h, const char* id) const { return std::memcmp(&h[at], id, 4) == 0; }
};

} // namespace

void completeFloatWavHeader(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<unsigned char> h(kMaxHeaderBytes);
    const ssize_t got = pread(fd, h.data(), h.size(), 0);
    if (got < 0) throw HostError("cannot read back '" + path + "': " + std::strerror(errno));
    const std::size_t n = static_cast<std::size_t>(got);
    if (n < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0) return;
    // The chunks up to the audio; each is padded to an even length.
    std::vector<Chunk> chunks;
    std::size_t at = 12;
    while (at + 8 <= n) {
        const Chunk c{at, le32(&h[at + 4])};
        if (c.is(h, "data")) break;
        chunks.push_back(c);
        at += 8 + c.size + (c.size & 1);
    }
    if (at + 8 > n) return;
    const std::size_t dataAt = at;
    Chunk* format = nullptr;
    Chunk* padding = nullptr;
    for (Chunk& c : chunks) {
        if (c.is(h, "fmt "))
            format = &c;
        else if (format != nullptr && padding == nullptr && (c.is(h, "PAD ") || c.is(h, "JUNK")) && c.size >= 2)
            padding = &c;
    }
    if (format == nullptr || padding == nullptr || format->size != kShortFormatSize) return;
    const std::uint16_t tag = static_cast<std::uint16_t>(h[format->at + 8] | h[format->at + 9] << 8);
    if (tag != kWaveFormatIeeeFloat) return;

    // The same chunks, the format two bytes longer and the padding two
    // shorter: everything from the audio on stays where it was.
    std::vector<unsigned char> mended(h.begin(), h.begin() + 12);
    for (const Chunk& c : chunks) {
        const std::size_t whole = 8 + c.size + (c.size & 1);
        if (&c == format) {
            mended.insert(mended.end(), h.begin() + c.at, h.begin() + c.at + 8 + c.size);
            putLe32(&mended[mended.size() - c.size - 4], c.size + 2);
            mended.push_back(0); // no extension: its size is zero
            mended.push_back(0);
        } else if (&c == padding) {
            mended.insert(mended.end(), {h[c.at], h[c.at + 1], h[c.at + 2], h[c.at + 3], 0, 0, 0, 0});
            putLe32(&mended[mended.size() - 4], c.size - 2);
            mended.insert(mended.end(), whole - 8 - 2, 0);
        } else {
            mended.insert(mended.end(), h.begin() + c.at, h.begin() + c.at + whole);
        }
    }
    if (mended.size() != dataAt) return; // cannot happen; never move the audio
    for (std::size_t done = 0; done < mended.size();) {
        const ssize_t w = pwrite(fd, mended.data() + done, mended.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
        done += static_cast<std::size_t>(w);
    }
}

} // namespace vst2host
