// The VST 3 driver: the face reached through its module's entry points
// (ModuleEntry/ModuleExit on Linux, InitDll/ExitDll on Windows) and
// GetPluginFactory, as a VST 3 host reaches it (our own declarations in
// vst3/vst3.h): the processor class and its controller, wired as hosts wire
// them. A value a host sets travels as a parameter change at offset 0 of the
// next block, and to the controller as setParamNormalized. Result codes are
// reported by name, as each system's values differ; ids in their text form,
// which must be the same on both (vst3_identity.cpp).
#include "wintest/face_vst3.h"

#include <cstring>

#include "wintest/signals.h"

namespace wintest::vst3driver {

// ---- Host objects ------------------------------------------------------------------

tresult PLUGIN_API HostApplication::getName(String128 name)
{
    const char text[] = "fernquill wintest";
    // sizeof counts the terminator, so 18 units are copied and the name ends in a zero; plain
    // ASCII widens to UTF-16 by a cast.
    for (std::size_t i = 0; i < sizeof text; ++i) {
        name[i] = static_cast<char16>(text[i]);
    }
    return kResultOk;
}

// The host offers no objects of its own, so every request is refused, with the out pointer nulled
// so that a caller who ignores the result finds no stray address.
tresult PLUGIN_API HostApplication::createInstance(TUID /*cid*/, TUID /*iid*/, void** obj)
{
    *obj = nullptr;
    return kNoInterface;
}

// Moves the smallest of what is left, what was asked for and `step`. With 12 bytes held, `at` 0
// and `step` 1, a request for 12 gives one byte, so a reader must loop on the returned count. The
// end of the stream is no error: the result is still ok, with a count of 0.
tresult PLUGIN_API Stream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    int32 n = static_cast<int32>(bytes.size()) - at;
    n = n < numBytes ? n : numBytes;
    n = n < step ? n : step;
    n = n > 0 ? n : 0;
    std::memcpy(buffer, bytes.data() + at, static_cast<std::size_t>(n));
    at += n;
    if (numBytesRead != nullptr) {
        *numBytesRead = n;
    }
    return kResultOk;
}

// Takes at most `step` bytes and appends them, so a writer must look at the count and call again
// for the rest. Streams here start out empty, which keeps `at` equal to the size while a state is
// being saved.
tresult PLUGIN_API Stream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    int32 n = numBytes < step ? numBytes : step;
    n = n > 0 ? n : 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    bytes.insert(bytes.end(), p, p + n);
    at += n;
    if (numBytesWritten != nullptr) {
        *numBytesWritten = n;
    }
    return kResultOk;
}

// A mode other than set or current counts from the end. The target may lie anywhere from 0 to the
// size itself; with 12 bytes and `at` 4, a move of -5 from the current place is refused and leaves
// `at` as it was. This bound is what lets read add `at` to the data pointer.
tresult PLUGIN_API Stream::seek(int64 pos, int32 mode, int64* result)
{
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : static_cast<int64>(bytes.size());
    if (base + pos < 0 || base + pos > static_cast<int64>(bytes.size())) {
        return kInvalidArgument;
    }
    at = static_cast<int32>(base + pos);
    if (result != nullptr) {
        *result = at;
    }
    return kResultOk;
}

tresult PLUGIN_API Stream::tell(int64* pos)
{
    if (pos == nullptr) {
        return kInvalidArgument;
    }
    *pos = at;
    return kResultOk;
}

tresult PLUGIN_API ValueQueue::getPoint(int32 index, int32* sampleOffset, ParamValue* value)
{
    if (index < 0 || index >= static_cast<int32>(points.size()) || sampleOffset == nullptr || value == nullptr) {
        return kInvalidArgument;
    }
    *sampleOffset = points[static_cast<std::size_t>(index)].first;
    *value = points[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult PLUGIN_API ValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32* index)
{
    // Points are kept in the order they arrive, not sorted by offset, so the new index is simply
    // the last one.
    points.emplace_back(sampleOffset, value);
    if (index != nullptr) {
        *index = static_cast<int32>(points.size()) - 1;
    }
    return kResultOk;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && index < static_cast<int32>(queues.size()) ? &queues[static_cast<std::size_t>(index)] : nullptr;
}

// Lets a plug-in add a queue through the interface; an id that already has one gets that same
// queue back, as queueFor does the work.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID* id, int32* index)
{
    return id != nullptr ? &queueFor(*id, index) : nullptr;
}

// Finds the queue of an id or appends an empty one, so an id never has two queues. Starting empty,
// ids 5, 7, 5 give indexes 0, 1, 0. The reference points into the vector and holds only until
// `queues` reallocates or is cleared.
ValueQueue& ParameterChanges::queueFor(ParamID id, int32* index)
{
    for (std::size_t i = 0; i < queues.size(); ++i) {
        if (queues[i].id == id) {
            if (index != nullptr) {
                *index = static_cast<int32>(i);
            }
            return queues[i];
        }
    }
    queues.emplace_back();
    queues.back().id = id;
    if (index != nullptr) {
        *index = static_cast<int32>(queues.size()) - 1;
    }
    return queues.back();
}

// ---- Names for what differs between systems ------------------------------------------

const char* resultName(tresult result)
{
    switch (result) {
    case kResultOk:
        return "ok";
    case kResultFalse:
        return "false";
    case kNoInterface:
        return "no-interface";
    case kInvalidArgument:
        return "invalid-argument";
    case kNotImplemented:
        return "not-implemented";
    case kInternalError:
        return "internal-error";
    case kNotInitialized:
        return "not-initialized";
    case kOutOfMemory:
        return "out-of-memory";
    default:
        return "unknown-result";
    }
}

// The four numbers of an id as the platform lays them out (vst3/vst3.h),
// in the 32 hex digits hosts write into projects.
void uidHex(const char* bytes, char (&text)[33])
{
#if defined(_WIN32)
    // On Windows the first number is stored as a little-endian 32-bit value and the next two as
    // 16-bit ones, so their bytes are read backwards: 78 56 34 12 prints as 12345678. The last
    // eight bytes are in text order on both systems.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    static const int kOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    static const char kDigits[] = "0123456789ABCDEF";
    // Read as unsigned, since a plain char above 127 could be negative and the shift would then
    // index outside kDigits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[b[kOrder[i]] >> 4];
        text[2 * i + 1] = kDigits[b[kOrder[i]] & 15];
    }
    text[32] = 0;
}

void uidText(Report& r, const char* bytes)
{
    char text[33];
    uidHex(bytes, text);
    r.text(text);
}

// ---- The driver ------------------------------------------------------------------------

// A fault seen on a call every instance makes: counted, and told on stderr,
// but not written as a line, so a report shows it only where it happened.
void Vst3Face::fail(const char* what)
{
    std::fprintf(stderr, "FAIL: %s\n", what);
    // No report is attached until open has run; before that a fault is told on stderr only.
    if (report != nullptr) {
        ++report->failures;
    }
}

// Runs the module's entry point first, as the module may set itself up there, then gets the
// factory and keeps the class id that create needs. False means that the face cannot be used.
bool Vst3Face::open(Report& r)
{
    report = &r;
#if defined(_WIN32)
    // InitDll is optional: a module without it is accepted, and only one that has it and returns
    // false is turned away. On Linux a missing ModuleEntry is itself a failure.
    if (void* init = hooks.symbol(hooks.library, "InitDll")) {
        if (!bitCast<InitDllProc>(init)()) {
            std::fprintf(stderr, "InitDll refused\n");
            return false;
        }
    }
#else
    void* entry = hooks.symbol(hooks.library, "ModuleEntry");
    if (entry == nullptr || !bitCast<ModuleEntryProc>(entry)(hooks.library)) {
        std::fprintf(stderr, "no ModuleEntry, or it refused\n");
        return false;
    }
#endif
    void* get = hooks.symbol(hooks.library, "GetPluginFactory");
    factory = get != nullptr ? bitCast<GetFactoryProc>(get)() : nullptr;
    if (factory == nullptr) {
        std::fprintf(stderr, "no plug-in factory\n");
        return false;
    }
    // The first class in the audio effect category is taken as the processor; its controller is
    // not looked for here, as create asks the processor for that id. The compare is bounded by the
    // field's size because a full field may have no terminator.
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::strncmp(info.category, kVstAudioEffectClass, sizeof info.category) == 0) {
            std::memcpy(processorCid, info.cid, sizeof processorCid);
            return true;
        }
    }
    std::fprintf(stderr, "no audio effect class in the factory\n");
    return false;
}

// The factory's reference from GetPluginFactory goes back before the exit.
bool Vst3Face::close(Report& /*r*/)
{
    factory->release();
    factory = nullptr;
#if defined(_WIN32)
    void* exit = hooks.symbol(hooks.library, "ExitDll");
    return exit == nullptr || bitCast<ExitDllProc>(exit)();
#else
    void* exit = hooks.symbol(hooks.library, "ModuleExit");
    return exit != nullptr && bitCast<ModuleExitProc>(exit)();
#endif
}

// As a host creates and wires the two classes: the processor, its
// controller's class from it, the controller, the processor's state handed
// to the controller, the host's handler, a stereo arrangement.
bool Vst3Face::create(Report& r)
{
    void* obj = nullptr;
    // The processor class is asked for as IComponent; its audio interface is queried from the same
    // object further on.
    if (factory->createInstance(processorCid, kIComponentIid.bytes, &obj) != kResultOk || obj == nullptr) {
        r.check(false, "the factory creates the processor");
        return false;
    }
    component = static_cast<IComponent*>(obj);
    // Cleared before each request, so that a step that is skipped or fails leaves a null pointer,
    // which destroy then passes over.
    obj = nullptr;
    TUID controllerCid{};
    // Each step runs only if all before it succeeded. The order matters: the component is
    // initialized before its other interface and its controller's class id are asked for.
    bool ok = component->initialize(&application) == kResultOk &&
              component->queryInterface(kIAudioProcessorIid.bytes, &obj) == kResultOk && obj != nullptr;
    processor = static_cast<IAudioProcessor*>(obj);
    obj = nullptr;
    ok = ok && component->getControllerClassId(controllerCid) == kResultOk &&
         factory->createInstance(controllerCid, kIEditControllerIid.bytes, &obj) == kResultOk && obj != nullptr;
    controller = static_cast<IEditController*>(obj);
    ok = ok && controller->initialize(&application) == kResultOk;
    if (ok) {
        Stream state;
        ok = component->getState(&state) == kResultOk;
        // Saving left the stream at its end; without the rewind the controller would read an empty
        // state.
        state.at = 0;
        ok = ok && controller->setComponentState(&state) == kResultOk &&
             controller->setComponentHandler(&handler) == kResultOk;
        // One stereo bus each way, matching the two channels that run hands over. The buses are
        // then activated one by one, as a VST 3 host must do before audio flows through them.
        SpeakerArrangement in = kStereo, out = kStereo;
        ok = ok && processor->setBusArrangements(&in, 1, &out, 1) == kResultTrue &&
             component->activateBus(kAudio, kInput, 0, 1) == kResultOk &&
             component->activateBus(kAudio, kOutput, 0, 1) == kResultOk;
    }
    // Changes queued for an earlier instance must not reach the first block of this one.
    pending.queues.clear();
    if (!ok) {
        r.check(false, "the processor and its controller are created and wired");
        // Gives back whatever was obtained before the failing step, so the caller has nothing to
        // release after a false return.
        destroy();
    }
    return ok;
}

// Every reference the driver holds goes back; each object must then be gone.
void Vst3Face::destroy()
{
    bool ok = true;
    if (controller != nullptr) {
        // The handler is withdrawn first so that the controller drops its reference to it. The
        // call stands left of `&& ok` here and below, so a failure earlier on never skips a later
        // step of the teardown.
        ok = controller->setComponentHandler(nullptr) == kResultOk && ok;
        ok = controller->terminate() == kResultOk && ok;
        ok = controller->release() == 0 && ok;
        controller = nullptr;
    }
    if (processor != nullptr) {
        // This reference belongs to the same object as `component`, so its count is not yet
        // expected to be 0 and the result is not checked. It must go before the component's
        // release, which does expect 0.
        processor->release();
        processor = nullptr;
    }
    if (component != nullptr) {
        ok = component->terminate() == kResultOk && ok;
        ok = component->release() == 0 && ok;
        component = nullptr;
    }
    // The host objects live inside the driver and hold one reference of their own; a higher count
    // means the plug-in kept one, a lower count that it released too often.
    if (!ok || handler.refs != 1 || application.refs != 1) {
        fail("the objects are released and let the host's objects go");
    }
}

// Only the last value set before a block counts: 0.25 and then 0.75 leave the single point (0,
// 0.75). The processor sees it at the next process call, while the controller is told at once, so
// both need a created instance.
void Vst3Face::setParameter(int32_t index, float value)
{
    ValueQueue& queue = pending.queueFor(static_cast<ParamID>(index), nullptr);
    queue.points.clear();
    queue.points.emplace_back(0, value);
    controller->setParamNormalized(static_cast<ParamID>(index), value);
}

// VST 3 wants setup while inactive, then activation, then processing. The chain stops at the first
// refusal. Blocks are announced as at most 512 frames, which callers of process must keep to.
void Vst3Face::start(float rate)
{
    ProcessSetup setup{kRealtime, kSample64, 512, rate};
    const bool ok = processor->setupProcessing(&setup) == kResultOk && component->setActive(1) == kResultOk &&
                    processor->setProcessing(1) == kResultOk;
    if (!ok) {
        fail("setup, activation and processing are taken");
    }
}

// Undoes start in reverse order; the answers are ignored.
void Vst3Face::stop()
{
    processor->setProcessing(0);
    component->setActive(0);
}

// Builds one process call for either sample type; the size of Sample picks which of the buffer
// pointers is filled. The channel arrays are only borrowed for the call, and the casts are there
// because the interface takes non-const pointers.
template <class Sample>
void Vst3Face::run(Sample* const* in, Sample* const* out, int32_t frames)
{
    AudioBusBuffers input{};
    AudioBusBuffers output{};
    input.numChannels = 2;
    output.numChannels = 2;
    output.silenceFlags = ~uint64{0};  // stale flags, which the face must clear
    ProcessData data{};
    data.processMode = kRealtime;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &pending;
    if constexpr (sizeof(Sample) == 8) {
        data.symbolicSampleSize = kSample64;
        input.channelBuffers64 = const_cast<double**>(in);
        output.channelBuffers64 = const_cast<double**>(out);
    } else {
        data.symbolicSampleSize = kSample32;
        input.channelBuffers32 = const_cast<float**>(in);
        output.channelBuffers32 = const_cast<float**>(out);
    }
    const tresult result = processor->process(&data);
    // A block of 0 frames writes no audio, so its flags may stay set; it still delivers pending
    // parameter changes.
    if (result != kResultOk || (frames > 0 && output.silenceFlags != 0)) {
        std::fprintf(stderr, "process answers %s, silence flags %llx\n", resultName(result),
                     static_cast<unsigned long long>(output.silenceFlags));
        fail("process answers ok and clears the silence flags");
    }
    // The changes are used up by this block, whatever the result; left in place they would be
    // applied again at the next one.
    pending.queues.clear();
}

void Vst3Face::process(float* const* in, float* const* out, int32_t frames)
{
    run(in, out, frames);
}

void Vst3Face::process(double* const* in, double* const* out, int32_t frames)
{
    run(in, out, frames);
}

// Writes the size and, up to 64 bytes, the content in hex: a 12-byte state gives "chunk 1 12 " and
// 24 digits. A longer state shows its size alone, and a failed save shows as size 0.
void Vst3Face::reportState(Report& r)
{
    Stream s;
    const bool saved = component->getState(&s) == kResultOk;
    r.text("chunk 1 ");
    r.dec(saved ? static_cast<int64_t>(s.bytes.size()) : 0);
    r.ch(' ');
    if (saved && s.bytes.size() <= 64) {
        r.bytes(s.bytes.data(), static_cast<int>(s.bytes.size()));
    }
    r.end();
}

// As a host loads a project: the processor's state, then the same bytes to
// the controller.
void Vst3Face::loadState(const unsigned char* bytes, int32_t size)
{
    Stream s;
    s.bytes.assign(bytes, bytes + size);
    const tresult loaded = component->setState(&s);
    // The processor has moved the position, so the controller needs the stream from the start
    // again. It is told only when the processor accepted the state, so a refused one cannot set
    // the two apart.
    s.at = 0;
    if (loaded == kResultOk) {
        controller->setComponentState(&s);
    }
}

}  // namespace wintest::vst3driver

namespace wintest {

// The hooks are copied into the driver, but the library they refer to must stay loaded until the
// face is closed.
std::unique_ptr<Face> makeVst3Face(const HostHooks& hooks)
{
    return std::make_unique<vst3driver::Vst3Face>(hooks);
}

}  // namespace wintest
