// Fernquill's VST 3 face: the module's factory of two classes, an audio
// processor (IComponent, IAudioProcessor, IProcessContextRequirements) and
// an edit controller (IEditController), over the same product table, state
// layout, block settings and signal core as the other faces (declarations
// of our own in vst3/vst3.h). It sounds bit for bit like the VST 2.4
// plug-in: the same seeding at creation, the same settings from the same
// stored floats and the sample rate as one float, the float processor for
// 32-bit buffers and the double processor for 64-bit ones. Parameter
// changes split a block at their sample offsets, each piece reading the
// values once at its start as a VST 2.4 block does. An activation clears
// the signal memory, as the VST 3 ABI asks of it (setActive below): until a
// host re-activates the processor, the faces render the same bits.
//
// The processor is the authority on the values: its state is what a host
// saves, the product's 12 bytes, and the controller mirrors it through
// setComponentState. A value set on the controller only reaches the sound
// through the host's next process call, as the VST 3 ABI defines.
//
// Threads, as hosts use them: the factory on any thread; the lifecycle,
// bus and setup calls and both objects' state on the host's main thread;
// process on its audio thread, one call at a time per instance, while the
// main thread may load a state; setActive and setProcessing on either.
// process allocates nothing, locks nothing and makes no system call.
// Nothing here may throw into the host.
//
// This file holds the factory and the module's entry points, the only
// names the library exports; the processor is in processor.cpp, the
// controller in controller.cpp, what they share in common.h and
// common.cpp. The factory must never hold anything that needs setting up
// or releasing, nor throw.
#include <cstring>

#include "plugin/product.h"
#include "plugin/vst3/classes.h"
#include "plugin/vst3/common.h"
#include "plugin/vst3/identity.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

namespace {

using namespace vst3;

// ---- The factory (any thread) ---------------------------------------------------------------

struct ClassEntry {
    const Uid* cid;
    const char* category;
    const char* subCategories;
};

constexpr ClassEntry kClasses[] = {
    {&kProcessorCid, kVstAudioEffectClass, kSubCategories},
    {&kControllerCid, kVstComponentControllerClass, ""},
};
constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

void fillClass(int32 index, char* cid, int32& cardinality, char* category) noexcept
{
    std::memcpy(cid, kClasses[index].cid->bytes, sizeof(TUID));
    cardinality = kManyInstances;
    copyText(category, 32, kClasses[index].category);
}

// One object for the module's whole life: its count is kept for hosts that
// check it, and it is never deleted.
class Factory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginFactoryIid) || sameUid(iid, kIPluginFactory2Iid) ||
            sameUid(iid, kIPluginFactory3Iid)) {
            return hand(static_cast<IPluginFactory3*>(this), obj, refs_);
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() noexcept override { return refs_.add(); }
    uint32 PLUGIN_API release() noexcept override { return refs_.drop(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) noexcept override
    {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->email, sizeof info->email, kContact);
        info->flags = kUnicode;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() noexcept override { return kClassCount; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText(info->name, sizeof info->name, kEffectName);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText(info->name, sizeof info->name, kEffectName);
        copyText(info->subCategories, sizeof info->subCategories, kClasses[index].subCategories);
        copyText(info->vendor, sizeof info->vendor, kVendor);
        copyText(info->version, sizeof info->version, kVersion);
        copyText(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept override
    {
        if (index < 0 || index >= kClassCount || info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        fillClass(index, info->cid, info->cardinality, info->category);
        copyText16(info->name, 64, kEffectName);
        copyText(info->subCategories, sizeof info->subCategories, kClasses[index].subCategories);
        copyText16(info->vendor, 64, kVendor);
        copyText16(info->version, 64, kVersion);
        copyText16(info->sdkVersion, 64, kSdkVersion);
        return kResultOk;
    }
    // Each new object gets the interface asked for with one reference, the
    // caller's; an unknown class or interface gets nothing.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (sameUid(cid, kProcessorCid)) {
            made = createProcessor();
        } else if (sameUid(cid, kControllerCid)) {
            made = createController();
        } else {
            return kNoInterface;
        }
        if (made == nullptr) {
            return kOutOfMemory;
        }
        const tresult answer = made->queryInterface(iid, obj);
        made->release();  // the object's own first reference; the caller's, if any, remains
        return answer == kResultOk ? kResultOk : kNoInterface;
    }
    // The host's context is not needed: nothing here calls the host.
    tresult PLUGIN_API setHostContext(FUnknown* /*context*/) noexcept override { return kResultOk; }

private:
    static constexpr char kContact[] = "mailto:fernquill@tallowmere.org";
    RefCount refs_;
};

Factory gFactory;

}  // namespace

}  // namespace fernquill::vst3face

// The module's entry points. The library holds nothing global to set up
// or release, so the entries only answer.
#if defined(_WIN32)
#define FERNQUILL_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define FERNQUILL_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FERNQUILL_VST3_EXPORT vst3::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    fernquill::vst3face::gFactory.addRef();
    return &fernquill::vst3face::gFactory;
}

#if defined(_WIN32)
FERNQUILL_VST3_EXPORT bool InitDll()
{
    return true;
}

FERNQUILL_VST3_EXPORT bool ExitDll()
{
    return true;
}
#else
FERNQUILL_VST3_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/)
{
    return true;
}

FERNQUILL_VST3_EXPORT bool ModuleExit()
{
    return true;
}
#endif
