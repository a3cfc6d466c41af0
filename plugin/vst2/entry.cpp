// The VST 2.4 library's entry point and factory, called on the host's
// loading thread. Nothing may throw into the host: every failure becomes a
// null record.
#include "plugin/vst2/fernquill.h"

#if defined(_WIN32)
#include <windows.h>
#define FERNQUILL_EXPORT extern "C" __declspec(dllexport)
#else
#define FERNQUILL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept
{
    try {
        // Zero-filled storage (AudioEffect's allocator), then the constructor.
        return new (std::nothrow) fernquill::Fernquill(audioMaster);
    } catch (...) {
        return nullptr;  // the constructor's own allocations failed
    }
}

FERNQUILL_EXPORT vst2::AEffect* VSTCALLBACK VSTPluginMain(vst2::audioMasterCallback audioMaster) noexcept
{
    if (audioMaster == nullptr || audioMaster(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    vst2::AudioEffect* effect = createEffectInstance(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}

// Older hosts look the entry up as `main`. On ELF it is a second symbol for
// the same function; on Windows the module definition exports the alias.
#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) vst2::AEffect*
fernquillLegacyMain(vst2::audioMasterCallback audioMaster) noexcept __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
#endif
