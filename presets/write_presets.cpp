// Writes the factory presets at build time, one file per preset named by
// its stem: FXP programs for VST 2 hosts and, where the tree has the VST 3
// face, .vstpreset files for VST 3 hosts:
//
//   fernquill_presets FXP_DIR [VSTPRESET_DIR]
//
// An FXP program holds the plug-in's saved state as an opaque chunk (the
// form for a plug-in whose programs are chunks): the 'CcnK' header, 'FPCh',
// format version 1, the plug-in's id and version, its parameter count, the
// program name in 28 bytes, then the chunk's size and the 12-byte state.
// Header integers are big-endian; the state is the plug-in's own bytes.
//
// A .vstpreset file: "VST3", format version 1 and the processor's class id
// as 32 hex digits, then the offset of the chunk list (all integers
// little-endian); the processor's state (the same 12 bytes); the controller's
// state, which is empty; and the list: "List", the entry count, and per
// entry its id ("Comp", "Cont"), offset and size.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/product.h"
#include "presets/factory.h"

// Set by the build where the tree has the VST 3 face.
#if defined(FERNQUILL_HAS_VST3_FACE)
#include "plugin/vst3/identity.h"
#endif

namespace {

using namespace fernquill;

constexpr uint32_t fourCc(const char (&c)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}

// The VST 2.4 face's unique identifier; a host refuses a program for another plug-in.
constexpr uint32_t kPluginId = fourCc("rvx3");
constexpr uint32_t kFormatVersion = 1;
constexpr std::size_t kProgramNameBytes = 28;

void putU32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

std::vector<unsigned char> program(const FactoryPreset& p)
{
    std::vector<unsigned char> body;
    putU32(body, fourCc("FPCh"));
    putU32(body, kFormatVersion);
    putU32(body, kPluginId);
    putU32(body, static_cast<uint32_t>(kVendorVersion));
    putU32(body, static_cast<uint32_t>(kParamCount));
    const std::size_t name = body.size();
    body.resize(name + kProgramNameBytes, 0);
    std::memcpy(body.data() + name, p.name, std::strlen(p.name));  // at most 24: factory.h checks
    putU32(body, static_cast<uint32_t>(kStateSize));
    unsigned char state[kStateSize];
    encodeState(p.values, state);
    body.insert(body.end(), state, state + kStateSize);

    std::vector<unsigned char> file;
    putU32(file, fourCc("CcnK"));
    putU32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

#if defined(FERNQUILL_HAS_VST3_FACE)
void putLittle(std::vector<unsigned char>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

void putTag(std::vector<unsigned char>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

std::vector<unsigned char> vstPreset(const FactoryPreset& p)
{
    // The id's text form is its four numbers in hex, which on this system
    // (never Windows: presets are written where the build runs) are its
    // bytes in order.
    static_assert(sizeof vst3face::kProcessorCid.bytes == 16, "a class id is 16 bytes");
    constexpr char kHex[] = "0123456789ABCDEF";
    constexpr uint64_t kHeaderSize = 4 + 4 + 32 + 8;
    std::vector<unsigned char> file;
    putTag(file, "VST3");
    putLittle(file, 1, 4);
    for (char c : vst3face::kProcessorCid.bytes) {
        const auto byte = static_cast<unsigned char>(c);
        file.push_back(static_cast<unsigned char>(kHex[byte >> 4]));
        file.push_back(static_cast<unsigned char>(kHex[byte & 15]));
    }
    putLittle(file, kHeaderSize + kStateSize, 8);
    unsigned char state[kStateSize];
    encodeState(p.values, state);
    file.insert(file.end(), state, state + kStateSize);
    putTag(file, "List");
    putLittle(file, 2, 4);
    putTag(file, "Comp");
    putLittle(file, kHeaderSize, 8);
    putLittle(file, kStateSize, 8);
    putTag(file, "Cont");
    putLittle(file, kHeaderSize + kStateSize, 8);
    putLittle(file, 0, 8);
    return file;
}
#endif

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "fernquill_presets: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "fernquill_presets: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fernquill_presets FXP_DIR [VSTPRESET_DIR]\n");
        return 2;
    }
    for (const FactoryPreset& p : kFactoryPresets) {
        if (!writeFile(std::string(argv[1]) + "/" + p.stem + ".fxp", program(p))) {
            return 1;
        }
    }
    if (argc == 3) {
#if defined(FERNQUILL_HAS_VST3_FACE)
        for (const FactoryPreset& p : kFactoryPresets) {
            if (!writeFile(std::string(argv[2]) + "/" + p.name + ".vstpreset", vstPreset(p))) {
                return 1;
            }
        }
#else
        std::fprintf(stderr, "fernquill_presets: this tree has no VST 3 face\n");
        return 2;
#endif
    }
    return 0;
}
