// Writes the factory presets as FXP programs, one file per preset named by
// its stem, at build time:
//
//   fernquill_presets OUT_DIR
//
// An FXP program holds the plug-in's saved state as an opaque chunk (the
// form for a plug-in whose programs are chunks): the 'CcnK' header, 'FPCh',
// format version 1, the plug-in's id and version, its parameter count, the
// program name in 28 bytes, then the chunk's size and the 12-byte state.
// Header integers are big-endian; the state is the plug-in's own bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/product.h"
#include "presets/factory.h"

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: fernquill_presets OUT_DIR\n");
        return 2;
    }
    for (const FactoryPreset& p : kFactoryPresets) {
        if (!writeFile(std::string(argv[1]) + "/" + p.stem + ".fxp", program(p))) {
            return 1;
        }
    }
    return 0;
}
