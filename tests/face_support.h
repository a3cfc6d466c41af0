// What the tests of every plug-in face share: a library opened as a host
// opens it, and the VST 2.4 library's entry with the least a host answers,
// for comparing a face with the VST 2.4 plug-in loaded beside it.
#pragma once

#include <dlfcn.h>

#include "vst2/aeffect.h"

namespace facetest {

// One open library, closed at the end of the scope.
class Library {
public:
    explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle() const { return handle_; }
    void* symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

private:
    void* handle_;
};

inline vst2::VstIntPtr VSTCALLBACK vstHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr,
                                           void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// A new instance from the VST 2.4 library's entry, or null.
inline vst2::AEffect* openVst(const Library& lib)
{
    using VstEntry = vst2::AEffect* (*)(vst2::audioMasterCallback);
    auto entry = reinterpret_cast<VstEntry>(lib.symbol("VSTPluginMain"));
    return entry != nullptr ? entry(vstHost) : nullptr;
}

}  // namespace facetest
