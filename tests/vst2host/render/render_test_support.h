// What the render tests share: their fixture and the byte and text helpers
// the preset and message checks use.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "../host_test_support.h"

namespace rendertest {

using namespace hosttest;

class Render : public Vst2Host {};

inline constexpr double kQuiet = 1e-6; // -120 dBFS

inline std::uint32_t be32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

inline void putBe32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xffu);
}

inline std::string lines(const std::string& err, const std::string& containing)
{
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find(containing) != std::string::npos) kept += line + "\n";
    return kept;
}

} // namespace rendertest
