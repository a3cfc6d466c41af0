// End-to-end tests of `vst2host render` and the files around the audio:
// presets, standard input and output, metadata, and batches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

using namespace rendertest;

// ---- presets -----------------------------------------------------------------------

// A program preset written here from the format's facts, not by vst2host.
std::string parameterProgram(std::uint32_t id, const std::string& name, const std::vector<float>& values)
{
    // The body is built first because the size field in front of it counts only what follows that
    // field. Two values give 20 + 28 + 8 = 56 bytes of body and 64 bytes in all.
    std::string body;
    putBe32(body, 0x4678436b); // 'FxCk'
    putBe32(body, 1);
    putBe32(body, id);
    putBe32(body, 7);
    putBe32(body, static_cast<std::uint32_t>(values.size()));
    std::string padded = name;
    // Cuts or pads the name to exactly 28 bytes, so the values start at byte 56 of the program
    // whatever the name's length.
    padded.resize(28, '\0');
    body += padded;
    for (float v : values) {
        // Copies the float's bit pattern into an integer so it can be written byte by byte; a cast
        // between the pointer types would break the aliasing rules. 0.5 becomes 0x3f000000.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        putBe32(body, bits);
    }
    std::string all;
    putBe32(all, 0x43636e4b); // 'CcnK'
    putBe32(all, static_cast<std::uint32_t>(body.size()));
    return all + body;
}

// The stereo and the mono fixture share this id. A preset saved by one therefore cannot be refused
// by the other for its id, which the chunk.fxb case further down relies on.
constexpr std::uint32_t kFixtureId = 0x68467874; // 'hFxt'

// Each saved preset is checked in two ways: its bytes against fixed offsets, and its effect, by
// loading it in a second run without --param that must give the same output file as the run that
// saved it.
TEST_F(Render, PresetsRoundTripInBothFormsAndFollowTheFormat)
{
    const Channels in = testSignal(2, 1200, 48000);
    writeSound(path("in.wav"), in, 48000);
    // One channel only, so the mono fixture runs as a single instance with a single set of
    // parameters to save.
    writeSound(path("mono.wav"), {in[0]}, 48000);

    // Chunk form (the stereo fixture keeps a state chunk).
    for (const char* name : {"chunk.fxp", "chunk.fxb"}) {
        // The fixture multiplies by twice the normalized Gain, so 0.125 gives a quarter of the
        // input. Its default of 0.5 passes samples through, and a preset saved there could not
        // prove that anything was restored.
        const Result saved = run({"render", FIXTURE_GAIN, path("in.wav"), path("a.wav"), "--param", "Gain=0.125",
                                  "--save-preset", path(name)});
        ASSERT_EQ(saved.status, 0) << saved.err;
        const std::string fx = slurp(path(name));
        const bool bank = std::string(name).find("fxb") != std::string::npos;
        // The chunk's length field follows a header of 56 bytes in a program and 156 in a bank,
        // then come 16 bytes of state: 76 and 176 bytes in total.
        ASSERT_EQ(fx.size(), (bank ? 156u : 56u) + 4 + 16) << name;
        EXPECT_EQ(fx.substr(0, 4), "CcnK");
        // The size field leaves out the first eight bytes, the magic and the field itself: a
        // 76-byte program says 68.
        EXPECT_EQ(be32(fx, 4), fx.size() - 8);
        EXPECT_EQ(fx.substr(8, 4), bank ? "FBCh" : "FPCh");
        EXPECT_EQ(be32(fx, 16), kFixtureId);
        EXPECT_EQ(be32(fx, 20), 7u); // the plug-in's version
        EXPECT_EQ(be32(fx, bank ? 156 : 56), 16u);
        EXPECT_EQ(fx.substr(bank ? 160 : 60, 8), "fxtrstat");
        // No --param here, so whatever makes this output match the first one must come from the
        // preset.
        const Result loaded = run({"render", FIXTURE_GAIN, path("in.wav"), path("b.wav"), "--preset", path(name)});
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav"))) << name;
        // Guards the comparison above: if Gain had no effect, both renders would equal the input
        // and match each other without any preset being applied.
        EXPECT_NE(slurp(path("a.wav")), slurp(path("in.wav")));
    }

    // Parameter form (the mono fixture has no chunk, and two programs).
    ASSERT_EQ(run({"render", FIXTURE_MONO, path("mono.wav"), path("a.wav"), "--param", "Gain=0.375", "--save-preset",
                   path("params.fxb")})
                  .status,
              0);
    const std::string bank = slurp(path("params.fxb"));
    // Two programs of 64 bytes each follow the 156-byte bank header, 284 bytes in all. The second
    // program therefore starts at byte 220.
    ASSERT_EQ(bank.size(), 156u + 2 * (56 + 2 * 4));
    EXPECT_EQ(bank.substr(8, 4), "FxBk");
    EXPECT_EQ(be32(bank, 24), 2u); // programs
    EXPECT_EQ(be32(bank, 28), 0u); // the current one
    // The second program as the fixture made it: "Second", Gain 0.125.
    EXPECT_EQ(bank.substr(156 + 64 + 8, 4), "FxCk");
    // The length is given because the constructor would otherwise stop at the zero byte, and the
    // name's terminator would go unchecked.
    EXPECT_EQ(bank.substr(156 + 64 + 28, 7), std::string("Second\0", 7));
    // Running to the end of the string also proves that nothing follows the last program. Its Gain
    // is still 0.125: --param changed the current program alone, which the next check finds at
    // 0.375.
    EXPECT_EQ(bank.substr(156 + 64, std::string::npos), parameterProgram(kFixtureId, "Second", {0.125f, 0.25f}));
    EXPECT_EQ(bank.substr(156, 64), parameterProgram(kFixtureId, "Init", {0.375f, 0.25f}));
    const Result fromBank =
        run({"render", FIXTURE_MONO, path("mono.wav"), path("b.wav"), "--preset", path("params.fxb")});
    ASSERT_EQ(fromBank.status, 0) << fromBank.err;
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav")));

    // A program written by hand: Gain 0.25 halves the signal.
    std::ofstream(path("hand.fxp"), std::ios::binary) << parameterProgram(kFixtureId, "Half", {0.25f, 0.0f});
    // One run both loads and saves, so the file it writes can be compared with the handwritten
    // one. The second value, 0, differs from the fixture's 0.25 and so must come from the file as
    // well.
    const Result hand = run({"render", FIXTURE_MONO, path("mono.wav"), path("half.wav"), "--precision", "64",
                             "--preset", path("hand.fxp"), "--save-preset", path("again.fxp")});
    ASSERT_EQ(hand.status, 0) << hand.err;
    const Channels half = readSound(path("half.wav"));
    // Halving a double is exact in binary and the render runs at 64 bits, so samples are compared
    // for equality, with no tolerance.
    for (std::size_t i = 0; i < in[0].size(); ++i)
        ASSERT_EQ(half[0][i], in[0][i] * 0.5) << i;
    EXPECT_EQ(slurp(path("again.fxp")), slurp(path("hand.fxp"))) << "the program name and values survive";
}

// The mono input is valid in each case, which leaves the preset as the one reason to fail. A
// refusal means the expected status, a single error line that gives the reason, and no output
// file.
TEST_F(Render, DamagedOrForeignPresetsAreRefusedWithAReason)
{
    writeSound(path("in.wav"), testSignal(2, 600, 48000), 48000);
    writeSound(path("mono.wav"), testSignal(1, 600, 48000), 48000);
    const std::string good = parameterProgram(kFixtureId, "P", {0.5f, 0.5f});
    std::string longer = good;
    // Byte 7 is the lowest byte of the big-endian size, so 56 becomes 60 without a carry while the
    // file keeps its 64 bytes.
    longer[7] = static_cast<char>(longer[7] + 4); // says four more bytes than there are
    // Must run before the table is built, because one of its entries reads chunk.fxb from disk
    // while it is being initialized.
    ASSERT_EQ(run({"render", FIXTURE_GAIN, path("in.wav"), path("x.wav"), "--save-preset", path("chunk.fxb")}).status,
              0);
    const struct {
        const char* name;
        std::string bytes;
        const char* plugin;
        // 1 when the content of the preset is refused, 2 when the command line is already wrong.
        // preset.txt holds valid bytes and fails for its extension alone.
        int status;
        std::string expected;
    } cases[] = {
        {"empty.fxp", "", FIXTURE_MONO, 1, "is truncated"},
        {"text.fxp", "hello, this is not a preset at all, not even close", FIXTURE_MONO, 1,
         "is not an FXP/FXB preset (it does not start with 'CcnK')"},
        {"cut.fxp", good.substr(0, good.size() - 3), FIXTURE_MONO, 1, "is truncated"},
        {"long.fxp", longer, FIXTURE_MONO, 1, "is truncated: its header says"},
        {"other.fxp", parameterProgram(0x41424344, "P", {0.5f, 0.5f}), FIXTURE_MONO, 1,
         "is for the plug-in with id 'ABCD', not for '" FIXTURE_MONO "' ('hFxt')"},
        {"three.fxp", parameterProgram(kFixtureId, "P", {0.5f, 0.5f, 0.5f}), FIXTURE_MONO, 1,
         "has 3 parameters but '" FIXTURE_MONO "' has 2"},
        {"range.fxp", parameterProgram(kFixtureId, "P", {1.5f, 0.5f}), FIXTURE_MONO, 1,
         "parameter 0 is outside the normalized range 0..1"},
        {"chunk.fxb", slurp(path("chunk.fxb")), FIXTURE_MONO, 1, "holds a state chunk but '" FIXTURE_MONO "' keeps no"},
        {"preset.txt", good, FIXTURE_MONO, 2, "a preset file is .fxp (one program) or .fxb (a bank)"},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the host opens the file.
        std::ofstream(path(c.name), std::ios::binary | std::ios::trunc) << c.bytes;
        const Result r = run({"render", c.plugin, path("mono.wav"), path("out.wav"), "--preset", path(c.name)});
        const std::string err = hostErrors(r.err);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(err.find(c.expected), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(lineCount(err), 1) << err;
        EXPECT_FALSE(fileExists(path("out.wav"))) << c.name;
    }
    // An unusable name for the saved preset has to stop the run before it renders, hence the check
    // that no output file appeared.
    const Result badSave =
        run({"render", FIXTURE_GAIN, path("in.wav"), path("out.wav"), "--save-preset", path("p.preset")});
    EXPECT_EQ(badSave.status, 2);
    // The message has to name the option, since --preset has an extension rule too and a command
    // line may hold both.
    EXPECT_NE(badSave.err.find("--save-preset"), std::string::npos) << badSave.err;
    EXPECT_FALSE(fileExists(path("out.wav")));
}

TEST_F(Render, ThirdPartyPresetRestoresTheRender)
{
    const char* plugin = "/usr/lib/vst/MVerb-vst.so";
    if (!fileExists(plugin)) GTEST_SKIP() << "no " << plugin;
    // Float input gives float output when --bits is absent, so neither rounding to integer steps
    // nor dither comes between the two renders compared below.
    writeSound(path("in.wav"), testSignal(2, 8000, 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* name : {"p.fxp", "p.fxb"}) {
        const Result saved = run({"render", plugin, path("in.wav"), path("a.wav"), "--param", "0=0.9", "--param",
                                  "4=0.2", "--save-preset", path(name)});
        ASSERT_EQ(saved.status, 0) << saved.err;
        const Result loaded = run({"render", plugin, path("in.wav"), path("b.wav"), "--preset", path(name)});
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav"))) << name;
        // A render at the defaults shows that the two parameters are audible. Without it, a preset
        // that restored nothing could still pass the comparison.
        const Result plain = run({"render", plugin, path("in.wav"), path("c.wav")});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_NE(slurp(path("a.wav")), slurp(path("c.wav"))) << "the parameters changed nothing";
    }
}

// ---- standard input and output, metadata ------------------------------------------

TEST_F(Render, StandardInputAndOutputCarryWavAndReportsGoToStandardError)
{
    writeSound(path("in.wav"), testSignal(2, 3000, 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The same render from file to file serves as the reference for the piped one.
    ASSERT_EQ(run({"render", FIXTURE_GAIN, path("in.wav"), path("file.wav")}).status, 0);
    Setup setup;
    setup.stdinFile = path("in.wav");
    const Result piped = run({"render", FIXTURE_GAIN, "-", "-"}, setup);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Compares the header along with the samples, so the sizes written to a stream must be the
    // final ones too.
    EXPECT_EQ(piped.out, slurp(path("file.wav"))) << "standard output holds the same file, and only it";
    EXPECT_NE(piped.err.find("3000 frames"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("fixture: opened"), piped.err.rfind("fixture: opened")); // chatter: stderr, once
    // A failed render writes nothing to standard output.
    const Result failed = run({"render", FIXTURE_GAIN, "-", "-", "--automate", "Nope=0:1"}, setup);
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.out, "");
    // Lists the whole folder, so a temporary file left by either piped run would show up as an
    // extra name.
    EXPECT_EQ(listing(), (std::set<std::string>{"file.wav", "in.wav"}));
}

TEST_F(Render, MetadataOfTheInputIsKept)
{
    const std::string in = path("tagged.wav");
    writeSound(in, testSignal(2, 2000, 44100), 44100);
    {
        SF_INFO info{};
        // Opened for reading and writing to add tags to a file that already has its audio.
        SNDFILE* f = sf_open(in.c_str(), SFM_RDWR, &info);
        ASSERT_NE(f, nullptr);
        sf_set_string(f, SF_STR_TITLE, "Night Drive");
        sf_set_string(f, SF_STR_ARTIST, "The Testers");
        // Closing completes the file with its tags, so it has to happen before the host reads it.
        sf_close(f);
    }
    // A broadcast WAV with a cue point, written from scratch.
    const std::string bwf = path("bwf.wav");
    {
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = 48000;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(bwf.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        SF_BROADCAST_INFO bext{};
        std::snprintf(bext.description, sizeof bext.description, "Take 5");
        std::snprintf(bext.originator, sizeof bext.originator, "Fernquill tests");
        bext.time_reference_low = 123456;
        // Both extra chunks are set before the first sample is written, since libsndfile refuses
        // to add them once audio data is there.
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        SF_CUES cues{};
        cues.cue_count = 1;
        cues.cue_points[0].indx = 1;
        cues.cue_points[0].position = 480;
        // Frame 480 is 10 ms into the file and lies within the 1000 frames written below.
        cues.cue_points[0].sample_offset = 480;
        cues.cue_points[0].fcc_chunk = 0x61746164; // "data", little-endian
        ASSERT_EQ(sf_command(f, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
        const std::vector<double> silence(1000, 0.0);
        sf_writef_double(f, silence.data(), 1000);
        sf_close(f);
    }
    // Each container stores text tags in its own way, so keeping them in WAV says nothing about
    // FLAC or AIFF.
    for (const char* name : {"out.wav", "out.flac", "out.aiff"}) {
        ASSERT_EQ(run({"render", FIXTURE_GAIN, in, path(name)}).status, 0) << name;
        SF_INFO info{};
        SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        // The strings belong to the open file, so they are compared before sf_close. A missing tag
        // comes back as null and is compared as an empty string.
        const char* title = sf_get_string(f, SF_STR_TITLE);
        const char* artist = sf_get_string(f, SF_STR_ARTIST);
        EXPECT_STREQ(title ? title : "", "Night Drive") << name;
        EXPECT_STREQ(artist ? artist : "", "The Testers") << name;
        sf_close(f);
    }
    ASSERT_EQ(run({"render", FIXTURE_MONO, bwf, path("bwf-out.wav")}).status, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open(path("bwf-out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    SF_BROADCAST_INFO bext{};
    // Returns SF_TRUE only if the output has a broadcast chunk, so a dropped chunk fails here and
    // not in the comparisons below.
    ASSERT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_STREQ(bext.description, "Take 5");
    EXPECT_EQ(bext.time_reference_low, 123456u);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(f, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 1u);
    EXPECT_EQ(cues.cue_points[0].sample_offset, 480u);
    sf_close(f);
}

// ---- batch -------------------------------------------------------------------------

TEST_F(Render, BatchRendersEachFileAloneAndOneFailureStopsNoOther)
{
    // The inputs differ in length, rate and container, so anything carried over from one file to
    // the next would change a result.
    fs::create_directory(path("src"));
    writeSound(path("src/a.wav"), testSignal(2, 700, 44100), 44100);
    writeSound(path("src/b.flac"), testSignal(2, 900, 48000), 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeSound(path("src/c.wav"), testSignal(2, 5000, 44100), 44100);
    std::ofstream(path("src/broken.wav")) << "not audio\n";
    // One job renders the files in turn and three render them side by side; the results must not
    // depend on which.
    for (const char* jobs : {"1", "3"}) {
        // Files from the previous round would otherwise satisfy the check on what was written. The
        // host also has to create the folder itself.
        fs::remove_all(path("out"));
        const Result r = run({"render", FIXTURE_GAIN, path("src/a.wav"), path("src/broken.wav"), path("src/b.flac"),
                              path("src/c.wav"), "--out-dir", path("out"), "-j", jobs, "--param", "Gain=0.25"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("4 files: 3 rendered, 1 failed (" + path("src/broken.wav") + ")"), std::string::npos)
            << r.out;
        const std::string messages = lines(r.err, "vst2host: ");
        EXPECT_EQ(lineCount(messages), 1) << messages;
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the text.
        EXPECT_EQ(
            messages.rfind("vst2host: " + path("src/broken.wav") + ": cannot read '" + path("src/broken.wav") + "'", 0),
            0u)
            << messages;
        std::set<std::string> written;
        for (const auto& e : fs::directory_iterator(path("out")))
            written.insert(e.path().filename().string());
        EXPECT_EQ(written, (std::set<std::string>{"a.wav", "b.flac", "c.wav"})) << "jobs " << jobs;
        for (const char* name : {"a.wav", "b.flac", "c.wav"}) {
            // The single render is the reference. b.flac has 16 bits and is dithered, so equal
            // bytes also mean that the noise starts afresh for each file in a batch.
            ASSERT_EQ(run({"render", FIXTURE_GAIN, path(std::string("src/") + name), path(std::string("alone-") + name),
                           "--param", "Gain=0.25"})
                          .status,
                      0);
            EXPECT_EQ(slurp(path(std::string("out/") + name)), slurp(path(std::string("alone-") + name)))
                << name << " with -j " << jobs;
        }
    }
}

TEST_F(Render, BatchSurvivesAPluginCrashingOnOneFileAndReportsMistakesOnce)
{
    // The fixture crashes on its fourth block: a short file gets through.
    writeSound(path("short.wav"), testSignal(2, 1000, 44100), 44100);
    // The crash comes at frame 1536, after three blocks of 512. The short file's 1000 frames need
    // two blocks and stay clear of it.
    writeSound(path("long.wav"), testSignal(2, 20000, 44100), 44100);
    const Result r = run(
        {"render", FIXTURE_CRASH_PROCESS, path("long.wav"), path("short.wav"), "--out-dir", path("out"), "-j", "2"});
    EXPECT_EQ(r.status, 1);
    // One line for the crash, naming the file where every batch line does,
    // and the call and frame as a single render's line does.
    EXPECT_NE(r.err.find("vst2host: " + path("long.wav") +
                         ": the plug-in crashed (SIGSEGV) in processReplacing at frame 1536\n"),
              std::string::npos)
        << r.err;
    // Neither the plug-in's path in brackets nor a second, shorter crash line may appear: the
    // batch line starts with the input file instead.
    EXPECT_EQ(r.err.find("('" FIXTURE_CRASH_PROCESS "')"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(path("long.wav") + ": the plug-in crashed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 files: 1 rendered, 1 failed"), std::string::npos) << r.out;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(path("out")))
        written.insert(e.path().filename().string());
    EXPECT_EQ(written, std::set<std::string>{"short.wav"}) << "no temporary file of the crashed render is left";

    std::ofstream(path("foreign.fxp"), std::ios::binary) << parameterProgram(0x41424344, "P", {0.5f, 0.5f});
    // These mistakes concern the whole batch. With two inputs, a report per file would give two
    // lines, so the count of one shows they are caught up front.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string expected;
    } mistakes[] = {
        {{"--automate", "Nope=0:1"}, 2, "unknown parameter 'Nope'"},
        {{"--preset", path("foreign.fxp")}, 1, "is for the plug-in with id 'ABCD'"},
        {{"--automate", "Gain=0"}, 2, "is not SECONDS:VALUE"},
        {{"--bits", "f64"}, 0, ""}, // (a valid run, for contrast)
    };
    for (const auto& m : mistakes) {
        std::vector<std::string> args = {"render",          FIXTURE_GAIN, path("long.wav"),
                                         path("short.wav"), "--out-dir",  path("out2")};
        args.insert(args.end(), m.args.begin(), m.args.end());
        const Result bad = run(args);
        EXPECT_EQ(bad.status, m.status) << m.expected << ": " << bad.err;
        // The valid run shows that the arguments common to all cases work, so the other cases fail
        // for their mistake.
        if (m.status == 0) continue;
        EXPECT_EQ(lineCount(hostErrors(bad.err)), 1) << bad.err;
        EXPECT_NE(bad.err.find(m.expected), std::string::npos) << bad.err;
        EXPECT_EQ(bad.out, "");
        fs::remove_all(path("out2"));
    }
    // Two inputs with the same file name in different folders map to one output name. The host
    // must refuse before it creates the output folder, or one result would overwrite the other.
    fs::create_directory(path("x"));
    fs::create_directory(path("y"));
    writeSound(path("x/same.wav"), testSignal(1, 100, 8000), 8000);
    writeSound(path("y/same.wav"), testSignal(1, 100, 8000), 8000);
    const Result clash =
        run({"render", FIXTURE_GAIN, path("x/same.wav"), path("y/same.wav"), "--out-dir", path("out3")});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("would both be written to '" + path("out3") + "/same.wav'"), std::string::npos)
        << clash.err;
    EXPECT_FALSE(fileExists(path("out3")));
}

} // namespace
