// Fernquill.so driven exactly as a host drives it: loaded with dlopen,
// created through its exported entry point, and reached only through the
// record's function pointers and dispatcher opcodes.
//
// One file, a little past the usual length, because every case drives the
// library through the same loader and record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/block_processors.h"
#include "host_harness.h"

namespace fernquill::test {
namespace {

using namespace vst2;

const PluginLibrary& library()
{
    // Loaded on first use and kept until the process exits, so the entry points and records of
    // every test point into one mapped library. A failed load is kept too, and each test then
    // reports its stored error.
    static PluginLibrary lib;
    return lib;
}

class HostLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library().loaded()) << library().error();
        // Clears the calls and also puts versionAnswer back, so a test that answered 0 does not
        // stop the next one from creating instances.
        hostLog() = HostLog{};
    }
    void TearDown() override
    {
        // Sends effClose for each instance still listed. The list holds copies, so clearing the
        // pointer in a test's own Instance does not take it off the list.
        for (Instance& i : open) {
            i.close();
        }
    }
    Instance create(const char* entryName = "VSTPluginMain")
    {
        VSTPluginMainProc entry = library().entry(entryName);
        EXPECT_NE(entry, nullptr) << entryName;
        // A missing entry name is recorded as a failure without ending the test, and the returned
        // Instance then holds a null record. Only non-null records are listed for closing, so
        // TearDown never counts on a creation that failed.
        Instance i{entry != nullptr ? entry(recordingHost) : nullptr};
        if (i.e != nullptr) {
            open.push_back(i);
        }
        return i;
    }
    std::vector<Instance> open;
};

TEST_F(HostLoad, EntryAsksTheHostVersionOnceAndNothingElseAfter)
{
    const Instance fx = create();
    ASSERT_NE(fx.e, nullptr);
    ASSERT_EQ(hostLog().calls.size(), 1u);
    // The query carries no effect pointer, because it comes while the entry point is still running
    // and the host has no record yet. A host callback must therefore cope with null there.
    const HostCall& c = hostLog().calls[0];
    EXPECT_EQ(c.effect, nullptr);
    EXPECT_EQ(c.opcode, audioMasterVersion);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(c.ptr, nullptr);
    EXPECT_EQ(c.opt, 0.0f);

    // A whole session: no automation, MIDI or any other request of its own.
    fx.dispatch(effOpen);
    fx.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    fx.dispatch(effSetBlockSize, 0, 256);
    fx.dispatch(effMainsChanged, 0, 1);
    std::vector<float> l(256, 0.5f), r(256, -0.25f);
    // Input and output are the same arrays, so this block is also processed in place.
    float* io[2] = {l.data(), r.data()};
    fx.e->processReplacing(fx.e, io, io, 256);
    fx.e->setParameter(fx.e, 0, 0.8f);
    void* chunk = nullptr;
    fx.dispatch(effGetChunk, 0, 0, &chunk);
    fx.dispatch(effMainsChanged, 0, 0);
    // Still the single version query from creation; the log is not cleared between, so any call
    // made during the session would raise the count to 2 or more.
    EXPECT_EQ(hostLog().calls.size(), 1u);
}

TEST_F(HostLoad, LegacyMainNameCreatesTheSameKindOfInstance)
{
    // Both names must resolve to one address. Two missing names would also compare equal, which is
    // why an instance is then created through "main".
    EXPECT_EQ(library().entry("main"), library().entry("VSTPluginMain"));
    const Instance fx = create("main");
    ASSERT_NE(fx.e, nullptr);
    EXPECT_EQ(fx.e->uniqueID, fourCC('r', 'v', 'x', '3'));
}

TEST_F(HostLoad, VersionQueryAnsweredZeroCreatesNothing)
{
    hostLog().versionAnswer = 0;
    // Calls the entry point directly, since no record is expected and there is nothing to list for
    // closing. The count of 1 below shows that the refusal came after asking, and that the
    // question was not repeated.
    EXPECT_EQ(library().entry("VSTPluginMain")(recordingHost), nullptr);
    EXPECT_EQ(hostLog().calls.size(), 1u);
}

TEST_F(HostLoad, RecordHoldsTheDeclaredValues)
{
    const Instance fx = create();
    ASSERT_NE(fx.e, nullptr);
    const AEffect& e = *fx.e;
    // Numbers rather than the vst2 header's constants, so a wrong constant there cannot make both
    // sides agree.
    EXPECT_EQ(e.magic, 0x56737450);  // "VstP"
    // Compared as a whole, 16 + 32 + 4096 = 4144, so an additional flag fails just as a missing
    // one does.
    EXPECT_EQ(e.flags, (1 << 4) | (1 << 5) | (1 << 12));
    EXPECT_EQ(e.uniqueID, 0x72767833);  // "rvx3", first character high
    EXPECT_EQ(e.numPrograms, 0);
    EXPECT_EQ(e.numParams, 3);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_NE(e.object, nullptr);
    EXPECT_EQ(e.user, nullptr);
    EXPECT_EQ(e.resvd1, 0);
    EXPECT_EQ(e.resvd2, 0);
    EXPECT_NE(e.process, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_NE(e.processDoubleReplacing, nullptr);
    for (char byte : e.future) {
        EXPECT_EQ(byte, 0);
    }
}

TEST_F(HostLoad, ObsoleteAccumulatingEntryDoesNothing)
{
    const Instance fx = create();
    std::vector<float> in(64, 0.5f), out(64, 0.125f);
    float* ins[2] = {in.data(), in.data()};
    // Both output channels share one vector, so a write to either channel shows in the single loop
    // below. Adding the 0.5 input to the 0.125 already there would give a different value.
    float* outs[2] = {out.data(), out.data()};
    fx.e->process(fx.e, ins, outs, 64);
    for (float v : out) {
        EXPECT_EQ(v, 0.125f);
    }
}

TEST_F(HostLoad, IdentityAndKitAnswers)
{
    const Instance fx = create();
    struct TextCase {
        VstInt32 opcode;
        const char* expected;
    };
    for (const TextCase& c : {TextCase{effGetEffectName, "Fernquill"}, TextCase{effGetVendorString, "tallowmere"},
                              TextCase{effGetProductString, "tallowmere Fernquill"}}) {
        char buffer[80];
        // With no zero byte in the filler, the comparison can succeed only if the plug-in wrote
        // its own terminator.
        std::memset(buffer, 0x7f, sizeof buffer);
        EXPECT_EQ(fx.dispatch(c.opcode, 0, 0, buffer), 1) << c.opcode;
        EXPECT_STREQ(buffer, c.expected);
    }
    struct AnswerCase {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr expected;
    };
    // effCanBeAutomated answers 1 even for index 7, past the three parameters, so the answer does
    // not depend on the index. The last three rows send bare opcode numbers, a negative one
    // included, and expect the plain 0.
    const AnswerCase answers[] = {
        {effGetVendorVersion, 0, 1000},
        {effGetPlugCategory, 0, 1},
        {effGetVstVersion, 0, 2400},
        {effCanBeAutomated, 0, 1},
        {effCanBeAutomated, 2, 1},
        {effCanBeAutomated, 7, 1},
        {effGetParameterProperties, 0, 0},
        {effGetProgram, 0, 0},
        {effGetTailSize, 0, 0},
        {effGetNumMidiInputChannels, 0, 0},
        {effShellGetNextPlugin, 0, 0},
        {80, 0, 0},
        {1000, 0, 0},
        {-1, 0, 0},
    };
    for (const AnswerCase& c : answers) {
        EXPECT_EQ(fx.dispatch(c.opcode, c.index), c.expected) << "opcode " << c.opcode;
    }
    // A readable number is offered, so the 0 from effString2Parameter means the request is not
    // taken at all, not that the text was bad.
    char text[64] = "0.5";
    EXPECT_EQ(fx.dispatch(effString2Parameter, 0, 0, text), 0);
    EXPECT_EQ(fx.dispatch(effGetProgramNameIndexed, 0, 0, text), 0);
}

TEST_F(HostLoad, CanDoIsExactAndCaseSensitive)
{
    const Instance fx = create();
    struct Case {
        const char* text;
        VstIntPtr answer;
    };
    // The refused texts sit close to accepted ones: "X2IN2OUT" differs only in case, "plugAsSend "
    // by a trailing space and "x2in2outx" by one more letter. Folding case, trimming or comparing
    // prefixes would each turn a -1 into a 1.
    const Case cases[] = {
        {"plugAsChannelInsert", 1},
        {"plugAsSend", 1},
        {"x2in2out", 1},
        {"X2IN2OUT", -1},
        {"plugAsSend ", -1},
        {"", -1},
        {"receiveVstMidiEvent", -1},
        {"receiveVstEvents", -1},
        {"x2in2outx", -1},
    };
    for (const Case& c : cases) {
        // The dispatcher takes a non-const pointer, so the literal is copied. The extra 1 brings
        // the terminator along, which leaves the empty text as one zero byte rather than an empty
        // vector.
        std::vector<char> copy(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, copy.data()), c.answer) << '"' << c.text << '"';
    }
}

TEST_F(HostLoad, ParameterDefaultsNamesAndLabels)
{
    const Instance fx = create();
    const char* names[] = {"Input", "Output", "Dry/Wet"};
    const float defaults[] = {0.1f, 1.0f, 1.0f};
    const char* displays[] = {"0.100000", "1.000000", "1.000000"};
    for (VstInt32 i = 0; i < 3; ++i) {
        EXPECT_EQ(fx.e->getParameter(fx.e, i), defaults[i]);
        EXPECT_EQ(fx.text(effGetParamName, i), names[i]);
        EXPECT_EQ(fx.text(effGetParamDisplay, i), displays[i]);
        char label[16];
        std::memset(label, 0x7f, sizeof label);
        fx.dispatch(effGetParamLabel, i, 0, label);
        // An empty label still clears nine bytes, 0 to 8, which is room for eight characters and a
        // terminator. Byte 9 keeps its filler, so a host buffer of nine bytes is enough.
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(label[k], 0) << "label byte " << k;
        }
        EXPECT_EQ(label[9], 0x7f) << "wrote past the label buffer";
    }
    EXPECT_EQ(fx.text(effGetProgramName), "Default");
}

TEST_F(HostLoad, DisplayTextsCutRatherThanRound)
{
    const Instance fx = create();
    struct Case {
        float value;
        const char* display;
    };
    // 0.7f is stored as about 0.69999999, so cutting after six decimals gives 0.699999 where
    // rounding would give 0.700000. The text has at most 8 characters, sign and point included:
    // -0.5 loses one decimal to its sign, and 1234567 keeps only its point. -1234567 would need 9
    // with the point and so becomes the overflow text.
    const Case cases[] = {
        {0.7f, "0.699999"},
        {0.9f, "0.899999"},
        {2.0f / 3.0f, "0.666666"},
        {0.25f, "0.250000"},
        {0.001f, "0.001000"},
        {0.0f, "0.000000"},
        {-0.0f, "0.000000"},
        {-0.5f, "-0.50000"},
        {1.5f, "1.500000"},
        {12.5f, "12.50000"},
        {1234567.0f, "1234567."},
        {9999999.0f, "9999999."},
        {-999999.0f, "-999999."},
        // Integer parts too long for the 8 characters read as the overflow
        // text, never as their last digits.
        {12345678.0f, "Huge!"},
        {1.0e7f, "Huge!"},
        {99999999.0f, "Huge!"},
        {-1234567.0f, "Huge!"},
        {-1.0e6f, "Huge!"},
        {1.0e9f, "Huge!"},
        {-1.0e7f, "Huge!"},
    };
    for (const Case& c : cases) {
        fx.e->setParameter(fx.e, 1, c.value);
        const float stored = fx.e->getParameter(fx.e, 1);
        // The setter keeps values far outside 0..1 unchanged, and the display cases depend on
        // that: a limited 12.5 would never reach the text code.
        EXPECT_EQ(stored, c.value);
        char buffer[32];
        std::memset(buffer, 0x7f, sizeof buffer);
        fx.dispatch(effGetParamDisplay, 1, 0, buffer);
        EXPECT_STREQ(buffer, c.display) << c.value;
        // Starts at the terminator and runs to byte 8, so a short text must be padded with zeros.
        // For "Huge!" these are bytes 5 to 8.
        for (int k = static_cast<int>(std::strlen(c.display)); k <= 8; ++k) {
            EXPECT_EQ(buffer[k], 0) << c.value << " byte " << k;
        }
        EXPECT_EQ(buffer[9], 0x7f) << "wrote past the display buffer";
    }
}

// A NaN or an infinity from the host is refused and the stored value stays:
// stored, it would make every output sample non-finite. Finite values outside
// 0..1 are taken as given.
TEST_F(HostLoad, NonFiniteParameterValuesKeepTheStoredOne)
{
    const Instance fx = create();
    const float kInf = std::numeric_limits<float>::infinity();
    for (VstInt32 i = 0; i < 3; ++i) {
        // 0.3 is none of the defaults (0.1, 1 and 1), so a refusal that fell back to the default
        // instead of keeping the stored value would be caught.
        fx.e->setParameter(fx.e, i, 0.3f);
        for (float bad : {std::nanf(""), -std::nanf(""), kInf, -kInf}) {
            fx.e->setParameter(fx.e, i, bad);
            EXPECT_EQ(fx.e->getParameter(fx.e, i), 0.3f) << "index " << i << " value " << bad;
        }
        fx.e->setParameter(fx.e, i, -7.5f);
        EXPECT_EQ(fx.e->getParameter(fx.e, i), -7.5f);
        // Puts an ordinary value back after -7.5, so the audio run below starts from 0.3 in all
        // three parameters.
        fx.e->setParameter(fx.e, i, 0.3f);
    }
    fx.dispatch(effMainsChanged, 0, 1);
    std::vector<float> inL(256), inR(256), outL(256), outR(256);
    for (int k = 0; k < 256; ++k) {
        inL[k] = 0.7f * std::sin(k * 0.05f);
        inR[k] = -inL[k];
    }
    // Offers the infinities again after processing has been switched on, so the refusal is also
    // checked by its effect on the sound.
    for (VstInt32 i = 0; i < 3; ++i) {
        fx.e->setParameter(fx.e, i, kInf);
    }
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    fx.e->processReplacing(fx.e, in, out, 256);
    for (int k = 0; k < 256; ++k) {
        // A fatal check, so one non-finite frame ends the test instead of reporting up to 256
        // failures.
        ASSERT_TRUE(std::isfinite(outL[k]) && std::isfinite(outR[k])) << "frame " << k;
    }
}

TEST_F(HostLoad, OutOfRangeIndicesChangeNothing)
{
    const Instance fx = create();
    // -1 lies just below the valid range, 3 is the first index past it and 1000 is far outside.
    // Reads answer 0 and the text opcodes leave the caller's buffer as it was.
    for (VstInt32 index : {-1, 3, 1000}) {
        fx.e->setParameter(fx.e, index, 0.5f);
        EXPECT_EQ(fx.e->getParameter(fx.e, index), 0.0f);
        for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            char buffer[16] = "untouched";
            fx.dispatch(op, index, 0, buffer);
            EXPECT_STREQ(buffer, "untouched") << op << " index " << index;
        }
    }
    // None of the defaults is 0.5, so a write that was wrapped or limited to a valid index would
    // show here.
    for (VstInt32 i = 0; i < 3; ++i) {
        EXPECT_NE(fx.e->getParameter(fx.e, i), 0.5f);
    }
}

TEST_F(HostLoad, NullPointersFromTheHostAreSurvived)
{
    const Instance fx = create();
    for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay, effGetProgramName, effSetProgramName,
                        effGetEffectName, effGetVendorString, effGetProductString, effCanDo, effGetChunk, effSetChunk,
                        effString2Parameter, effGetProgramNameIndexed}) {
        // The value 12 is a full chunk's length, so for effSetChunk the null pointer is the only
        // reason left to refuse.
        fx.dispatch(op, 0, 12, nullptr);
    }
    EXPECT_EQ(fx.dispatch(effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(fx.text(effGetProgramName), "Default");
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.1f);

    // Blocks without buffers are skipped, at both widths.
    float f[4] = {};
    double d[4] = {};
    // Each width lacks a different channel: the float block has no second buffer and the double
    // block no first one. Testing only one channel's pointer would let one of the two through.
    float* fp[2] = {f, nullptr};
    double* dp[2] = {nullptr, d};
    fx.e->processReplacing(fx.e, nullptr, nullptr, 4);
    fx.e->processReplacing(fx.e, fp, fp, 4);
    fx.e->processDoubleReplacing(fx.e, nullptr, nullptr, 4);
    fx.e->processDoubleReplacing(fx.e, dp, dp, 4);
}

// Saves a chunk and decodes it. The answered size goes back through the pointer for the caller to
// check; if it is not 12, or no data came, the values stay at zero. The bytes belong to the
// plug-in and are decoded at once, before another save can replace them.
std::vector<float> chunkValues(const Instance& fx, VstInt32 isPreset, VstIntPtr* size)
{
    void* data = nullptr;
    *size = fx.dispatch(effGetChunk, isPreset, 0, &data);
    std::vector<float> values(3);
    if (*size == 12 && data != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (int i = 0; i < 3; ++i) {
            uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) {
                // Assembled by shifts, so the byte order tested is the chunk's and not the
                // machine's: 00 00 80 3F gives 0x3F800000, which is 1.0f.
                bits |= static_cast<uint32_t>(bytes[4 * i + b]) << (8 * b);
            }
            std::memcpy(&values[i], &bits, sizeof bits);
        }
    }
    return values;
}

// Builds a chunk of exactly the given size, little-endian. Bytes beyond the values stay 0xEE, and
// values that do not fit are cut: three floats at size 11 lose the last byte of the third.
std::vector<unsigned char> chunkOf(std::initializer_list<float> values, size_t size)
{
    std::vector<unsigned char> bytes(size, 0xEE);
    size_t at = 0;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4 && at < size; ++b) {
            bytes[at++] = static_cast<unsigned char>(bits >> (8 * b));
        }
    }
    return bytes;
}

TEST_F(HostLoad, ChunkIsThreeLittleEndianFloatsLimitedOnLoad)
{
    const Instance fx = create();
    VstIntPtr size = 0;
    EXPECT_EQ(chunkValues(fx, 0, &size), (std::vector<float>{0.1f, 1.0f, 1.0f}));
    EXPECT_EQ(size, 12);

    char name[32] = "Kept";
    fx.dispatch(effSetProgramName, 0, 0, name);
    // Loading limits to 0..1, so -0.5 becomes 0, 2 becomes 1 and 0.25 stays. setParameter differs
    // here: it keeps finite values outside the range.
    std::vector<unsigned char> chunk = chunkOf({-0.5f, 2.0f, 0.25f}, 12);
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, 12, chunk.data()), 0);
    EXPECT_EQ(chunkValues(fx, 0, &size), (std::vector<float>{0.0f, 1.0f, 0.25f}));
    EXPECT_EQ(chunkValues(fx, 1, &size), (std::vector<float>{0.0f, 1.0f, 0.25f}));  // preset: same bytes
    // The chunk carries no name, so loading one must leave the program name alone.
    EXPECT_EQ(fx.text(effGetProgramName), "Kept");

    // Larger chunks: the first 12 bytes count.
    chunk = chunkOf({0.5f, 0.75f, 0.125f, 99.0f}, 16);
    EXPECT_EQ(fx.dispatch(effSetChunk, 1, 16, chunk.data()), 0);
    EXPECT_EQ(chunkValues(fx, 0, &size), (std::vector<float>{0.5f, 0.75f, 0.125f}));

    // Two saves in a row: each answers 12, the second replaces the first.
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(fx.dispatch(effGetChunk, 0, 0, &first), 12);
    EXPECT_EQ(fx.dispatch(effGetChunk, 0, 0, &second), 12);
    // Only the second pointer is read, since the second save may have reused or released the
    // memory behind the first.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::memcmp(second, chunkOf({0.5f, 0.75f, 0.125f}, 12).data(), 12), 0);
}

TEST_F(HostLoad, DamagedChunksAreIgnoredOrKeepTheirValue)
{
    const Instance fx = create();
    VstIntPtr size = 0;
    // Short chunks and a null pointer: nothing is read, nothing changes.
    std::vector<unsigned char> shortChunk = chunkOf({0.5f, 0.5f, 0.5f}, 11);
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, 11, shortChunk.data()), 0);
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, 0, shortChunk.data()), 0);
    // Converted to an unsigned type, -12 would look like a very large chunk and pass a check for
    // at least 12 bytes.
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, -12, shortChunk.data()), 0);
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, 12, nullptr), 0);
    EXPECT_EQ(chunkValues(fx, 0, &size), (std::vector<float>{0.1f, 1.0f, 1.0f}));
    // A NaN keeps the value it would replace; the others load.
    std::vector<unsigned char> withNaN = chunkOf({std::nanf(""), 0.5f, -std::nanf("")}, 12);
    EXPECT_EQ(fx.dispatch(effSetChunk, 0, 12, withNaN.data()), 0);
    // The first and third values stay at their defaults, 0.1 and 1, while 0.5 is loaded between
    // them, so one NaN does not reject the whole chunk.
    EXPECT_EQ(chunkValues(fx, 0, &size), (std::vector<float>{0.1f, 0.5f, 1.0f}));
}

TEST_F(HostLoad, ProgramNameKeepsTwentyFourCharacters)
{
    const Instance fx = create();
    char name[] = "abcdefghijklmnopqrstuvwxyz1234";  // 30 characters
    EXPECT_EQ(fx.dispatch(effSetProgramName, 0, 0, name), 0);
    char buffer[40];
    std::memset(buffer, 0x7f, sizeof buffer);
    // The cut name takes 25 bytes, the letters a to x and a terminator at byte 24. Byte 25 must
    // keep its filler.
    fx.dispatch(effGetProgramName, 0, 0, buffer);
    EXPECT_EQ(std::string(buffer), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(buffer[24], 0);
    EXPECT_EQ(buffer[25], 0x7f);
}

// Audio through the record's entries is exactly the signal core's output,
// for the same seeds, in both widths and across rate changes.
TEST_F(HostLoad, AudioThroughTheRecordEqualsTheSignalCore)
{
    // Creating an instance and seedSignalState both draw from rand, so the same seed before each
    // gives both the same starting state. No other use of rand may come between a seed and its
    // draw.
    std::srand(4242);
    const Instance fx = create();
    std::srand(4242);
    SignalState core;
    seedSignalState(core);

    // Four rates times two widths times 378 frames makes 3024, exactly what the loops consume. A
    // further rate or block size must be added here too, or the last blocks would read past the
    // signals.
    constexpr int kFrames = 4 * 2 * (1 + 127 + 250);  // every block below, both widths
    std::vector<double> dl(kFrames), dr(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        dl[i] = 0.8 * std::sin(i * 0.021) + (i % 400 < 20 ? 0.0 : 0.05 * std::sin(i * 1.7));
        // The right channel is exactly zero for 50 of every 300 frames, so silent input is
        // compared as well as signal.
        dr[i] = i % 300 < 50 ? 0.0 : 0.9 * std::cos(i * 0.013);
    }
    std::vector<float> fl(dl.begin(), dl.end()), fr(dr.begin(), dr.end());

    const float params[3] = {0.45f, 0.8f, 0.7f};
    for (VstInt32 i = 0; i < 3; ++i) {
        fx.e->setParameter(fx.e, i, params[i]);
    }
    fx.dispatch(effOpen);
    fx.dispatch(effMainsChanged, 0, 1);
    int at = 0;
    for (float rate : {44100.0f, 96000.0f, 705600.0f, 32000.0f}) {
        fx.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        // Derived afresh for each rate, while core is never seeded again: its state runs on
        // through all rates, as the plug-in's must.
        const BlockSettings bs = deriveBlockSettings(rate, params[0], params[1], params[2]);
        for (int n : {1, 127, 250}) {
            std::vector<double> gotL(n), gotR(n), wantL(n), wantR(n);
            double* din[2] = {&dl[at], &dr[at]};
            double* dout[2] = {gotL.data(), gotR.data()};
            fx.e->processDoubleReplacing(fx.e, din, dout, n);
            const double* cin[2] = {&dl[at], &dr[at]};
            double* cout[2] = {wantL.data(), wantR.data()};
            processDoubleBlock(core, bs, cin, cout, n);
            // Compares bits, not values, so even a zero of the other sign counts as a difference.
            // The check is fatal because states that have parted would spoil the blocks after it.
            ASSERT_EQ(std::memcmp(gotL.data(), wantL.data(), n * sizeof(double)), 0) << rate;
            ASSERT_EQ(std::memcmp(gotR.data(), wantR.data(), n * sizeof(double)), 0) << rate;
            // The float block takes the next stretch of signal rather than the same one. Both
            // widths advance the one core state, so the plug-in must share its state between its
            // two entries as well.
            at += n;

            std::vector<float> fgotL(n), fgotR(n), fwantL(n), fwantR(n);
            float* fin[2] = {&fl[at], &fr[at]};
            float* fout[2] = {fgotL.data(), fgotR.data()};
            fx.e->processReplacing(fx.e, fin, fout, n);
            const float* cfin[2] = {&fl[at], &fr[at]};
            float* cfout[2] = {fwantL.data(), fwantR.data()};
            processFloatBlock(core, bs, cfin, cfout, n);
            ASSERT_EQ(std::memcmp(fgotL.data(), fwantL.data(), n * sizeof(float)), 0) << rate;
            ASSERT_EQ(std::memcmp(fgotR.data(), fwantR.data(), n * sizeof(float)), 0) << rate;
            at += n;
        }
    }
}

TEST_F(HostLoad, InstancesKeepSeparateStateAndOutliveEachOther)
{
    // The same seed before each creation starts all three instances alike, so b can later be held
    // against the untouched reference.
    std::srand(99);
    Instance a = create();
    std::srand(99);
    const Instance b = create();
    std::srand(99);
    const Instance reference = create();
    ASSERT_TRUE(a.e && b.e && reference.e);
    EXPECT_NE(a.e, b.e);
    EXPECT_NE(a.e->object, b.e->object);

    a.e->setParameter(a.e, 0, 0.9f);
    EXPECT_EQ(b.e->getParameter(b.e, 0), 0.1f);

    std::vector<float> in(512);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(0.5 * std::sin(i * 0.05));
    }
    // Works on fresh copies of the input, in place, and returns the left channel only. Each call
    // moves the instance's state on.
    auto run = [&](const Instance& fx) {
        std::vector<float> l(in), r(in);
        float* io[2] = {l.data(), r.data()};
        fx.e->processReplacing(fx.e, io, io, static_cast<VstInt32>(in.size()));
        return l;
    };
    run(a);  // a's memory moves on; b's must not
    EXPECT_EQ(a.dispatch(effClose), 1);
    a.e = nullptr;
    // The first entry is the listed copy of a, which was created first. Left there, TearDown would
    // send effClose to an instance that is already closed.
    open.erase(open.begin());
    EXPECT_EQ(run(b), run(reference));
    // The second run starts from the state the first one left, so it shows that b and the
    // reference also carry on alike after a is gone.
    EXPECT_EQ(run(b), run(reference));
}

}  // namespace
}  // namespace fernquill::test
