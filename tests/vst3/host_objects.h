// What the host objects our own VST 3 hosts hand the face share (the
// in-process tests here and the Windows test hosts' driver in wintest/),
// and the component handler both give it. Test code only.
#pragma once

#include "vst3/vst3.h"

namespace vst3hosts {

// The FUnknown part of a host object: one interface besides FUnknown, and a
// count that starts at one (the host's own reference) and never deletes, so
// a test can tell whether the face gave back every reference it took.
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

// Takes every edit a controller reports and asks for nothing.
struct ComponentHandler : HostObject<vst3::IComponentHandler> {
    ComponentHandler() : HostObject(vst3::kIComponentHandlerIid) {}
    vst3::tresult PLUGIN_API beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult PLUGIN_API performEdit(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultOk; }
    vst3::tresult PLUGIN_API endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult PLUGIN_API restartComponent(vst3::int32) override { return vst3::kResultOk; }
};

}  // namespace vst3hosts
