// The library's entry point and factory. Nothing may throw into the host:
// every failure becomes a null record.
#include "plugin/fernquill.h"

#if defined(_WIN32)
#include <windows.h>
#define FERNQUILL_EXPORT extern "C" __declspec(dllexport)
#else
#define FERNQUILL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster)
{
    try {
        // Zero-filled storage (AudioEffect's allocator), then the constructor.
        return new (std::nothrow) fernquill::Fernquill(audioMaster);
    } catch (...) {
        return nullptr;  // the constructor's own allocations failed
    }
}

FERNQUILL_EXPORT vst2::AEffect* VSTCALLBACK VSTPluginMain(vst2::audioMasterCallback audioMaster)
{
    if (audioMaster == nullptr ||
        audioMaster(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    vst2::AudioEffect* effect = createEffectInstance(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}

// Older hosts look the entry up as `main`. On ELF it is a second symbol for
// the same function; on Windows the module definition exports the alias.
#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) vst2::AEffect* fernquillLegacyMain(
    vst2::audioMasterCallback audioMaster) __asm__("main") __attribute__((alias("VSTPluginMain")));
#endif

// The C++ runtime linked into this library keeps an emergency buffer for
// exceptions that it never frees by itself. A host that scans or reloads
// plug-ins unloads the library many times, so release it on unload; this is
// safe only because the runtime is our private copy, never the host's.
#if defined(FERNQUILL_PRIVATE_CXX_RUNTIME) && defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres() noexcept;
}
__attribute__((destructor)) static void releasePrivateRuntime()
{
    __gnu_cxx::__freeres();
}
#endif

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
#endif
