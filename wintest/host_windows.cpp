// The Windows test host: LoadLibrary of a face's module, then the shared
// scenario through that face's driver. Built by the MinGW-w64 toolchain and
// run under wine in the tests; on a real Windows it runs the same way.
//
//   fernquill_windows_host.exe <vst2|clap|vst3> <path\to\module> <report.txt>
//
// The plug-in and this program use the same msvcrt.dll, whose rand state the
// srand here restarts; its sequence is the one the Linux host replays.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wintest/scenario.h"

namespace {

void reseed(unsigned seed)
{
    std::srand(seed);
}

// GetProcAddress hands out a generic function pointer (or the address of an
// exported record, such as CLAP's entry); copying its bits avoids a cast
// between unrelated pointer types.
void* symbol(void* library, const char* name)
{
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    void* address = nullptr;
    static_assert(sizeof address == sizeof proc, "pointers of one size");
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <vst2|clap|vst3> <module> <report>\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[2]);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    const wintest::HostHooks hooks{symbol, library, argv[2], reseed};
    const std::unique_ptr<wintest::Face> face = wintest::makeFace(argv[1], hooks);
    if (face == nullptr) {
        std::fprintf(stderr, "unknown face %s\n", argv[1]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");  // binary: no CR before each LF
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    int failures = wintest::runScenario(*face, hooks, out);
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    if (!FreeLibrary(library)) {
        std::fprintf(stderr, "FAIL: FreeLibrary\n");
        ++failures;
    }
    std::fprintf(stderr, "%d failed checks\n", failures);
    return failures == 0 ? 0 : 1;
}
