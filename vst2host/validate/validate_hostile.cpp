// The checks of `vst2host validate` that behave as a careless or hostile
// host would: parameters written from another thread while audio runs, and
// requests out of range, too long, unexpected or malformed. Each runs in a
// child process of its own (see cmd_validate.cpp).
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "host/opcodes.h"
#include "validate/validate_support.h"

namespace vst2host::validate {

namespace {

// Joins a thread however the scope is left: an exception while the thread
// is still joinable would otherwise end the whole check in std::terminate,
// hiding what went wrong.
class JoiningThread {
public:
    // Takes a thread that is already running, and keeps only a reference to the flag its loop
    // polls, so the flag has to outlive this object.
    JoiningThread(std::atomic<bool>& stop, std::thread thread) : stop_(stop), thread_(std::move(thread)) {}
    ~JoiningThread() { join(); }
    // The flag is set before the wait: a thread that loops until told to stop would otherwise
    // never return, and this call would block for ever. The joinable test lets the destructor run
    // after an explicit join, when nothing is left to wait for.
    void join()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // With copying deleted there is no implicit move either, so the duty to stop and join the
    // thread stays with one object.
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

private:
    std::atomic<bool>& stop_;
    std::thread thread_;
};

} // namespace

// Processes 20000 blocks of 64 frames, about 27 seconds of audio at 48 kHz, while a second thread
// sets and reads randomly chosen parameters with no lock between the two. It fails on output that
// is not finite, or on parameters found outside 0..1 afterwards.
Outcome checkAutomation(const CheckContext& ctx)
{
    constexpr int kBlock = 64, kBlocks = 20000;
    auto p = openRunning(ctx.path, 48000.0, kBlock, false);
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    const int params = p->numParams();
    // This also protects the writer, which picks its index modulo params: a count of zero would be
    // a division by zero.
    if (params == 0) return {Level::Skip, "no parameters to automate"};
    // Everything that can fail before the writer starts does so here, with
    // its own message: buffers, and a first block (no process function).
    Buffers<float> b(p->numInputs(), p->numOutputs(), kBlock);
    Noise noise(8);
    Scan scan;
    stage("a first block, before the writer starts");
    fillNoise(b, noise, kBlock, 1.0);
    processBlock(*p, b, kBlock);
    scanOutputs(scan, b, p->numOutputs(), kBlock);
    // Captures by reference, so what it uses must outlive the thread. The writer object is
    // declared after all of it and is therefore destroyed, and joined, first, even when
    // processBlock throws.
    auto automate = [&] {
        // The writer has its own generator, because drawing from the one the audio loop uses would
        // be a data race.
        Noise n(31);
        // Relaxed order is enough, since the flag publishes no other data; joining the thread
        // gives the ordering needed before the results are read.
        while (!done.load(std::memory_order_relaxed)) {
            const int i = static_cast<int>(n.next() % static_cast<uint64_t>(params));
            p->setParameter(i, static_cast<float>(n.unit()));
            (void)p->getParameter(i);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    };
    JoiningThread writer(done, std::thread(automate));
    stage("processing while another thread writes parameters");
    // Starts at 1 because the block processed before the writer started was the first of the
    // kBlocks.
    for (int k = 1; k < kBlocks; ++k) {
        fillNoise(b, noise, kBlock, 1.0);
        processBlock(*p, b, kBlock);
        scanOutputs(scan, b, p->numOutputs(), kBlock);
    }
    // Joined here and not left to the destructor, so that the write count is final and no
    // parameter is still changing when insaneParameters looks at them.
    writer.join();
    Outcome o;
    o.message = format("%d blocks of %d frames while another thread made %ld parameter writes; %s", kBlocks, kBlock,
                       writes.load(), scan.describe().c_str());
    // Random parameter values may legitimately mean a large gain, so only
    // values a mixer cannot take fail here.
    if (!scan.finite()) o.level = Level::Fail;
    if (insaneParameters(*p) > 0) {
        o.level = Level::Fail;
        o.message += "; parameters left outside 0..1";
    }
    return o;
}

// Sends all its requests to one instance; for most of them getting through is the test and the
// answer is dropped. It then plays noise through that same instance, to find damage that did not
// crash it. Text overruns gather in the Plugin object along the way and are fetched at the end
// with textFaults().
Outcome checkHostile(const CheckContext& ctx)
{
    auto p = Plugin::load(ctx.path);
    const bool editor = p->hasFlag(vst2::effFlagsHasEditor);
    std::vector<std::string> warnings;
    int requests = 0;

    stage("parameter indices out of range");
    const int n = p->numParams();
    // Here -1 and n are the nearest indices outside the valid range. A plug-in with more than 1000
    // parameters does have a parameter 1000, which is then simply set.
    for (int index : {-1, n, n + 1, 1000, -1000000}) {
        (void)p->getParameter(index);
        p->setParameter(index, 0.5f);
        for (vst2::VstInt32 op : {vst2::effGetParamName, vst2::effGetParamLabel, vst2::effGetParamDisplay})
            (void)p->text(op, index);
        p->dispatch(vst2::effCanBeAutomated, index);
        std::vector<char> props(65536, '\0');
        p->dispatch(vst2::effGetParameterProperties, index, 0, props.data());
        char value[] = "0.5";
        p->dispatch(vst2::effString2Parameter, index, 0, value);
        // Each index costs a get, a set, three texts and three dispatches, so the five indices
        // make 40 requests.
        requests += 8;
    }

    stage("text lengths written");
    // Texts marked perParam are asked for once per parameter, and so not at all when there are
    // none; the others are asked for once.
    const struct {
        vst2::VstInt32 op;
        const char* name;
        std::size_t limit;
        bool perParam;
    } texts[] = {{vst2::effGetParamName, "parameter name", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetParamLabel, "parameter label", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetParamDisplay, "parameter display", vst2::kVstMaxParamStrLen, true},
                 {vst2::effGetProgramName, "program name", vst2::kVstMaxProgNameLen, false},
                 {vst2::effGetEffectName, "effect name", vst2::kVstMaxEffectNameLen, false},
                 {vst2::effGetVendorString, "vendor", vst2::kVstMaxVendorStrLen, false},
                 {vst2::effGetProductString, "product", vst2::kVstMaxProductStrLen, false}};
    // Only the longest reply of each kind is judged, so a plug-in with 200 long names gets one
    // warning. With a limit of 8, a reply of 9 bytes passes and one of 10 warns.
    for (const auto& t : texts) {
        std::size_t longest = 0;
        for (int i = 0; i < (t.perParam ? n : 1); ++i) {
            const TextReply reply = p->queryText(t.op, i);
            // Overruns are left out of the maximum, so that one reply is not reported both as a
            // warning here and as a failure at the end.
            if (!reply.overrun()) longest = std::max(longest, reply.written);
        }
        requests += t.perParam ? n : 1;
        // The limit counts the terminating zero. Past it but within what
        // hosts give is common and warns; past that, textFaults() has it.
        if (longest > t.limit + 1)
            warnings.push_back(format("%s writes %zu bytes (limit %zu)", t.name, longest, t.limit));
    }

    stage("long texts");
    {
        std::vector<char> name(1001, 'n');
        name[1000] = '\0';
        p->dispatch(vst2::effSetProgramName, 0, 0, name.data());
        // Reads the name back, since a plug-in that stored all 1000 characters may also return
        // them all. A reply past the limit but short of an overrun warns; an overrun is left to
        // textFaults().
        const TextReply back = p->queryText(vst2::effGetProgramName, 0);
        if (back.beyondLimit() && !back.overrun())
            warnings.push_back(
                format("after a 1000-character program name, effGetProgramName writes %zu bytes", back.written));
        std::string longAsk(1000, 'q');
        p->canDo(longAsk);
        requests += 3;
    }

    stage("canDo questions");
    int yes = 0, no = 0, unknown = 0;
    // After the capability names come an unknown one, an empty string, bytes outside ASCII and a
    // known name with a trailing space. The answers are only counted, never compared with an
    // expected one.
    const char* questions[] = {"sendVstEvents",
                               "sendVstMidiEvent",
                               "receiveVstEvents",
                               "receiveVstMidiEvent",
                               "receiveVstTimeInfo",
                               "offline",
                               "midiProgramNames",
                               "bypass",
                               "plugAsChannelInsert",
                               "plugAsSend",
                               "mixDryWet",
                               "noRealTime",
                               "multipass",
                               "metapass",
                               "1in1out",
                               "1in2out",
                               "2in1out",
                               "2in2out",
                               "2in4out",
                               "4in2out",
                               "4in4out",
                               "8in8out",
                               "conformsToWindowRules",
                               "hasCockosExtensions",
                               "definitelyNotACapability",
                               "",
                               "\xff\xfe\x01 odd bytes",
                               "2in2out "};
    for (const char* q : questions) {
        const int a = p->canDo(q);
        (a > 0 ? yes : a < 0 ? no : unknown)++;
        ++requests;
    }

    // Every opcode with well-formed arguments, twice: big zeroed buffers
    // where a pointer is taken, then null pointers where none is read.
    int swept = 0;
    std::vector<const Opcode*> skipped;
    for (int pass = 0; pass < 2; ++pass) {
        // Bound by reference because skipped keeps the address of the table entry, which has to
        // stay valid after the loop.
        for (const Opcode& entry : kOpcodes) {
            const vst2::VstInt32 op = entry.number;
            // Opening and closing belong to the lifecycle check.
            if (op == vst2::effClose || op == vst2::effOpen) continue;
            if (pass == 1 && entry.usesPointer) continue;
            // An editor needs a window we do not have.
            if (editor && (op == vst2::effEditOpen || op == vst2::effEditClose || op == vst2::effEditIdle ||
                           op == vst2::effEditGetRect)) {
                // Recorded in the first pass only, so that each opcode appears once in the
                // message.
                if (pass == 0) skipped.push_back(&entry);
                continue;
            }
            stage(format("opcode sweep (%s), %s", pass == 0 ? "zeroed buffers" : "null pointers",
                         opcodeLabel(op).c_str()));
            // New zeroed memory for each opcode keeps one opcode's reply from becoming the input
            // of the next.
            std::vector<char> buffer(65536, '\0');
            std::vector<char> second(65536, '\0');
            void* ptr = pass == 0 ? buffer.data() : nullptr;
            vst2::VstInt32 index = 0;
            vst2::VstIntPtr value = 0;
            float opt = 0.0f;
            std::string chunkCopy;
            // The cases replace the zero defaults for opcodes that need a particular argument; the
            // rest go out with index, value and opt all zero.
            switch (op) {
            case vst2::effSetProgramName: std::strcpy(buffer.data(), "Validator"); break;
            case vst2::effSetSampleRate: opt = 44100.0f; break;
            case vst2::effSetBlockSize: value = 512; break;
            case vst2::effMainsChanged: value = 0; break; // stays suspended
            case vst2::effEditOpen:
            case vst2::effEditDraw: ptr = nullptr; break; // no window, no rectangle
            case vst2::effSetChunk:
                // Inside the switch, continue moves the opcode loop on, so a plug-in without state
                // chunks is not sent this opcode and the request is not counted.
                if (!p->hasFlag(vst2::effFlagsProgramChunks)) continue;
                chunkCopy = p->getChunk(); // its own state, handed back
                // The added zero byte is not part of the state, so value leaves it out: a state of
                // 100 bytes gives a buffer of 101 and a value of 100. An empty state still has one
                // byte to point at.
                chunkCopy.push_back('\0');
                ptr = chunkCopy.data();
                value = static_cast<vst2::VstIntPtr>(chunkCopy.size() - 1);
                break;
            case vst2::effString2Parameter: std::strcpy(buffer.data(), "0.5"); break;
            case vst2::effGetProgramNameIndexed: value = -1; break;
            case vst2::effSetSpeakerArrangement: {
                const vst2::VstInt32 stereo[2] = {1, 2}; // type, channel count
                std::memcpy(buffer.data(), stereo, sizeof stereo);
                std::memcpy(second.data(), stereo, sizeof stereo);
                // The input arrangement travels in value, as a pointer cast to an integer, and the
                // output arrangement in ptr. Both say stereo, and the rest of each buffer stays
                // zero.
                value = reinterpret_cast<vst2::VstIntPtr>(buffer.data());
                ptr = second.data();
                break;
            }
            case vst2::effGetSpeakerArrangement:
                value = reinterpret_cast<vst2::VstIntPtr>(buffer.data()); // two VstSpeakerArrangement**
                ptr = second.data();
                break;
            case vst2::effSetBlockSizeAndSampleRate:
                value = 512;
                opt = 44100.0f;
                break;
            case vst2::effCanDo: std::strcpy(buffer.data(), "bypass"); break;
            case vst2::effSetTotalSampleToProcess: value = 44100; break;
            case vst2::effSetPanLaw: opt = 0.70710678f; break;
            case vst2::effSetProcessPrecision: value = vst2::kVstProcessPrecision32; break;
            default: break;
            }
            // The case above points ptr at the chunk whichever pass it is, so a second send would
            // repeat the first one instead of passing a null pointer.
            if (pass == 1 && op == vst2::effSetChunk) continue;
            p->dispatch(op, index, value, ptr, opt);
            ++swept;
            ++requests;
        }
    }
    if (p->running()) p->suspend();

    stage("audio after the hostile requests");
    // The sweep set rate, block size and precision through raw opcodes, so all three are set
    // again, before the plug-in is resumed.
    p->configure(48000.0, 512);
    p->setPrecision(false);
    p->resume();
    const Scan s = runNoise<float>(*p, 512, 16384, 4);
    const int bad = insaneParameters(*p);
    Outcome o;
    // Printing the table size minus one as the highest opcode relies on kOpcodes being numbered
    // from 0 without gaps.
    o.message = format("%d requests survived: out-of-range indices, long texts, %d canDo questions (%d yes, %d no, %d "
                       "don't know), opcodes 0..%d sent %d times",
                       requests, static_cast<int>(std::size(questions)), yes, no, unknown,
                       static_cast<int>(std::size(kOpcodes)) - 1, swept);
    if (!skipped.empty()) {
        o.message += "; editor opcodes";
        for (const Opcode* entry : skipped)
            o.message += format(" %d (%s)", entry->number, entry->name);
        o.message += " skipped (no window)";
    }
    // The verdict line names the worst finding; the texts over their limits
    // follow it, one line each. A text that overran what hosts give would
    // have corrupted a host's memory: a failure, whatever else went well.
    std::vector<std::string> overruns;
    for (const std::string& fault : p->textFaults())
        overruns.push_back("text buffer overrun: " + fault);
    // Damage seen in the output or the parameters outranks text overruns, and those outrank
    // warnings. Unlike the automation check, this one also fails on a peak over kPeakLimit.
    if (!s.finite() || s.peak > kPeakLimit || bad > 0) {
        o.level = Level::Fail;
        o.message += format("; afterwards %d parameters outside 0..1 and output %s", bad, s.describe().c_str());
        o.more = overruns;
        o.more.insert(o.more.end(), warnings.begin(), warnings.end());
    } else if (!overruns.empty()) {
        o.level = Level::Fail;
        o.message += "; " + overruns.front();
        // The first overrun is already in the verdict, so the extra lines start from the second:
        // two overruns and three warnings leave four lines.
        o.more.assign(overruns.begin() + 1, overruns.end());
        o.more.insert(o.more.end(), warnings.begin(), warnings.end());
    } else if (!warnings.empty()) {
        o.level = Level::Warn;
        o.message += "; " + warnings.front();
        o.more.assign(warnings.begin() + 1, warnings.end());
    }
    return o;
}

} // namespace vst2host::validate
