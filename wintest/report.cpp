/*
 * Formats numbers and raw bytes as report text: floats and bytes go through hex, and everything
 * ends in text. A failed check is written as a line, counted and repeated on stderr.
 */
#include "wintest/report.h"

#include <cstring>

namespace wintest {

void Report::hex(uint64_t v, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    // Sixteen digits and a terminator, so `digits` may be at most 16.
    char buf[17];
    for (int i = digits - 1; i >= 0; --i) {
        buf[i] = kDigits[v & 15u];
        v >>= 4;
    }
    buf[digits] = 0;
    text(buf);
}

void Report::dec(int64_t v)
{
    char buf[24];
    char* p = buf + sizeof buf - 1;
    *p = 0;
    const bool negative = v < 0;
    // Negating as unsigned also works for the smallest int64_t, whose magnitude no int64_t can
    // hold.
    uint64_t u = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + static_cast<int>(u % 10u));
        u /= 10u;
    } while (u != 0);
    if (negative) {
        *--p = '-';
    }
    text(p);
}

void Report::f32(float v)
{
    uint32_t bits = 0;
    // Copying the bits keeps NaN payloads and the sign of zero visible.
    std::memcpy(&bits, &v, sizeof bits);
    hex(bits, 8);
}

void Report::f64(double v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    hex(bits, 16);
}

void Report::bytes(const void* data, int count)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < count; ++i) {
        hex(p[i], 2);
    }
}

void Report::check(bool ok, const char* what)
{
    key("check");
    text(what);
    text(ok ? " ok" : " FAIL");
    end();
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAIL: %s\n", what);
    }
}

}  // namespace wintest
