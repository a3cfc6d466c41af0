// (Longer than most files: many short cases, each of one hostile behaviour,
// over one fixture.)
//
// vst2host render against what a hostile or broken world does to it: file
// names that lead to one file, plug-ins that change their channels, print
// over everything, call exit() or put out only NaN, inputs shorter than their
// headers, signals of every kind, killed runs, file size limits, closed
// standard streams, pipes and devices where a file belongs, and the longest
// file names a file system takes. Each case runs the real binary on real
// files and checks what the user is left with: the right file or none, and
// one line that says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../host_test_support.h"

namespace {

using namespace hosttest;

// How the child is started, beyond what the shared runner offers.
struct Start {
    // Set in the child after fork, so one case's variables do not reach the test process or the
    // next case.
    std::vector<std::pair<std::string, std::string>> env;
    // The capture files are then not created, so out and err of the Result come back empty and a
    // test can judge such a run by its status and its files alone.
    bool closeStdio = false;  // descriptors 0, 1 and 2 closed, as `<&- >&- 2>&-`
    // A negative value sets no limit; 0 would be a real limit of no bytes.
    long fileSizeLimit = -1;  // bytes (ulimit -f)
    // An ignored signal stays ignored across execv, while a handler would be reset to the default
    // action. That is why this can be arranged before the program starts.
    std::vector<int> ignored; // signals ignored from the start (nohup)
};

class Hostile : public Vst2Host {
protected:
    // Runs vst2host in the test directory. A child that hangs is ended by
    // the alarm after 30 s, so a regression fails instead of stalling.
    Result start(const std::vector<std::string>& args, const Start& how = {}) const
    {
        // Both capture files lie beside the scratch directory, not in it, so listing() shows just
        // what the test and vst2host left there.
        const std::string outPath = dir_ + ".stdout", errPath = dir_ + ".stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            // Closing is not the same as redirecting to /dev/null: the next files opened take the
            // lowest free descriptors, so an output file may become descriptor 1 or 2 and receive
            // whatever is printed there.
            if (how.closeStdio) {
                ::close(0);
                ::close(1);
                ::close(2);
            } else if (!freopen("/dev/null", "r", stdin) || !freopen(outPath.c_str(), "w", stdout) ||
                       !freopen(errPath.c_str(), "w", stderr)) {
                _exit(126);
            }
            // The last argument replaces an inherited value. An empty value leaves the variable
            // set but empty, which is not the same as absent.
            for (const auto& [name, value] : how.env)
                setenv(name.c_str(), value.c_str(), 1);
            if (how.fileSizeLimit >= 0) {
                // The soft and hard limits are equal, so an unprivileged child cannot raise the
                // limit again. It is inherited through execv and counts for the captured streams
                // as well.
                const rlimit limit{static_cast<rlim_t>(how.fileSizeLimit), static_cast<rlim_t>(how.fileSizeLimit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (int sig : how.ignored)
                signal(sig, SIG_IGN);
            // A pending alarm survives execv and so times vst2host itself. A hang then shows as
            // 128 + SIGALRM, which is 142 on Linux.
            alarm(30);
            std::vector<char*> argv = {const_cast<char*>(VST2HOST_EXE)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // Unlike the execvp of runProgram, this does no PATH lookup. A relative VST2HOST_EXE
            // would be resolved after the chdir, against the scratch directory.
            execv(VST2HOST_EXE, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is folded into the exit code as a shell does it: SIGTERM, 15, becomes
        // 143. An exit code of 1 or 3 therefore means that the program ended by itself.
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(outPath), slurp(errPath)};
        unlink(outPath.c_str());
        unlink(errPath.c_str());
        // Plug-in lines are dropped so that tests can count lines and compare the whole text. The
        // filter ends each kept line with a newline, so a missing final newline does not show; out
        // is left unfiltered.
        r.err = hostErrors(r.err);
        return r;
    }

    // The defaults give 0.1 s of stereo, stored as doubles. With --block 64 that is 4800 / 64 = 75
    // blocks, enough for a plug-in to misbehave in the middle of a render.
    void writeInput(const std::string& name, int frames = 4800, int rate = 48000)
    {
        writeSound(path(name), testSignal(2, frames, rate), rate);
    }
};

// An empty part is found in any text, so a case that expects silence has to compare with ""
// instead.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- names that lead to one file -------------------------------------------------

TEST_F(Hostile, TwoFilesOfARenderThatAreOneFileAreRefusedBeforeAnythingIsWritten)
{
    writeInput("in.wav");
    fs::create_directory(path("sub"));
    std::ofstream(path("kept.wav")) << "an older render\n";
    // A hard link gives one file two unrelated names. No tidying of the path text can show that
    // they are the same; the file's identity has to be compared.
    ASSERT_EQ(link(path("kept.wav").c_str(), path("kept-link.wav").c_str()), 0);
    // Makes a genuine state file for the --state case below. The audio is a by-product and is
    // removed, so that out.wav and the other outputs start out absent. This uses run(), hence the
    // full paths.
    ASSERT_EQ(run({"render", FIXTURE_GAIN, path("in.wav"), path("o.wav"), "--save-state", path("s.bin")}).status, 0);
    fs::remove(path("o.wav"));
    const std::string kTwoOutputs = "are the same file, and only one could be kept";
    const std::string kOverwrite = "is the same file as";
    // The out.wav and p.fxp cases name files that do not exist yet, so they must be matched by
    // where the names lead, through "./", "sub/.." or an absolute path. The --preset case also
    // shows that the clash is reported before the missing preset is.
    const struct {
        std::vector<std::string> extra; // after PLUGIN
        std::string expected;
    } cases[] = {
        {{"in.wav", "out.wav", "--save-state", "out.wav"},
         "the output 'out.wav' and --save-state 'out.wav' " + kTwoOutputs},
        {{"in.wav", "out.wav", "--save-state", "./out.wav"}, "--save-state './out.wav' " + kTwoOutputs},
        {{"in.wav", "out.wav", "--save-state", "sub/../out.wav"}, kTwoOutputs},
        {{"in.wav", "./sub/../out.wav", "--save-state", path("out.wav")}, kTwoOutputs},
        {{"in.wav", "kept.wav", "--save-state", "kept-link.wav"}, kTwoOutputs},
        {{"in.wav", "out.wav", "--save-state", "p.fxp", "--save-preset", "./p.fxp"}, kTwoOutputs},
        {{"in.wav", "out.wav", "--save-state", "in.wav"},
         "refusing to overwrite the input: --save-state 'in.wav' " + kOverwrite},
        {{"in.wav", "out.wav", "--preset", "p.fxp", "--save-preset", "sub/../p.fxp"}, "refusing to overwrite --preset"},
        {{"in.wav", "out.wav", "--state", "s.bin", "--save-state", "./s.bin"}, "refusing to overwrite --state"},
        {{"in.wav", "./in.wav"}, kOverwrite},
        // Batch: an input inside the output directory, --state among the outputs.
        {{"in.wav", "--out-dir", "."}, "refusing to overwrite the input: the output './in.wav' " + kOverwrite},
        {{"sub/../in.wav", "--out-dir", ".", "--state", "in.wav"}, kOverwrite},
    };
    for (const auto& c : cases) {
        // Taken anew for each case: a refusal has to leave the same set of names, so even a stray
        // temporary file fails it. The contents of kept.wav and s.bin are compared separately,
        // since a listing would not show an overwrite.
        const auto before = listing();
        const std::string stateBefore = slurp(path("s.bin"));
        std::vector<std::string> args = {"render", FIXTURE_GAIN};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = start(args);
        const std::string what = c.extra[1] + " " + c.extra.back();
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.expected)) << what << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(listing(), before) << what;
        EXPECT_EQ(slurp(path("kept.wav")), "an older render\n") << what;
        EXPECT_EQ(slurp(path("s.bin")), stateBefore) << what;
    }
    // Names that only look alike are fine.
    const Result r = start({"render", FIXTURE_GAIN, "in.wav", "out.wav", "--save-state", "sub/out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(path("out.wav")).size(), 2u);
    // The state of this fixture is 16 bytes, so the size tells that state, not audio, went to the
    // second out.wav.
    EXPECT_EQ(fs::file_size(path("sub/out.wav")), 16u);
}

// ---- a plug-in that changes its channels ------------------------------------------

TEST_F(Hostile, ChannelCountsAreTakenAfterResumeAndAChangeWhileRunningIsRefused)
{
    constexpr int kFrames = 3000;
    const Channels in = testSignal(2, kFrames, 48000);
    writeSound(path("in.wav"), in, 48000);
    // Empty strings leave a setting unused. The first three rows change the counts at resume and
    // are rendered; the last two change them during processing and are refused, the fifth after a
    // resume that had already changed the outputs to 1.
    const struct {
        const char* inputs;
        const char* outputs;
        const char* shiftBlock; // process calls before the outputs change to 8; "" never
        int channels;           // of the output file; 0: refused
        bool perChannel;        // one instance for each file channel
    } cases[] = {
        {"", "1", "", 1, false}, {"", "8", "", 8, false},  {"1", "1", "", 2, true},
        {"", "", "2", 0, false}, {"", "1", "3", 0, false},
    };
    for (const auto& c : cases) {
        Start how;
        how.env = {{"FIXTURE_RESUME_INPUTS", c.inputs},
                   {"FIXTURE_RESUME_OUTPUTS", c.outputs},
                   {"FIXTURE_SHIFT_BLOCK", c.shiftBlock},
                   {"FIXTURE_SHIFT_OUTPUTS", "8"}};
        const auto before = listing();
        const Result r = start({"render", FIXTURE_CHANNEL_SHIFT, "in.wav", "out.wav", "--precision", "64"}, how);
        const std::string what = std::string("resume ") + c.inputs + "/" + c.outputs + " shift " + c.shiftBlock;
        // By the time of the change some audio has been processed, so the unchanged listing also
        // shows that the partial output was taken away.
        if (c.channels == 0) {
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            EXPECT_TRUE(has(r.err, "changed its channels while rendering, at frame")) << r.err;
            EXPECT_TRUE(has(r.err, "to 2 in / 8 out")) << r.err;
            EXPECT_EQ(listing(), before) << what;
            continue;
        }
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        if (!c.perChannel) {
            EXPECT_TRUE(has(r.err, "changed its channels when resumed, from 2 in / 2 out")) << r.err;
        }
        const Channels out = readSound(path("out.wav"));
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.channels)) << what;
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(out[ch].size(), static_cast<std::size_t>(kFrames)) << what;
            // The fixture puts input ch % 2, divided by ch + 1, on output ch: output 5 is input 1
            // divided by 6. With an instance for each file channel, each one sees its channel as
            // its first, so nothing is divided.
            const int divisor = c.perChannel ? 1 : ch + 1;
            // The samples are compared exactly, not within a tolerance. The input is stored as
            // doubles and processed with --precision 64, so a rounding to float anywhere on the
            // way would fail here.
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(out[ch][i], in[ch % 2][i] / divisor) << what << " ch " << ch << " frame " << i;
        }
        // Keeps the next case's listing free of this one's output.
        fs::remove(path("out.wav"));
    }
}

// bench sizes its buffers before resume and analyze after it: a plug-in that
// changes its outputs past them is refused instead of written past.
TEST_F(Hostile, BenchAndAnalyzeRefuseAPluginWhoseOutputsOutgrowTheirBuffers)
{
    const struct {
        std::vector<std::string> args;
        const char* shiftBlock;
        std::string expected;
    } cases[] = {
        {{"bench", FIXTURE_CHANNEL_SHIFT, "--seconds", "0.1"},
         "",
         "changed its outputs from 2 to 8 after it was set up"},
        {{"analyze", FIXTURE_CHANNEL_SHIFT, "--out", "a.png"},
         "5",
         "changed its channels while running, to 2 in / 8 out"},
    };
    for (const auto& c : cases) {
        Start how;
        // One field picks the moment of the change. An empty shiftBlock asks for 8 outputs at
        // resume, which is the bench case; "5" leaves resume alone and lets the outputs change
        // during processing, which is the analyze case.
        how.env = {{"FIXTURE_RESUME_OUTPUTS", c.shiftBlock[0] == '\0' ? "8" : ""},
                   {"FIXTURE_SHIFT_BLOCK", c.shiftBlock},
                   {"FIXTURE_SHIFT_OUTPUTS", "8"}};
        const Result r = start(c.args, how);
        EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.expected)) << r.err;
        EXPECT_FALSE(fileExists(path("a.png")));
    }
}

// ---- inputs shorter than their headers ------------------------------------------------

TEST_F(Hostile, AnInputShorterThanItsHeaderSaysIsReportedWithBothCounts)
{
    constexpr int kFrames = 48000;
    writeSound(path("full.wav"), testSignal(2, kFrames, 48000), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeSound(path("full.aiff"), testSignal(2, kFrames, 48000), 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    writeSound(path("full.flac"), testSignal(2, kFrames, 48000), 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string wav = slurp(path("full.wav")), aiff = slurp(path("full.aiff")), flac = slurp(path("full.flac"));
    // The cuts keep the header and a little audio. The WAV has 4 bytes a frame, so 1000 bytes hold
    // fewer than 250 frames; the AIFF has 6, so 3000 bytes hold fewer than 500. Both headers still
    // declare 48000.
    std::ofstream(path("cut.wav"), std::ios::binary) << wav.substr(0, 1000);
    std::ofstream(path("cut.aiff"), std::ios::binary) << aiff.substr(0, 3000);
    std::ofstream(path("cut.flac"), std::ios::binary) << flac.substr(0, flac.size() / 3);
    std::string flipped = flac;
    // Flips one bit in 20 bytes, 997 apart, from the middle on. The length stays the same, so this
    // file is damaged, not short. The last byte lies 18943 past the middle, so the FLAC must be
    // longer than about twice that; a shorter test signal would index past its end.
    for (std::size_t k = 0; k < 20; ++k)
        flipped[flipped.size() / 2 + k * 997] = static_cast<char>(flipped[flipped.size() / 2 + k * 997] ^ 0x10);
    std::ofstream(path("flipped.flac"), std::ios::binary) << flipped;
    // Asks libsndfile how many frames the cut file holds, so the expected text does not depend on
    // the size of the header it wrote. A file that cannot be opened would give "0".
    const auto framesIn = [&](const std::string& name) {
        SF_INFO info{};
        readSound(path(name), &info);
        return std::to_string(info.frames);
    };
    const struct {
        std::string input;
        bool strict;
        int status;
        std::string expected;
    } cases[] = {
        {"cut.wav", false, 0,
         "warning: 'cut.wav' is shorter than its header says: 48000 frames declared, " + framesIn("cut.wav") +
             " read; rendered what it holds"},
        {"cut.aiff", false, 0,
         "'cut.aiff' is shorter than its header says: 48000 frames declared, " + framesIn("cut.aiff") + " read"},
        {"cut.wav", true, 1, "48000 frames declared, " + framesIn("cut.wav") + " read; nothing written (--strict)"},
        // A decoder that loses its way is an error whatever --strict says.
        {"cut.flac", false, 1, "cannot read 'cut.flac' after frame "},
        {"flipped.flac", false, 1, "cannot read 'flipped.flac' after frame "},
        {"full.wav", true, 0, ""},
    };
    for (const auto& c : cases) {
        const auto before = listing();
        std::vector<std::string> args = {"render", FIXTURE_GAIN, c.input, "out.wav"};
        if (c.strict) args.push_back("--strict");
        const Result r = start(args);
        EXPECT_EQ(r.status, c.status) << c.input << ": " << r.err;
        if (c.expected.empty()) {
            EXPECT_EQ(r.err, "") << c.input;
        } else {
            EXPECT_TRUE(has(r.err, c.expected)) << c.input << ": " << r.err;
        }
        // The FLAC header carries the total frame count, so the message can name 48000 even when
        // two thirds of the file are gone.
        if (c.input.find(".flac") != std::string::npos) {
            EXPECT_TRUE(has(r.err, " of 48000: ")) << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(listing(), before) << c.input;
        }
        // Removing a file that is not there is no error, so refused cases can come through here
        // too.
        fs::remove(path("out.wav"));
    }
}

// ---- signals and killed runs ---------------------------------------------------------

TEST_F(Hostile, EveryFatalSignalTakesTheTemporaryFileWithIt)
{
    writeInput("in.wav");
    // SIGRTMIN is found at run time in glibc, so this table cannot be constexpr. SIGTRAP and
    // SIGSYS stand apart: they count as a crash of the plug-in and end in exit code 3, while the
    // other fatal ones must still be seen by the parent as death by that very signal.
    const struct {
        int sig;
        int status;   // expected exit status
        bool ignored; // ignored from the start, as under nohup: the render goes on
    } cases[] = {
        {SIGTERM, 128 + SIGTERM, false},
        {SIGINT, 128 + SIGINT, false},
        {SIGHUP, 128 + SIGHUP, false},
        {SIGQUIT, 128 + SIGQUIT, false},
        {SIGUSR1, 128 + SIGUSR1, false},
        {SIGUSR2, 128 + SIGUSR2, false},
        {SIGXCPU, 128 + SIGXCPU, false},
        {SIGALRM, 128 + SIGALRM, false},
        {SIGVTALRM, 128 + SIGVTALRM, false},
        {SIGPROF, 128 + SIGPROF, false},
        {SIGPIPE, 128 + SIGPIPE, false},
        {SIGPWR, 128 + SIGPWR, false},
        {SIGRTMIN + 2, 128 + SIGRTMIN + 2, false},
        {SIGTRAP, 3, false},
        {SIGSYS, 3, false},
        {SIGHUP, 0, true},
    };
    for (const auto& c : cases) {
        Start how;
        how.env = {{"FIXTURE_SIGNAL", std::to_string(c.sig)}};
        if (c.ignored) how.ignored = {c.sig};
        const Result r = start({"render", FIXTURE_RAISE, "in.wav", "out.wav", "--block", "64"}, how);
        // strsignal may return a buffer that its next call reuses, so the text is copied at once.
        const std::string what = std::string(strsignal(c.sig)) + (c.ignored ? " (ignored)" : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (c.status == 3) {
            EXPECT_TRUE(has(r.err, "the plug-in crashed (SIG")) << r.err;
        }
        // The exact set is compared, so a temporary file under any name would be noticed. In the
        // ignored case the finished output has to be there as well.
        const std::set<std::string> left =
            c.ignored ? std::set<std::string>{"in.wav", "out.wav"} : std::set<std::string>{"in.wav"};
        EXPECT_EQ(listing(), left) << what;
        fs::remove(path("out.wav"));
    }
}

// A batch whose parent alone is signalled (as timeout(1) does) stops its
// workers too, and they take their temporary files with them.
TEST_F(Hostile, ABatchEndedByASignalToItsParentStopsItsWorkers)
{
    writeInput("a.wav");
    fs::create_directory(path("out"));
    Start how;
    // The second variable sends the signal to the worker's parent, the batch process, instead of
    // to the worker that runs the plug-in.
    how.env = {{"FIXTURE_SIGNAL", std::to_string(SIGTERM)}, {"FIXTURE_SIGNAL_PARENT", "1"}};
    const Result r = start({"render", FIXTURE_RAISE, "a.wav", "--out-dir", "out", "--block", "64"}, how);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    // The worker is not the test's child: wait for it to be gone.
    bool empty = false;
    // waitpid works for own children only, so the directory is polled instead, for at most 500 x
    // 10 ms = 5 s. A worker that rendered to its end would leave its output there, and the
    // directory would never become empty.
    for (int i = 0; i < 500 && !empty; ++i) {
        empty = fs::is_empty(path("out"));
        if (!empty) usleep(10000);
    }
    EXPECT_TRUE(empty) << "the worker went on writing after the batch ended";
}

// Two runs on one output name: the first is killed and leaves its temporary file, the second has
// to finish normally and clear that file away.
TEST_F(Hostile, ARunKilledOutrightLeavesAFileTheNextRunOfTheSameOutputRemoves)
{
    writeInput("in.wav");
    std::ofstream(path("out.wav")) << "the render from before\n";
    Start how;
    how.env = {{"FIXTURE_SIGNAL", std::to_string(SIGKILL)}};
    ASSERT_EQ(start({"render", FIXTURE_RAISE, "in.wav", "out.wav", "--block", "64"}, how).status, 128 + SIGKILL);
    // SIGKILL cannot be caught: the temporary file stays, named after the
    // output, and the output is untouched.
    auto names = listing();
    // Must stop the test on failure: after the two known names are erased, the first element is
    // read, and an empty set has none.
    ASSERT_EQ(names.size(), 3u);
    names.erase("in.wav");
    names.erase("out.wav");
    const std::string leftover = *names.begin();
    // rfind from position 0 is a test for a prefix. What follows the last hyphen differs from run
    // to run and is left open.
    EXPECT_EQ(leftover.rfind(".out.wav.vst2host-", 0), 0u) << leftover;
    EXPECT_EQ(slurp(path("out.wav")), "the render from before\n");
    // A file of that name that is not ours to take is left alone.
    std::ofstream(path(".other.wav.vst2host-0")) << "someone else's\n";
    const Result r = start({"render", FIXTURE_GAIN, "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leftover of out.wav is gone, while the file that carries another output's name is still
    // there.
    EXPECT_EQ(listing(), (std::set<std::string>{"in.wav", "out.wav", ".other.wav.vst2host-0"}));
    EXPECT_EQ(readSound(path("out.wav")).size(), 2u);
}

// Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Exit code 1 and
// the system's text for EFBIG therefore show that the signal was dealt with and the failed write
// was reported.
TEST_F(Hostile, AFileSizeLimitFailsTheWriteWithAReasonAndLeavesNothing)
{
    writeInput("in.wav", 48000);
    Start how;
    // 65536 bytes. One second of stereo needs 192000 bytes even at 16 bits, so the limit is hit
    // during the audio, well after the file was begun.
    how.fileSizeLimit = 64 * 1024;
    const Result r = start({"render", FIXTURE_GAIN, "in.wav", "out.wav"}, how);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "vst2host: cannot write 'out.wav': File too large\n");
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(listing(), (std::set<std::string>{"in.wav"}));
}

// ---- a plug-in that calls exit() ------------------------------------------------------

TEST_F(Hostile, APluginCallingExitEndsTheRunAsACrashAndLeavesNothing)
{
    writeInput("in.wav");
    // Frame 192 is 3 x 64: three blocks pass and the fourth call exits. --precision 64 moves the
    // exit into the other process function, and the message must name the right one. The paths are
    // joined in as adjacent literals, so FIXTURE_EXIT_PROCESS has to be a string literal.
    const struct {
        std::vector<std::string> extra;
        bool thread;
        std::string expected;
    } cases[] = {
        {{},
         false,
         "vst2host: the plug-in called exit() in processReplacing at frame 192 ('" FIXTURE_EXIT_PROCESS "')"},
        {{"--precision", "64"},
         false,
         "vst2host: the plug-in called exit() in processDoubleReplacing at frame 192 ('" FIXTURE_EXIT_PROCESS "')"},
        {{}, true, "vst2host: the process was ended by exit() from another thread while the plug-in was running"},
    };
    for (const auto& c : cases) {
        Start how;
        // The variable is left out altogether in the other cases, not set to an empty string.
        if (c.thread) how.env = {{"FIXTURE_EXIT_THREAD", "1"}};
        std::vector<std::string> args = {"render", FIXTURE_EXIT_PROCESS, "in.wav", "out.wav", "--block", "64"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = start(args, how);
        EXPECT_EQ(r.status, 3) << c.expected << ": " << r.err;
        EXPECT_EQ(r.err, c.expected + "\n");
        EXPECT_EQ(listing(), (std::set<std::string>{"in.wav"})) << c.expected;
    }
}

// ---- files read whole --------------------------------------------------------------

TEST_F(Hostile, StateAndPresetFilesThatAreNotPlainFilesAreRefusedUnread)
{
    writeInput("in.wav");
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
    // A host that opened it without looking first would hang until the alarm.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("fifo.fxp").c_str(), 0600), 0);
    // The link has a preset's name and leads to a device, so the check has to follow it to its
    // target; the message names a character device, not a link.
    ASSERT_EQ(symlink("/dev/zero", path("zero.fxp").c_str()), 0);
    fs::create_directory(path("dir"));
    {
        // Sparse: 300 MiB of nothing, made in no time.
        const int fd = open(path("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 300 x 1048576 = 314572800 bytes, the number the message gives, against a limit of
        // 268435456. off_t keeps the shift in the type ftruncate takes.
        ASSERT_EQ(ftruncate(fd, off_t{300} << 20), 0);
        ::close(fd);
    }
    const struct {
        const char* option;
        std::string file;
        std::string expected;
    } cases[] = {
        {"--state", "/dev/zero", "cannot read '/dev/zero' (--state): it is a character device, not a regular file"},
        {"--state", "fifo", "cannot read 'fifo' (--state): it is a pipe, not a regular file"},
        {"--state", "dir", "cannot read 'dir' (--state): it is a directory, not a regular file"},
        {"--state", "huge.bin",
         "cannot read 'huge.bin' (--state): it is 314572800 bytes, more than the 256 MiB allowed"},
        {"--preset", "zero.fxp", "cannot read 'zero.fxp' (--preset): it is a character device, not a regular file"},
        {"--preset", "fifo.fxp", "cannot read 'fifo.fxp' (--preset): it is a pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        const Result r = start({"render", FIXTURE_GAIN, "in.wav", "out.wav", c.option, c.file});
        EXPECT_EQ(r.status, 1) << c.file << ": " << r.err;
        EXPECT_EQ(r.err, "vst2host: " + c.expected + "\n");
        EXPECT_FALSE(fileExists(path("out.wav"))) << c.file;
    }
    // Nor can a pipe or a device stand in for the plug-in.
    for (const char* plugin : {"fifo", "/dev/zero"}) {
        // A bare "fifo" is looked up in the working directory, which start() has set to the
        // scratch directory.
        const Result r = start({"render", plugin, "in.wav", "out.wav"});
        EXPECT_EQ(r.status, 1) << plugin;
        EXPECT_EQ(r.err, "vst2host: cannot load '" + std::string(plugin) + "': it is not a regular file\n");
    }
}

// ---- the longest file names ------------------------------------------------------------

TEST_F(Hostile, OutputNamesUpToTheFileSystemLimitAreWritten)
{
    writeInput("in.wav");
    std::string accented;
    // The limit counts bytes, not letters. The loop stops at 250 bytes, 125 letters, and "e.wav"
    // brings the name to exactly 255. With two-byte letters, a temporary name shortened at the
    // wrong byte would split one.
    while (accented.size() + 2 <= 255 - 4)
        accented += "\xc3\xa9"; // é, two bytes
    accented += "e.wav";
    ASSERT_EQ(accented.size(), 255u);
    // The names are 244, 255 and 255 bytes long. A temporary name adds a dot in front and
    // ".vst2host-" behind, 11 bytes, so even the shortest reaches 255 before its suffix, and the
    // output's name cannot be carried over whole.
    for (const std::string& name : {std::string(240, 'a') + ".wav", std::string(251, 'b') + ".wav", accented}) {
        const std::string state = std::string(250, 's') + ".bin";
        const Result r = start({"render", FIXTURE_GAIN, "in.wav", name, "--save-state", state});
        ASSERT_EQ(r.status, 0) << name.size() << " bytes: " << r.err;
        EXPECT_EQ(readSound(path(name)).size(), 2u) << name.size();
        EXPECT_EQ(fs::file_size(path(state)), 16u);
        EXPECT_EQ(listing(), (std::set<std::string>{"in.wav", name, state})) << name.size();
        fs::remove(path(name));
        fs::remove(path(state));
    }
}

// ---- NaN in and out --------------------------------------------------------------------

TEST_F(Hostile, NonFiniteInputIsCountedAndStrictRefusesIt)
{
    Channels in = testSignal(2, 48000, 48000);
    // A sine of amplitude 0.5 has its peak at 20 log10(0.5) = -6.02 dBFS. At 1000 Hz a period is
    // 48 samples and sample 12 falls on the crest, so the sampled peak is the true one and the
    // meter's text can be fixed.
    for (int i = 0; i < 48000; ++i)
        in[0][i] = in[1][i] = 0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000.0);
    in[0][1000] = NAN;
    writeSound(path("nan.wav"), in, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string finding = "the input has 1 NaN/inf samples (ch1 1, ch2 0; first at frame 1000)";
    // The strict text ends in a newline because it is compared whole further down. The FLAC row
    // fixes just the finding: that format stores integers, which have no NaN.
    const struct {
        std::string output;
        bool strict;
        int status;
        std::string expected;
    } cases[] = {
        {"out.wav", false, 0, "vst2host: warning: " + finding + ", passed to the plug-in as they are"},
        {"out.flac", false, 0, "vst2host: warning: " + finding},
        {"out.wav", true, 1, "vst2host: " + finding + "; nothing written (--strict)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", FIXTURE_GAIN, "nan.wav", c.output};
        if (c.strict) args.push_back("--strict");
        const Result r = start(args);
        ASSERT_EQ(r.status, c.status) << c.output << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.expected)) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.expected);
            EXPECT_FALSE(fileExists(path(c.output)));
            continue;
        }
        // The meter skips the bad sample instead of reading -inf.
        EXPECT_TRUE(has(r.out, "| in: peak -6.02 dBFS, -6.0")) << r.out;
        const Channels out = readSound(path(c.output));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), 48000u);
        fs::remove(path(c.output));
    }
}

// The refusal is followed by the same command on a plug-in with finite output, which has to
// succeed. Without it, an analyze that always failed could pass part of this test.
TEST_F(Hostile, AnalyzeRefusesToDrawAPluginWhoseOutputIsNotFinite)
{
    const Result r = start({"analyze", FIXTURE_ALL_NAN, "--out", "nan.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The beginning and the end of the message are checked apart, which leaves the sample counts
    // between them open.
    EXPECT_EQ(r.err.rfind("vst2host: the output of '" FIXTURE_ALL_NAN "' is not finite: ", 0), 0u) << r.err;
    EXPECT_TRUE(has(r.err, "samples are NaN or infinite (the first with a -60 dBFS sine in); nothing drawn")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists(path("nan.png")));
    ASSERT_EQ(start({"analyze", FIXTURE_GAIN, "--out", "gain.png"}).status, 0);
}

// ---- closed standard streams -------------------------------------------------------------

TEST_F(Hostile, WithStandardStreamsClosedThePluginsChatterStaysOutOfTheOutput)
{
    constexpr int kFrames = 4800;
    const Channels in = testSignal(2, kFrames, 48000);
    writeSound(path("in.wav"), in, 48000);
    // The two depths are checked differently: f32 sample by sample, 16 by its frame count and the
    // absence of chatter, since its samples are rounded to integers.
    for (const char* bits : {"f32", "16"}) {
        Start how;
        how.closeStdio = true;
        const Result r = start({"render", FIXTURE_CHATTY, "in.wav", "out.wav", "--precision", "64", "--bits", bits,
                                "--save-state", "s.bin"},
                               how);
        ASSERT_EQ(r.status, 0) << bits;
        const std::string bytes = slurp(path("out.wav"));
        // The fixture's lines start with this text. Finding it among the bytes means that a print
        // to a closed stream's descriptor ended up in the sound file.
        EXPECT_FALSE(has(bytes, "fixture:")) << bits;
        EXPECT_FALSE(has(slurp(path("s.bin")), "fixture:")) << bits;
        EXPECT_EQ(fs::file_size(path("s.bin")), 16u);
        SF_INFO info{};
        const Channels out = readSound(path("out.wav"), &info);
        ASSERT_EQ(out.size(), 2u) << bits;
        ASSERT_EQ(info.frames, kFrames) << bits;
        // The double input is expected to be rounded to float just once, on writing, so the
        // comparison is exact.
        if (std::string(bits) == "f32") {
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(out[0][i], static_cast<double>(static_cast<float>(in[0][i]))) << i;
        }
    }
}

// ---- texts that overrun ----------------------------------------------------------------

// A text a plug-in wrote past every buffer a host gives is the plug-in's
// fault, and the render says so, once, as a warning: the audio is fine.
TEST_F(Hostile, RenderWarnsOfATextThePluginWrotePastItsBuffer)
{
    writeSound(path("in.wav"), testSignal(2, 2000, 44100), 44100);
    const Result r = start({"render", FIXTURE_LONG_NAME, "in.wav", "out.wav", "--param", "0=0.25"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vst2host: warning: text buffer overrun: effGetParamName (parameter 1) wrote 301 bytes"),
              std::string::npos)
        << r.err;
    // The same option on a plug-in that keeps within its buffers must not bring the warning, which
    // ties it to the plug-in's text and not to --param.
    const Result quiet = start({"render", FIXTURE_GAIN, "in.wav", "gain.wav", "--param", "0=0.25"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("overrun"), std::string::npos) << quiet.err;
}

} // namespace
