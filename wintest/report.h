// The report every test host writes: one line per answer, block or sample
// frame, formatted here by hand (hex bits, raw text bytes), never through
// printf's number formatting, so that two C runtimes cannot make two
// reports differ where the plug-in does not.
#pragma once

#include <cstdint>
#include <cstdio>

namespace wintest {

class Report {
public:
    explicit Report(std::FILE* f) : file(f) {}

    void text(const char* s) { std::fputs(s, file); }
    void ch(char c) { std::fputc(c, file); }
    void end() { ch('\n'); }

    void hex(uint64_t v, int digits);
    void dec(int64_t v);
    void f32(float v);
    void f64(double v);
    // Raw bytes of a buffer, terminator and what follows included, so that
    // an overrun or a missing terminator shows as well as the text.
    void bytes(const void* data, int count);
    void key(const char* k)
    {
        text(k);
        ch(' ');
    }

    // An expected value that holds on every platform and for every face.
    void check(bool ok, const char* what);

    int failures = 0;

private:
    std::FILE* file;
};

}  // namespace wintest
