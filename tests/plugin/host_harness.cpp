/*
 * Keeps one process-wide log of host calls that the callback fills, and owns the library handle
 * for as long as a PluginLibrary lives, so entry points resolved through it hold no longer than
 * that object.
 */
#include "host_harness.h"

#include <cstring>

namespace fernquill::test {

HostLog& hostLog()
{
    static HostLog log;
    return log;
}

vst2::VstIntPtr VSTCALLBACK recordingHost(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                          vst2::VstIntPtr value, void* ptr, float opt)
{
    hostLog().calls.push_back({effect, opcode, index, value, ptr, opt});
    return opcode == vst2::audioMasterVersion ? hostLog().versionAnswer : 0;
}

PluginLibrary::PluginLibrary()
{
    handle = dlopen(FERNQUILL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        loadError = why != nullptr ? why : "unknown loader error";
    }
}

PluginLibrary::~PluginLibrary()
{
    if (handle != nullptr) {
        dlclose(handle);
    }
}

vst2::VSTPluginMainProc PluginLibrary::entry(const char* name) const
{
    return handle != nullptr ? reinterpret_cast<vst2::VSTPluginMainProc>(dlsym(handle, name)) : nullptr;
}

std::string Instance::text(vst2::VstInt32 opcode, vst2::VstInt32 index) const
{
    char buffer[256];
    // The filler has no terminator, so an opcode that writes nothing yields 255 filler characters
    // rather than an empty text; the last byte is ended by hand.
    std::memset(buffer, 0x7f, sizeof buffer);
    dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

}  // namespace fernquill::test
