// The FUnknown part of the host objects our own VST 3 hosts hand the face
// (the in-process tests here and the Windows test hosts' driver in
// wintest/): one interface besides FUnknown, and a count that starts at one
// (the host's own reference) and never deletes, so a test can tell whether
// the face gave back every reference it took. Test code only.
#pragma once

#include "vst3/vst3.h"

namespace vst3hosts {

template <class Interface>
class HostObject : public Interface {
public:
    explicit HostObject(const vst3::Uid& iid) : iid_(iid) {}
    vst3::tresult PLUGIN_API queryInterface(const vst3::TUID iid, void** obj) override
    {
        if (vst3::sameUid(iid, vst3::kFUnknownIid) || vst3::sameUid(iid, iid_)) {
            *obj = static_cast<Interface*>(this);
            ++refs;
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 PLUGIN_API addRef() override { return static_cast<vst3::uint32>(++refs); }
    vst3::uint32 PLUGIN_API release() override { return static_cast<vst3::uint32>(--refs); }
    int refs = 1;

private:
    vst3::Uid iid_;
};

}  // namespace vst3hosts
