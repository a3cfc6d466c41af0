// The VST 3 face's edit controller (IEditController): the parameters as a
// host's generic controls show them, their texts, and a mirror of the
// processor's state. It holds no state of its own and never reaches the
// sound itself; it runs on the host's main thread and must never throw
// into the host.
#include <atomic>
#include <cstring>
#include <new>

#include "plugin/product.h"
#include "plugin/vst3/classes.h"
#include "plugin/vst3/common.h"
#include "vst3/vst3.h"

namespace fernquill::vst3face {

namespace {

using namespace vst3;

// ---- The edit controller (main thread) -------------------------------------------------

class Controller final : public IEditController {
public:
    Controller() noexcept { setDefaults(values_); }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) noexcept override
    {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginBaseIid) || sameUid(iid, kIEditControllerIid)) {
            return hand(static_cast<IEditController*>(this), obj, refs_);
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() noexcept override { return refs_.add(); }
    uint32 PLUGIN_API release() noexcept override
    {
        const uint32 left = refs_.drop();
        if (left == 0) {
            dropHandler();
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API initialize(FUnknown* /*context*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API terminate() noexcept override
    {
        dropHandler();
        return kResultOk;
    }

    // The processor's state, mirrored: what getParamNormalized answers from
    // now on. A state the processor would refuse changes nothing here either.
    tresult PLUGIN_API setComponentState(IBStream* state) noexcept override
    {
        return readState(state, values_) ? kResultOk : kResultFalse;
    }
    // The controller keeps nothing of its own: its state is empty.
    tresult PLUGIN_API setState(IBStream* /*state*/) noexcept override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream* /*state*/) noexcept override { return kResultOk; }

    int32 PLUGIN_API getParameterCount() noexcept override { return kParamCount; }
    // Ids are the table's indices, stable forever; the range is the
    // normalized one, which is also the plain one. Every call from here on
    // that touches a value (a float widened to the host's double is
    // arithmetic too) runs within the callback's environment
    // (plugin/product.h).
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo* info) noexcept override
    {
        return inCallbackEnvironment([&] {
            if (paramIndex < 0 || paramIndex >= kParamCount || info == nullptr) {
                return kInvalidArgument;
            }
            std::memset(info, 0, sizeof *info);
            info->id = static_cast<ParamID>(paramIndex);
            copyText16(info->title, kString128Length, kParams[paramIndex].name);
            copyText16(info->shortTitle, kString128Length, kParams[paramIndex].name);
            info->stepCount = 0;
            info->defaultNormalizedValue = kParams[paramIndex].defaultValue;
            info->unitId = kRootUnitId;
            info->flags = kCanAutomate;
            return kResultOk;
        });
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) noexcept override
    {
        return inCallbackEnvironment([&] {
            if (!validParam(id) || string == nullptr) {
                return kInvalidArgument;
            }
            return valueText(id, valueNormalized, string) ? kResultOk : kResultFalse;
        });
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) noexcept override
    {
        return inCallbackEnvironment([&] {
            if (!validParam(id) || string == nullptr || valueNormalized == nullptr) {
                return kInvalidArgument;
            }
            return textValue(id, string, *valueNormalized) ? kResultOk : kResultFalse;
        });
    }
    // Plain is normalized: the product's values are 0..1 already, and a
    // host's generic controls then show the range the other faces show.
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID /*id*/, ParamValue valueNormalized) noexcept override
    {
        return inCallbackEnvironment([&] { return valueNormalized; });
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID /*id*/, ParamValue plainValue) noexcept override
    {
        return inCallbackEnvironment([&] { return plainValue; });
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) noexcept override
    {
        return inCallbackEnvironment([&] { return validParam(id) ? loadValue(values_[id]) : 0.0; });
    }
    // Held as the processor would store it; a value the product refuses
    // (not finite) is refused here too.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) noexcept override
    {
        return inCallbackEnvironment([&] {
            if (!validParam(id)) {
                return kInvalidArgument;
            }
            return storeValue(values_[id], value) ? kResultOk : kResultFalse;
        });
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) noexcept override
    {
        if (handler != nullptr) {
            handler->addRef();
        }
        dropHandler();
        handler_ = handler;
        return kResultOk;
    }
    // No editor of its own: hosts show their generic controls.
    IPlugView* PLUGIN_API createView(FIDString /*name*/) noexcept override { return nullptr; }

private:
    void dropHandler() noexcept
    {
        if (handler_ != nullptr) {
            IComponentHandler* h = handler_;
            handler_ = nullptr;
            h->release();
        }
    }

    RefCount refs_;
    IComponentHandler* handler_ = nullptr;  // the host's, with our reference
    // Atomics only to share the state reader with the processor.
    std::atomic<float> values_[kParamCount];
};

}  // namespace

vst3::FUnknown* createController() noexcept
{
    return new (std::nothrow) Controller;
}

}  // namespace fernquill::vst3face
