// The Windows test host: LoadLibrary of Fernquill.dll, GetProcAddress of both
// entry names, then the shared scenario. Built by the MinGW-w64 toolchain and
// run under wine in the tests; on a real Windows it runs the same way.
//
//   fernquill_windows_host.exe <path\to\Fernquill.dll> <report.txt>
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

// GetProcAddress hands out a generic function pointer; copying its bits
// avoids a cast between unrelated function types.
vst2::VSTPluginMainProc asEntry(FARPROC proc)
{
    vst2::VSTPluginMainProc entry = nullptr;
    static_assert(sizeof entry == sizeof proc, "function pointers of one size");
    std::memcpy(&entry, &proc, sizeof entry);
    return entry;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Fernquill.dll> <report>\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    FARPROC entry = GetProcAddress(library, "VSTPluginMain");
    FARPROC legacy = GetProcAddress(library, "main");
    if (entry == nullptr || legacy == nullptr) {
        std::fprintf(stderr, "missing entry: VSTPluginMain %s, main %s\n", entry != nullptr ? "found" : "missing",
                     legacy != nullptr ? "found" : "missing");
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");  // binary: no CR before each LF
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "entry main-is-VSTPluginMain %d\n", entry == legacy ? 1 : 0);

    const wintest::HostHooks hooks{asEntry(entry), reseed};
    int failures = wintest::runScenario(hooks, out);
    if (entry != legacy) {
        std::fprintf(stderr, "FAIL: main and VSTPluginMain differ\n");
        ++failures;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    if (!FreeLibrary(library)) {
        std::fprintf(stderr, "FAIL: FreeLibrary\n");
        ++failures;
    }
    std::fprintf(stderr, "%d failed checks\n", failures);
    return failures == 0 ? 0 : 1;
}
