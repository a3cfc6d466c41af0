// (Longer than most files: many short cases over one fixture, a section per
// behaviour.)
//
// End-to-end tests of `vst2host render` beyond one file through one
// instance: tails, automation, channel mapping, sample formats and dither,
// non-finite and clipped output (presets, streams and batches are in
// render_files_test.cpp).
// The real binary runs on real files; fixture plug-ins plant the behaviour
// each case needs, third-party ones show it holds for plug-ins we did not
// write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

using namespace rendertest;

// ---- tail --------------------------------------------------------------------

TEST_F(Render, TailFollowsTheOptionOrWhatThePluginReports)
{
    // At this rate 4800 frames are 100 ms, which is also the stretch of silence that ends an
    // automatic tail.
    constexpr int kRate = 48000, kFrames = 3000;
    const Channels in = testSignal(2, kFrames, kRate);
    writeSound(path("in.wav"), in, kRate);
    // Without --tail the reported size decides; with it the option wins, so 0.25 s gives 12000
    // frames although 4800 are reported. The gain fixture falls silent with its input, so its
    // automatic tail is just the 100 ms needed to notice that.
    const struct {
        const char* plugin;
        std::vector<std::string> extra;
        const char* reportedTail; // FIXTURE_TAIL_SIZE
        int expectedTail;         // frames; -1: --tail auto
    } cases[] = {
        {FIXTURE_TAIL, {}, "4800", 4800},
        {FIXTURE_TAIL, {}, "1", 0}, // "1" is how many plug-ins say "no tail"
        {FIXTURE_TAIL, {}, "0", 0},
        {FIXTURE_TAIL, {"--tail", "0.25"}, "4800", 12000},
        {FIXTURE_TAIL, {"--tail", "0"}, "4800", 0},
        {FIXTURE_TAIL, {"--tail", "auto"}, "0", -1},
        {FIXTURE_GAIN, {}, "4800", 0},
        {FIXTURE_GAIN, {"--tail", "auto"}, "0", static_cast<int>(0.1 * kRate)},
    };
    for (const auto& c : cases) {
        // At 64-bit precision the doubles of the input reach the output unrounded, which the exact
        // comparison below needs.
        std::vector<std::string> args = {"render", c.plugin, path("in.wav"), path("out.wav"), "--precision", "64"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Setup setup;
        setup.env.emplace_back("FIXTURE_TAIL_SIZE", c.reportedTail);
        const Result r = run(args, setup);
        const std::string what = std::string(c.plugin) + " " + (c.extra.empty() ? "" : c.extra.back());
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const Channels out = readSound(path("out.wav"));
        // The comparison stops at frame 1000 because the tail fixture's echo sets in there; beyond
        // it the output is no longer the plain input.
        ASSERT_EQ(out.size(), 2u);
        // The input part is the same however long the tail.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kFrames && i < 1000; ++i)
                ASSERT_EQ(out[ch][i], in[ch][i]) << what;
        // The size is made signed before the subtraction, so an output shorter than the input
        // shows as a negative tail and not as a huge one.
        const int tail = static_cast<int>(out[0].size()) - kFrames;
        if (c.expectedTail >= 0) {
            EXPECT_EQ(tail, c.expectedTail) << what;
        } else {
            // Ends once 100 ms stayed below -120 dBFS: the last 4800 frames
            // are quiet, the frame before them is not.
            ASSERT_GT(tail, 4800) << what;
            // Checks the stopping point from both sides. If the last 4800 frames are quiet the
            // render did not stop too early, and if the frame before them is not, it did not run
            // on too long.
            const std::size_t n = out[0].size();
            for (std::size_t i = n - 4800; i < n; ++i)
                ASSERT_LT(std::max(std::fabs(out[0][i]), std::fabs(out[1][i])), kQuiet) << what << " at " << i;
            EXPECT_GE(std::max(std::fabs(out[0][n - 4801]), std::fabs(out[1][n - 4801])), kQuiet) << what;
        }
        // The summary mentions a tail only when there is one, so cases without a tail are not
        // searched for it.
        if (tail > 0) {
            EXPECT_NE(r.out.find(" s of it tail,"), std::string::npos) << r.out;
        }
    }
    // The echo really rings on after the input stopped.
    Setup setup;
    setup.env.emplace_back("FIXTURE_TAIL_SIZE", "4800");
    ASSERT_EQ(run({"render", FIXTURE_TAIL, path("in.wav"), path("out.wav")}, setup).status, 0);
    const Channels out = readSound(path("out.wav"));
    // The lengths checked above would also come out right if the host just appended silence, so
    // this looks for actual sound after the input's last frame.
    double tailPeak = 0.0;
    for (std::size_t i = kFrames; i < out[0].size(); ++i)
        tailPeak = std::max(tailPeak, std::fabs(out[0][i]));
    EXPECT_GT(tailPeak, 0.01);

    // Each value fails differently: -1 begins like an option but must still be read as the value,
    // "nan" can pass a number parser, and 3601 is too long. The message has to quote the value as
    // given.
    for (const char* bad : {"-1", "soon", "3601", "nan"}) {
        const Result r = run({"render", FIXTURE_TAIL, path("in.wav"), path("bad.wav"), "--tail", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--tail '" + std::string(bad) + "' is neither 'auto' nor a number"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fileExists(path("bad.wav")));
    }
}

// A render must end even when the plug-in never falls silent or claims an
// endless tail: both stop at 60 s (at 1 kHz, 60000 frames), and say so.
TEST_F(Render, TailsAreCappedAtSixtySeconds)
{
    // Longer than the fixture's 1000-frame echo, so no stretch of it is silent.
    writeSound(path("in.wav"), testSignal(2, 1500, 1000), 1000);
    // In the first case a feedback of 1 keeps the echo from fading, so silence never comes. In the
    // second the plug-in claims 100000 frames, which is 100 s at this rate and thus over the cap.
    const struct {
        std::vector<std::string> extra;
        const char* feedback;
        const char* reported;
        const char* expected;
    } cases[] = {
        {{"--tail", "auto"}, "1", "0", "warning: the tail was still above -120 dBFS after 60 s; cut there"},
        {{}, "0.5", "100000", "reports a tail of 100000 frames; rendering 60 s of it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", FIXTURE_TAIL, path("in.wav"), path("out.wav")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Setup setup;
        setup.env = {{"FIXTURE_TAIL_FEEDBACK", c.feedback}, {"FIXTURE_TAIL_SIZE", c.reported}};
        const Result r = run(args, setup);
        // Reaching the cap is a warning and not a failure, so the status stays 0 and the file is
        // kept.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        SF_INFO info{};
        readSound(path("out.wav"), &info);
        // The input counts in full on top of the cap: 1500 + 60000 = 61500 frames.
        EXPECT_EQ(info.frames, 1500 + 60000) << c.expected;
    }
}

TEST_F(Render, ThirdPartyReverbTailRingsOutWithTailAuto)
{
    const char* reverb = "/usr/lib/vst/MVerb-vst.so";
    if (!fileExists(reverb)) GTEST_SKIP() << "no " << reverb;
    constexpr int kRate = 44100, kFrames = 4410;
    // Float input keeps the output in float, so the fading tail is not lost in integer steps or
    // covered by dither before it is measured.
    writeSound(path("in.wav"), testSignal(2, kFrames, kRate), kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // This render shows that the plug-in reports no tail, so the longer file below is owed to
    // --tail auto.
    const Result plain = run({"render", reverb, path("in.wav"), path("plain.wav")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readSound(path("plain.wav"))[0].size(), static_cast<std::size_t>(kFrames)); // reports no tail
    const Result r = run({"render", reverb, path("in.wav"), path("out.wav"), "--tail", "auto"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Channels out = readSound(path("out.wav"));
    ASSERT_EQ(out.size(), 2u);
    const std::size_t n = out[0].size();
    ASSERT_GT(n, static_cast<std::size_t>(kFrames + kRate / 2)) << "a reverb rings for longer than half a second";
    // Staying under 60 s of tail means that the render ended because of silence and not because of
    // the cap.
    ASSERT_LT(n, static_cast<std::size_t>(kFrames + 60 * kRate));
    double tailPeak = 0.0, endPeak = 0.0;
    for (std::size_t i = kFrames; i < n; ++i)
        tailPeak = std::max(tailPeak, std::fabs(out[0][i]));
    // The last tenth of a second, 4410 frames, is the stretch that must have been quiet for the
    // render to stop.
    for (std::size_t i = n - kRate / 10; i < n; ++i)
        endPeak = std::max({endPeak, std::fabs(out[0][i]), std::fabs(out[1][i])});
    EXPECT_GT(tailPeak, 1e-3);
    EXPECT_LT(endPeak, kQuiet);
}

// ---- non-finite and clipped output ----------------------------------------------

TEST_F(Render, NonFiniteAndClippedSamplesAreCountedAndStrictRefusesThem)
{
    writeSound(path("in.wav"), testSignal(2, 1000, 48000), 48000);
    Channels loud(2, std::vector<double>(600, 0.75));
    // One negative sample among positive ones gives the right channel a value of its own, which
    // the check of the float file at the end looks up.
    loud[1][5] = -0.9;
    writeSound(path("loud.wav"), loud, 48000);
    // Finite in double, beyond the range of float: a 32-bit float file can
    // only hold them as infinities.
    Channels huge(2, std::vector<double>(600, 0.25));
    // The largest float is about 3.4e38, so 1e39 turns into infinity when narrowed. The frames are
    // the ones where the other fixture puts its NaN and infinity, so all cases share the same two
    // lookups.
    huge[0][100] = 1e39;
    huge[1][200] = -1e39;
    writeSound(path("huge.wav"), huge, 48000);
    // Stands at the output path before each run: --strict must leave it as it was, and a normal
    // run must replace it.
    const std::string precious = "an older render that must survive\n";
    const struct {
        std::vector<std::string> args;
        std::string finding, fate; // what the one line says was found, and what became of it
        // Full scale is the largest positive step, one below the power of two: 32767/32768 at 16
        // bits and 8388607/8388608 at 24. The 16-bit case runs with dither on and still expects
        // exact values, so replaced samples must not pick up noise.
        double left100, right200;  // what the file holds there (NaN: NaN)
    } cases[] = {
        {{FIXTURE_NONFINITE, path("in.wav"), path("o.wav")},
         "2 NaN/inf samples (ch1 1, ch2 1; first at frame 100)",
         ", written as they are",
         NAN,
         INFINITY},
        {{FIXTURE_NONFINITE, path("in.wav"), path("o.flac"), "--no-dither"},
         "2 NaN/inf samples (ch1 1, ch2 1; first at frame 100)",
         ", written as 0 (NaN) or full scale (inf)",
         0.0,
         8388607.0 / 8388608.0},
        {{FIXTURE_NONFINITE, path("in.wav"), path("o.wav"), "--bits", "16"},
         "2 NaN/inf samples (ch1 1, ch2 1; first at frame 100)",
         ", written as 0 (NaN) or full scale (inf)",
         0.0,
         32767.0 / 32768.0},
        {{FIXTURE_GAIN, path("huge.wav"), path("o.wav"), "--precision", "64", "--bits", "f32"},
         "2 NaN/inf samples (ch1 1, ch2 1; first at frame 100)",
         ", written as they are",
         INFINITY,
         -INFINITY},
        // Gain=1 doubles: 1.5 on both channels, -1.8 once on the right.
        {{FIXTURE_GAIN, path("loud.wav"), path("o.wav"), "--param", "Gain=1", "--bits", "24"},
         "1200 samples beyond full scale (ch1 600, ch2 600; first at frame 0)",
         ", clipped",
         8388607.0 / 8388608.0,
         8388607.0 / 8388608.0},
    };
    for (const auto& c : cases) {
        // The arguments start with the plug-in, the input and the output, so index 2 is the output
        // path.
        const std::string out = c.args[2];
        for (const bool strict : {false, true}) {
            std::ofstream(out, std::ios::trunc) << precious;
            // Taken after the older file is written, so under --strict the folder must look
            // exactly the same afterwards.
            const auto before = listing();
            std::vector<std::string> args = {"render"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (strict) args.push_back("--strict");
            const Result r = run(args);
            const std::string err = hostErrors(r.err);
            EXPECT_EQ(lineCount(err), 1) << err;
            // The parentheses make the finding common to both modes. Only the second half of the
            // line, what became of the samples, depends on --strict.
            EXPECT_NE(err.find(c.finding + (strict ? "; nothing written (--strict)" : c.fate)), std::string::npos)
                << err;
            // "No Error" is libsndfile's text for a call that succeeded; it would turn up here if
            // a message quoted the library's state when the library had no complaint.
            EXPECT_EQ(err.find("No Error"), std::string::npos) << err;
            if (strict) {
                EXPECT_EQ(r.status, 1) << c.finding;
                EXPECT_EQ(slurp(out), precious);
                EXPECT_EQ(listing(), before) << "a temporary file was left behind";
                continue;
            }
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_EQ(err.rfind("vst2host: warning: the output has ", 0), 0u) << err;
            const Channels got = readSound(out);
            ASSERT_EQ(got.size(), 2u) << out;
            // NaN is unequal to itself, so it needs its own test. Infinities do compare equal and
            // go through the ordinary check.
            if (std::isnan(c.left100)) {
                EXPECT_TRUE(std::isnan(got[0][100]));
            } else {
                EXPECT_EQ(got[0][100], c.left100) << c.finding;
            }
            EXPECT_EQ(got[1][200], c.right200) << c.finding;
        }
    }
    // A float file holds values beyond full scale: nothing to warn about.
    const Result hot = run({"render", FIXTURE_GAIN, path("loud.wav"), path("hot.wav"), "--param", "Gain=1",
                            "--precision", "64", "--strict"});
    EXPECT_EQ(hot.status, 0) << hot.err;
    EXPECT_EQ(hostErrors(hot.err), "");
    // Doubling -0.9 only changes the exponent, so -1.8 can be compared exactly.
    EXPECT_EQ(readSound(path("hot.wav"))[1][5], -1.8);
    // Ogg Vorbis holds no infinity: what narrowing made one is counted too.
    const Result ogg = run({"render", FIXTURE_GAIN, path("huge.wav"), path("o.ogg"), "--precision", "64", "--strict"});
    // At 64-bit precision the samples are still finite when they leave the plug-in, so the count
    // has to include those that become infinite on the way to the encoder.
    EXPECT_EQ(ogg.status, 1) << ogg.err;
    EXPECT_NE(ogg.err.find("2 NaN/inf samples (ch1 1, ch2 1; first at frame 100); nothing written (--strict)"),
              std::string::npos)
        << ogg.err;
}

// ---- sample formats and dither --------------------------------------------------

TEST_F(Render, BitsChooseTheSampleFormatAndMistakesAreUsageErrors)
{
    writeSound(path("in.wav"), testSignal(2, 2000, 44100), 44100);
    // The last two entries have no width and show the default: the 64-bit float input stays as it
    // is in WAV and becomes 24-bit in FLAC.
    const struct {
        const char* name;
        const char* bits;
        int subtype;
    } good[] = {{"a.wav", "16", SF_FORMAT_PCM_16},  {"b.wav", "24", SF_FORMAT_PCM_24},
                {"c.wav", "32", SF_FORMAT_PCM_32},  {"d.wav", "f32", SF_FORMAT_FLOAT},
                {"e.wav", "f64", SF_FORMAT_DOUBLE}, {"f.aiff", "16", SF_FORMAT_PCM_16},
                {"g.aif", "f64", SF_FORMAT_DOUBLE}, {"h.flac", "16", SF_FORMAT_PCM_16},
                {"i.flac", "", SF_FORMAT_PCM_24},   {"j.wav", "", SF_FORMAT_DOUBLE}};
    for (const auto& c : good) {
        std::vector<std::string> args = {"render", FIXTURE_GAIN, path("in.wav"), path(c.name)};
        // With no width the option is left out altogether, so the host makes its own choice.
        if (*c.bits) args.insert(args.end(), {"--bits", c.bits});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        SF_INFO info{};
        readSound(path(c.name), &info);
        // The mask removes the container and byte order from the format, leaving the sample type
        // to compare.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << c.name << " --bits " << c.bits;
    }
    // The first two ask for widths that FLAC cannot store here, the third for a width where the
    // format has none, and the last for one that no container offers.
    const struct {
        const char* name;
        const char* bits;
        const char* expected;
    } bad[] = {{"x.flac", "32", "--bits 32 does not fit FLAC"},
               {"x.flac", "f32", "--bits f32 does not fit FLAC"},
               {"x.ogg", "16", "--bits 16 does not apply to Ogg Vorbis"},
               {"x.wav", "12", "--bits"}};
    for (const auto& c : bad) {
        const Result r = run({"render", FIXTURE_GAIN, path("in.wav"), path(c.name), "--bits", c.bits});
        EXPECT_EQ(r.status, 2) << c.name << " " << c.bits;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // Counts lines in the whole of standard error, unfiltered, so even a line printed by the
        // plug-in would make this fail.
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_FALSE(fileExists(path(c.name)));
    }
}

// Without --bits the output keeps the input's samples, as sox does: a
// 16-bit file gives a (dithered) 16-bit file, a float file a float file;
// where the container cannot hold them, its nearest (FLAC: 24-bit), and
// for inputs that store no width (Ogg Vorbis), 32-bit float.
TEST_F(Render, WithoutBitsTheOutputKeepsTheInputsSampleFormat)
{
    // Input and output containers differ in several cases, so it is the sample type that has to
    // carry over, not the file type. The 8-bit input is the one PCM case that comes out wider, at
    // 16 bits.
    const struct {
        int inFormat;
        const char* outName;
        int subtype;
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "b.wav", SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_32, "c.aiff", SF_FORMAT_PCM_32},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "d.wav", SF_FORMAT_FLOAT},
        {SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, "e.wav", SF_FORMAT_DOUBLE},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "f.flac", SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "g.flac", SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "h.wav", SF_FORMAT_PCM_16},
        {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "i.wav", SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        // Inputs other than Ogg get a name ending in .snd, which says nothing about their real
        // format, so the host has to read it from the content.
        const std::string in = path(std::string("in-") + c.outName +
                                    ((c.inFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? ".ogg" : ".snd"));
        writeSound(in, testSignal(2, 2000, 44100), 44100, c.inFormat);
        // The width used for processing must not leak into the file: both runs expect the same
        // sample type.
        for (const char* precision : {"32", "64"}) {
            const Result r = run({"render", FIXTURE_GAIN, in, path(c.outName), "--precision", precision});
            ASSERT_EQ(r.status, 0) << c.outName << ": " << r.err;
            SF_INFO info{};
            readSound(path(c.outName), &info);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << c.outName << " --precision " << precision;
        }
    }
}

// Float WAVs carry the format chunk's extension size, so sox (and every
// strict reader) takes them without a warning; the samples are untouched.
TEST_F(Render, FloatWavsAreReadBySoxWithoutAWarning)
{
    // The shell returns a nonzero status when the command is not found, and the test is then
    // skipped.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const Channels in = testSignal(2, 2000, 44100);
    writeSound(path("in.wav"), in, 44100);
    for (const char* bits : {"f32", "f64", "16", "24"}) {
        // Writing to a file and writing to standard output are both tried, because a header that
        // is right in one could still be wrong in the other.
        for (const char* out : {"out.wav", "-"}) {
            const std::string name = std::string(out) == "-" ? path("piped.wav") : path(out);
            Result r;
            if (std::string(out) == "-") {
                r = run({"render", FIXTURE_GAIN, path("in.wav"), "-", "--bits", bits});
                // The captured bytes are saved unchanged, and the temporary stream is closed
                // before sox opens the file.
                std::ofstream(name, std::ios::binary) << r.out;
            } else {
                r = run({"render", FIXTURE_GAIN, path("in.wav"), name, "--bits", bits});
            }
            ASSERT_EQ(r.status, 0) << bits << ": " << r.err;
            // sox reads all samples to compute its statistics and, with -n, writes no audio. It
            // reports on standard error, where a warning would also appear.
            const Result sox = runProgram("sox", {name, "-n", "stat"}, path("sox"));
            EXPECT_EQ(sox.status, 0) << bits << ": " << sox.err;
            // sox can warn about a header and still exit with 0, so the status alone proves too
            // little.
            EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << bits << " " << out << ": " << sox.err;
            const Channels back = readSound(name);
            ASSERT_EQ(back.size(), 2u);
            // Only the float formats are compared, since the integer ones are rounded and the
            // 16-bit one dithered as well.
            if (bits[0] == 'f') {
                // Even f64 expects the value rounded to float: without --precision 64 the samples
                // pass through the plug-in as 32-bit floats. The last frame is checked, so a file
                // cut short at the end would show as well.
                EXPECT_EQ(back[1][1999], static_cast<double>(static_cast<float>(in[1][1999]))) << bits << " " << out;
            }
        }
    }
}

TEST_F(Render, SixteenBitDitherIsTriangularWithinOneAndAHalfStepsAndRepeatable)
{
    constexpr int kFrames = 20000;
    const Channels in = testSignal(2, kFrames, 48000);
    writeSound(path("in.wav"), in, 48000);
    // Two identical renders, made by separate processes, so equal files mean that the noise does
    // not depend on the time or the run.
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_EQ(run({"render", FIXTURE_GAIN, path("in.wav"), path(name), "--bits", "16", "--precision", "64"}).status,
                  0);
    ASSERT_EQ(run({"render", FIXTURE_GAIN, path("in.wav"), path("plain.wav"), "--bits", "16", "--precision", "64",
                   "--no-dither"})
                  .status,
              0);
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav"))) << "the dither must come from a fixed seed";
    const Channels dithered = readSound(path("a.wav")), plain = readSound(path("plain.wav"));
    ASSERT_EQ(dithered.size(), 2u);
    int differ = 0;
    double sum = 0.0, worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kFrames; ++i) {
            // The sample in 16-bit steps before rounding. For 0.3 that is 9830.4: plain rounding
            // gives 9830, and a dithered value may be 9829, 9830 or 9831.
            const double exact = in[c][i] * 32768.0;
            // Without dither: round to nearest, exactly.
            ASSERT_EQ(plain[c][i] * 32768.0, std::floor(exact + 0.5)) << c << " " << i;
            const double error = dithered[c][i] * 32768.0 - exact;
            worst = std::max(worst, std::fabs(error));
            sum += error;
            differ += dithered[c][i] != plain[c][i];
        }
    // Triangular noise moves a value by up to one step and rounding by up to half a step more, so
    // no error may exceed 1.5.
    EXPECT_LE(worst, 1.5);
    // At least 5000 of the 40000 samples must differ from plain rounding, which rules out a run
    // that ignored the dither.
    EXPECT_GT(differ, kFrames / 4) << "no dither was added";
    // Averaged over both channels, the error must stay under a twentieth of a step, or the noise
    // would add a constant offset.
    EXPECT_LT(std::fabs(sum / (2 * kFrames)), 0.05) << "the dither is biased";
    // The two channels get independent noise.
    int sameNoise = 0;
    // After rounding, the noise is a whole number of steps, so two independent channels agree
    // often by chance. The limit is therefore three quarters of the frames, 15000, and not
    // something close to zero.
    for (int i = 0; i < kFrames; ++i)
        sameNoise += (dithered[0][i] - plain[0][i]) == (dithered[1][i] - plain[1][i]);
    EXPECT_LT(sameNoise, kFrames * 3 / 4);
}

// ---- channels ------------------------------------------------------------------

TEST_F(Render, ChannelMappingAndTheChannelsOverride)
{
    // One, two and three channels cover the cases where the file has fewer, as many or more
    // channels than the plug-in takes.
    const Channels stereo = testSignal(2, 1500, 44100), mono = testSignal(1, 1500, 44100),
                   three = testSignal(3, 1500, 44100);
    writeSound(path("stereo.wav"), stereo, 44100);
    writeSound(path("mono.wav"), mono, 44100);
    writeSound(path("three.wav"), three, 44100);
    // The fixtures at their default settings pass samples through exactly.
    const struct {
        const char* plugin;
        const char* input;
        std::vector<std::string> extra;
        // The mapping copies and drops channels but does not mix: asking for two from a mono
        // render repeats its channel, and asking for one from a stereo render keeps the left.
        std::vector<std::vector<double>> expected;
        const char* note;
    } cases[] = {
        {FIXTURE_MONO, "stereo.wav", {}, {stereo[0], stereo[1]}, "one instance for each of the 2 channels"},
        {FIXTURE_MONO, "three.wav", {}, {three[0], three[1], three[2]}, "one instance for each of the 3 channels"},
        {FIXTURE_MONO, "mono.wav", {}, {mono[0]}, ""},
        {FIXTURE_MONO, "mono.wav", {"--channels", "2"}, {mono[0], mono[0]}, ""},
        {FIXTURE_MONO, "stereo.wav", {"--channels", "1"}, {stereo[0]}, "one instance"},
        {FIXTURE_GAIN, "mono.wav", {}, {mono[0], mono[0]}, "is mono: feeding it to both inputs"},
        {FIXTURE_GAIN, "stereo.wav", {"--channels", "1"}, {stereo[0]}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", c.plugin, path(c.input), path("out.wav"), "--precision", "64"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        const std::string what = std::string(c.plugin) + " " + c.input;
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        // The note is looked for among the host's messages, so a mapping the user may not expect
        // is also announced.
        EXPECT_NE(hostErrors(r.err).find(c.note), std::string::npos) << what << ": " << r.err;
        const Channels out = readSound(path("out.wav"));
        ASSERT_EQ(out.size(), c.expected.size()) << what;
        for (std::size_t ch = 0; ch < out.size(); ++ch)
            EXPECT_EQ(out[ch], c.expected[ch]) << what << " channel " << ch;
    }
    // The mono fixture runs twice for a stereo file and so offers two outputs; asking for four
    // fails just as three do with the stereo fixture.
    const struct {
        const char* plugin;
        const char* input;
        std::vector<std::string> extra;
        std::string expected;
    } bad[] = {
        {FIXTURE_GAIN,
         "three.wav",
         {},
         "'" + path("three.wav") + "' has 3 channels but '" FIXTURE_GAIN "' takes 2 inputs"},
        {FIXTURE_GAIN,
         "stereo.wav",
         {"--channels", "3"},
         "--channels 3: '" FIXTURE_GAIN "' gives only 2 output channels"},
        {FIXTURE_MONO, "stereo.wav", {"--channels", "4"}, "gives only 2 output channels"},
    };
    for (const auto& c : bad) {
        std::vector<std::string> args = {"render", c.plugin, path(c.input), path("bad.wav")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        const std::string err = hostErrors(r.err);
        // The status is 1 and not 2 because the command line is well formed: the mismatch shows
        // only once the file and the plug-in are known.
        EXPECT_EQ(r.status, 1) << c.expected;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_FALSE(fileExists(path("bad.wav")));
    }
}

// One instance per channel: each channel comes out exactly as that channel
// rendered alone through its own fresh instance.
TEST_F(Render, ThirdPartyMonoPluginRunsOneInstancePerChannel)
{
    const char* plugin = "/usr/lib/vst/ZamTube-vst.so";
    if (!fileExists(plugin)) GTEST_SKIP() << "no " << plugin;
    const Channels stereo = testSignal(2, 9000, 48000);
    // Float files keep the outputs free of dither, whose independent noise per channel would make
    // the comparison with the separate renders fail.
    writeSound(path("stereo.wav"), stereo, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeSound(path("left.wav"), {stereo[0]}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeSound(path("right.wav"), {stereo[1]}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* name : {"stereo", "left", "right"}) {
        const Result r =
            run({"render", plugin, path(std::string(name) + ".wav"), path(std::string(name) + "-out.wav")});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    }
    const Channels both = readSound(path("stereo-out.wav"));
    ASSERT_EQ(both.size(), 2u);
    // Exact equality over all frames: if the two channels shared an instance, the state left by
    // one would show in the other.
    EXPECT_EQ(both[0], readSound(path("left-out.wav"))[0]);
    EXPECT_EQ(both[1], readSound(path("right-out.wav"))[0]);
    // Guards the comparison above, which a plug-in that passes its input through would also
    // satisfy.
    EXPECT_NE(both[0], stereo[0]) << "the plug-in did nothing";
}

// ---- automation ------------------------------------------------------------------

TEST_F(Render, AutomationMovesAParameterLinearlyAtBlockStarts)
{
    // At 1 kHz a frame lasts a millisecond, so block starts fall on simple times. The constant
    // input makes each output sample a direct reading of the gain.
    constexpr int kRate = 1000, kFrames = 2000;
    const Channels in(2, std::vector<double>(kFrames, 0.25));
    writeSound(path("in.wav"), in, kRate);
    const struct {
        std::string text;
        int block;
        // Gives the expected value by formula. In the second case the value holds at 0.2 before
        // the first point and at 0.8 after the last, and the name is written in lower case to show
        // that case does not matter.
        double (*gainAt)(double seconds); // the normalized Gain at a block start
    } cases[] = {
        {"Gain=0:0,1:1", 100, [](double t) { return std::min(t, 1.0); }},
        {"gain=0.5:0.2,1.5:0.8", 250,
         [](double t) { return t < 0.5   ? 0.2
                               : t > 1.5 ? 0.8
                                         : 0.2 + (0.8 - 0.2) * ((t - 0.5) / (1.5 - 0.5)); }},
        {"0=0:0.5,1:0.5,1:1", 7, [](double t) { return t < 1.0 ? 0.5 : 1.0; }}, // a jump at one second
    };
    for (const auto& c : cases) {
        // The block size is part of each case, because the parameter moves only at block starts
        // and the expected steps follow from it.
        const Result r = run({"render", FIXTURE_GAIN, path("in.wav"), path("out.wav"), "--precision", "64", "--block",
                              std::to_string(c.block), "--automate", c.text});
        ASSERT_EQ(r.status, 0) << c.text << ": " << r.err;
        const Channels out = readSound(path("out.wav"));
        ASSERT_EQ(out[0].size(), static_cast<std::size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            // The integer division rounds down to the block's first frame. With blocks of 100,
            // frame 250 uses the gain of frame 200: 0.2, so the output is 0.1. With blocks of 7,
            // the jump at one second is heard from frame 1001, since the block before starts at
            // 994.
            const int blockStart = i / c.block * c.block;
            // A VST parameter is a float, so the expected value is rounded the same way before the
            // exact comparison; 0.2 has no exact float.
            const float gain = static_cast<float>(c.gainAt(static_cast<double>(blockStart) / kRate));
            ASSERT_EQ(out[1][i], 0.25 * (static_cast<double>(gain) * 2.0)) << c.text << " frame " << i;
        }
    }
    // Covers the syntax, the order of times, both ranges and the name. In the second entry the
    // first point is valid, so the message has to pick out the faulty one.
    const struct {
        std::string text;
        int status;
        std::string expected;
    } bad[] = {
        {"Gain=0.5", 2, "--automate Gain: '0.5' is not SECONDS:VALUE"},
        {"Gain=0:0.5,x:1", 2, "'x:1' is not SECONDS:VALUE"},
        {"Gain", 2, "is not NAME=SECONDS:VALUE"},
        {"Gain=1:0.5,0:0.2", 2, "the times must not go backwards ('0:0.2')"},
        {"Gain=0:1.5", 2, "1.5 is outside the normalized range 0..1"},
        {"Gain=-1:0.5", 2, "time -1 is negative"},
        {"Nope=0:0.5", 2, "unknown parameter 'Nope'"},
    };
    for (const auto& c : bad) {
        const Result r = run({"render", FIXTURE_GAIN, path("in.wav"), path("bad.wav"), "--automate", c.text});
        const std::string err = hostErrors(r.err);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        // A mistake gets one line even when the list holds other points, and nothing is rendered.
        EXPECT_EQ(lineCount(err), 1) << err;
        EXPECT_FALSE(fileExists(path("bad.wav")));
    }
}

// ---- the command line --------------------------------------------------------------

TEST_F(Render, CommandLineMistakesAreUsageErrorsAndHelpShowsEveryDefault)
{
    writeSound(path("in.wav"), testSignal(2, 100, 44100), 44100);
    // An existing directory given where an output file is expected, as one case below needs.
    fs::create_directory(path("folder"));
    // A wrong combination of arguments gives 2. Where the arguments are fine in themselves but the
    // file system says no, as with a directory in place of a file or the reverse, the status is 1.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string expected;
    } cases[] = {
        {{FIXTURE_GAIN, path("in.wav")},
         2,
         "render needs an output file after the input; usage: vst2host render PLUGIN IN OUT (or PLUGIN IN... --out-dir "
         "DIR)"},
        {{FIXTURE_GAIN, path("in.wav"), path("a.wav"), path("b.wav")},
         2,
         "not expected: " + path("b.wav") + " (to render several files, give --out-dir DIR)"},
        {{FIXTURE_GAIN, path("in.wav"), path("folder")},
         1,
         "cannot write '" + path("folder") + "': is a directory (to render into a directory, use --out-dir)"},
        {{FIXTURE_GAIN, "-", path("a.wav"), "--out-dir", path("o")}, 2, "standard input ('-') cannot be one of"},
        {{FIXTURE_GAIN, path("in.wav"), "--out-dir", path("in.wav")}, 1, "is not a directory"},
        {{FIXTURE_GAIN, path("in.wav"), path("a.wav"), "-j", "2"}, 2, "--jobs requires --out-dir"},
        {{FIXTURE_GAIN, path("in.wav"), "--out-dir", path("o"), "--save-state", path("s")},
         2,
         "--save-state cannot be used with --out-dir"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.expected;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(hostErrors(r.err)), 1) << r.err;
    }
    const Result help = run({"render", "--help"});
    ASSERT_EQ(help.status, 0);
    // Reads the help text as a user would see it, so an option added later without a default fails
    // here and this test needs no list of names.
    std::istringstream in(help.out);
    // pending holds the option line whose default has not been seen yet; it is empty while nothing
    // is owed.
    std::string line, pending;
    int options = 0;
    while (std::getline(in, line)) {
        // An option's line, or its description on the next line.
        if (line.rfind("  -", 0) == 0 && line.find("--help") == std::string::npos) {
            // A new option starts while the last one still waits for its default, so that one had
            // none.
            if (!pending.empty()) ADD_FAILURE() << "no default shown: " << pending;
            pending = line;
            ++options;
        }
        // Runs after the line has been stored, so a default on the option's own line settles it at
        // once, and one on a later line does so when it is reached.
        if (!pending.empty() && line.find("(default: ") != std::string::npos) pending.clear();
    }
    // The loop notices a missing default only when the next option begins, so the last option has
    // to be checked here.
    EXPECT_EQ(pending, "");
    // Without a lower bound, a change in the help's layout could leave no line recognized as an
    // option, and the loop would pass without checking anything.
    EXPECT_GE(options, 16);
}

} // namespace
