// The Linux test host: dlopens a face's module and runs the shared scenario
// through that face's driver.
//
//   fernquill_linux_host <vst2|clap|vst3> <module> <report.txt>
//
// The plug-in seeds its noise words from the C library's rand(), and glibc's
// sequence is not the Windows one. This executable defines rand and srand
// itself and exports them (ENABLE_EXPORTS), so the plug-in's dynamically
// bound rand resolves here first and draws the Windows C runtime's sequence:
// both reports then start from the same words. The shipped library exports
// nothing for this; it is the host that changes.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "wintest/scenario.h"

namespace {

// The Windows C runtime's generator: seed 1 until srand, results 0..32767.
unsigned long gRandState = 1;
unsigned long gRandCalls = 0;

void* symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rand() noexcept
{
    ++gRandCalls;
    gRandState = (gRandState * 214013ul + 2531011ul) & 0xffffffffull;
    return static_cast<int>((gRandState >> 16) & 0x7fffu);
}

extern "C" __attribute__((visibility("default"))) void srand(unsigned seed) noexcept
{
    gRandState = seed;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <vst2|clap|vst3> <module> <report>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    const wintest::HostHooks hooks{symbol, library, argv[2], srand};
    const std::unique_ptr<wintest::Face> face = wintest::makeFace(argv[1], hooks);
    if (face == nullptr) {
        std::fprintf(stderr, "unknown face %s\n", argv[1]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    int failures = wintest::runScenario(*face, hooks, out);
    if (gRandCalls == 0) {
        // The plug-in drew from glibc's rand, not ours: the reports could not match.
        std::fprintf(stderr, "FAIL: the plug-in's rand did not resolve to the host's\n");
        ++failures;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    dlclose(library);
    std::fprintf(stderr, "%d failed checks\n", failures);
    return failures == 0 ? 0 : 1;
}
