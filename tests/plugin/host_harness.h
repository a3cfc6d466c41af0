// Loads the built plug-in library the way a host does: dlopen, the exported
// entry point, a host callback, and from then on only the record's function
// pointers and opcodes. Records every call the plug-in makes to the host.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vst2/aeffect.h"

namespace fernquill::test {

struct HostCall {
    vst2::AEffect* effect;
    vst2::VstInt32 opcode;
    vst2::VstInt32 index;
    vst2::VstIntPtr value;
    void* ptr;
    float opt;
};

// What the callback answers to the version query, and every call it saw.
struct HostLog {
    vst2::VstIntPtr versionAnswer = vst2::kVstVersion;
    std::vector<HostCall> calls;
};

HostLog& hostLog();

vst2::VstIntPtr VSTCALLBACK recordingHost(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                          vst2::VstIntPtr value, void* ptr, float opt);

class PluginLibrary {
public:
    PluginLibrary();
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    vst2::VSTPluginMainProc entry(const char* name) const;
    bool loaded() const { return handle != nullptr; }
    const std::string& error() const { return loadError; }

private:
    void* handle = nullptr;
    std::string loadError;
};

// The host's side of one instance.
struct Instance {
    vst2::AEffect* e = nullptr;

    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f) const
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::string text(vst2::VstInt32 opcode, vst2::VstInt32 index = 0) const;
    void close()
    {
        if (e != nullptr) {
            dispatch(vst2::effClose);
            e = nullptr;
        }
    }
};

}  // namespace fernquill::test
