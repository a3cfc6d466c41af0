// Plug-ins that attack the host rather than fail a check: they close the
// validator's report pipe, leave helper processes behind, forge result
// lines, lack a process function, write texts past every buffer or in bytes
// that are not UTF-8. The real vst2host runs against each (fixtures from
// faulty_plugin.cpp); the UTF-8 repair is also tested on its own, byte by byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../host_test_support.h"
#include "host/utf8.h"

namespace {

using namespace hosttest;

const std::string kReplacement = "\xef\xbf\xbd";

std::string replaced(int n, const std::string& replacement = kReplacement)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += replacement;
    return s;
}

// How a replacement reads in JSON.
std::string escaped(int n)
{
    return replaced(n, "\\ufffd");
}

TEST(Utf8Repair, EachMaximalSubpartBecomesOneReplacementAndValidTextStays)
{
    const struct {
        std::string in, out;
    } cases[] = {
        // valid, kept byte for byte: the edges of every range
        {"plain ASCII ~", "plain ASCII ~"},
        {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf"},
        {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
        // overlong forms
        {"\xc0\xaf", replaced(2)},
        {"\xc1\xbf", replaced(2)},
        {"\xe0\x80\xaf", replaced(3)},
        {"\xf0\x80\x80\xaf", replaced(4)},
        // surrogates
        {"\xed\xa0\x80", replaced(3)},
        {"\xed\xbf\xbf", replaced(3)},
        // past U+10FFFF, and bytes that never lead
        {"\xf4\x90\x80\x80", replaced(4)},
        {"\xf7\xbf\xbf\xbf", replaced(4)},
        {"\xf5", replaced(1)},
        {"\xfe\xff", replaced(2)},
        // cut sequences: one replacement for what was there
        {"\xe2\x82", replaced(1)},
        {"\xe2\x82"
         "A",
         replaced(1) + "A"},
        {"\xf0\x9d\x84"
         "x",
         replaced(1) + "x"},
        {"\xf0\x9d", replaced(1)},
        {"\xc3", replaced(1)},
        // stray continuation bytes
        {"\x80", replaced(1)},
        {"a\x80\xbf"
         "b",
         "a" + replaced(2) + "b"},
        // Latin-1, as plug-ins write it
        {"Init \xe9t\xc3\xa9", "Init " + replaced(1) + "t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vst2host::validUtf8(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Utf8Repair, JsonStringsEscapeWhatJsonRequires)
{
    EXPECT_EQ(vst2host::jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(vst2host::jsonString(std::string("tab\there\x01\x7f", 10)), "\"tab\\u0009here\\u0001\\u007f\"");
    EXPECT_EQ(vst2host::jsonString("\xc0\xaf \xef\xbf\xbd"), "\"\\ufffd\\ufffd \\ufffd\"");
}

class HostilePlugins : public Vst2Host {
protected:
    // Strict UTF-8 and JSON, by a reader that is not ours.
    bool parsesAsJson(const std::string& text)
    {
        const std::string file = path("out.json");
        std::ofstream(file, std::ios::binary) << text;
        ChildSetup setup;
        setup.stdinFile = file;
        const Result r = runProgram(
            "python3", {"-c", "import json,sys; json.loads(sys.stdin.buffer.read().decode('utf-8', 'strict'))"},
            path("python"), setup);
        return r.status == 0;
    }
};

std::string fmt(const char* format, long a, long b)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The helpers of FAULT_SPAWN write their pids here.
std::vector<long> pidsIn(const std::string& file)
{
    std::vector<long> pids;
    std::ifstream in(file);
    for (long pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

bool gone(long pid)
{
    // A few seconds for the kernel to finish a kill; a zombie counts as gone.
    for (int i = 0; i < 100; ++i) {
        if (kill(static_cast<pid_t>(pid), 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field, state;
        stat >> field >> field >> state;
        if (state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(HostilePlugins, ValidateJudgesEachCheckByItsOwnChild)
{
    const struct {
        const char* fault;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> expected, absent;
    } cases[] = {
        // The pipe closed early, the child paused: the deadline still holds.
        {"closefds",
         {VALIDATE_FIXTURE_CLOSEFDS, "--check", "load", "--timeout", "2"},
         1,
         {"FAIL load: hung for 2 s in loading", "\nvalidate: 0 passed, 0 warnings, 1 failed, 0 skipped"},
         {}},
        // Helpers hold the pipe open: loading finished all the same.
        {"spawn",
         {VALIDATE_FIXTURE_SPAWN, "--check", "load,instances", "--timeout", "30"},
         0,
         {"PASS load: 'Faulty'", "PASS instances: ", "\nvalidate: 2 passed"},
         {"hung"}},
        // Result lines the check did not write: a passing one, and one of a
        // level no check reports. Only the check's own line counts.
        {"forge",
         {VALIDATE_FIXTURE_FORGE, "--check", "load"},
         1,
         {"FAIL load: the plug-in wrote a result line of its own into the report pipe ('R0every check passed')",
          "\nvalidate: 0 passed, 0 warnings, 1 failed, 0 skipped"},
         {"PASS"}},
        {"level",
         {VALIDATE_FIXTURE_LEVEL, "--check", "load"},
         1,
         {"FAIL load: the plug-in wrote a result line of its own into the report pipe ('R9a level no validator knows')",
          "\nvalidate: 0 passed, 0 warnings, 1 failed, 0 skipped"},
         {"PASS"}},
        // No process function: that is the verdict, not std::terminate.
        {"noprocess",
         {VALIDATE_FIXTURE_NOPROCESS, "--check", "automation,audio"},
         1,
         {"FAIL automation: '" VALIDATE_FIXTURE_NOPROCESS "' has no process function",
          "FAIL audio: '" VALIDATE_FIXTURE_NOPROCESS "' has no process function", "0 passed, 0 warnings, 2 failed"},
         {"SIGABRT", "crashed"}},
        // Texts past every buffer: the plug-in's fault, the host unharmed.
        {"longtext",
         {VALIDATE_FIXTURE_LONGTEXT, "--check", "load,hostile"},
         1,
         {"PASS load: '" + std::string(255, 'n') + "' by",
          "FAIL hostile: ", "text buffer overrun: effGetEffectName wrote 1501 bytes (the interface allows 33",
          "effGetParamLabel (parameter 0) wrote 40 bytes with no terminating zero"},
         {std::string(256, 'n'), "crashed"}},
        {"none",
         {VALIDATE_FIXTURE_NONE, "--check", "load,hostile"},
         0,
         {"PASS load: 'Faulty'", "PASS hostile: "},
         {"overrun"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string pidFile = path(std::string(c.fault) + ".pids");
        ChildSetup setup;
        setup.env.emplace_back("FAULTY_HELPER_PID_FILE", pidFile);
        std::vector<std::string> args = {"validate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--quiet");
        const Result r = run(args, setup);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& e : c.expected)
            EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
        for (const std::string& a : c.absent)
            EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r.out;
        // Nothing a check started outlives validate, in the check's process
        // group or in a session of its own.
        for (long pid : pidsIn(pidFile))
            EXPECT_TRUE(gone(pid)) << "helper " << pid << " outlived validate";
    }
    // Two for every load of the library: at least one load in each check.
    EXPECT_GE(pidsIn(path("spawn.pids")).size(), 4u);
}

// In a process group of its own a check no longer gets the terminal's
// signals: ending validate must end it.
TEST_F(HostilePlugins, EndingValidateEndsTheRunningCheck)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t validate = fork();
        ASSERT_GE(validate, 0);
        if (validate == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            // A shell that starts jobs in the background ignores SIGINT for
            // them, and validate keeps an ignored signal ignored.
            signal(SIGINT, SIG_DFL);
            execl(VST2HOST_EXE, VST2HOST_EXE, "validate", VALIDATE_FIXTURE_CLOSEFDS, "--check", "load", "--timeout",
                  "100", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The check child, paused in effOpen.
        long check = 0;
        for (int i = 0; i < 200 && check == 0; ++i) {
            std::ifstream(
                fmt("/proc/%ld/task/%ld/children", static_cast<long>(validate), static_cast<long>(validate))) >>
                check;
            if (check == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_NE(check, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into effOpen
        kill(validate, sig);
        int status = 0;
        ASSERT_EQ(waitpid(validate, &status, 0), validate);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(gone(check)) << "the check " << check << " outlived validate";
    }
}

// validate killed outright (SIGKILL, no handler runs): the running check
// goes with it, and so does every helper the plug-in started, in the
// check's group or in a session of its own.
TEST_F(HostilePlugins, KillingValidateOutrightEndsThePluginsHelpers)
{
    const std::string pidFile = path("killed.pids");
    const pid_t validate = fork();
    ASSERT_GE(validate, 0);
    if (validate == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        setenv("FAULTY_HELPER_PID_FILE", pidFile.c_str(), 1);
        execl(VST2HOST_EXE, VST2HOST_EXE, "validate", VALIDATE_FIXTURE_SPAWN, "--check", "load,audio", "--timeout",
              "100", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Two helpers for the load check, two for the audio check, which runs on.
    for (int i = 0; i < 2400 && pidsIn(pidFile).size() < 4; ++i)  // a minute at most, for a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(pidsIn(pidFile).size(), 4u);
    kill(validate, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(validate, &status, 0), validate);
    for (long pid : pidsIn(pidFile))
        EXPECT_TRUE(gone(pid)) << "helper " << pid << " outlived validate";
}

TEST_F(HostilePlugins, InfoShowsTextsCutAndNamesTheOverrun)
{
    const struct {
        const char* plugin;
        bool json;
        std::vector<std::string> expected, warnings;
    } cases[] = {
        {VALIDATE_FIXTURE_LONGTEXT,
         false,
         {"Effect:         " + std::string(255, 'n') + "\n", "Drive  0.5         0.500 " + std::string(40, 'u') + "\n"},
         {"effGetEffectName wrote 1501 bytes", "effGetParamLabel (parameter 0) wrote 40 bytes with no terminating zero",
          "1 more of its texts overran too"}},
        {VALIDATE_FIXTURE_LONGTEXT,
         true,
         {"\"effectName\": \"" + std::string(255, 'n') + "\"",
          "\"warnings\": [\n    \"the plug-in overran a text buffer: effGetEffectName wrote 1501 bytes"},
         {"effGetEffectName wrote 1501 bytes"}},
        {VALIDATE_FIXTURE_BADUTF8,
         true,
         {"\"effectName\": \"stray" + escaped(2) + "\"", "\"vendor\": \"ok \xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\"",
          "\"name\": \"over" + escaped(2) + "long\", \"label\": \"sur" + escaped(3) + "rogate\", \"display\": \"lead" +
              escaped(6) + "\"",
          "\"name\": \"over" + escaped(3) + "long3\", \"label\": \"big" + escaped(4) + "\", \"display\": \"cut" +
              escaped(1) + "\"",
          "\"warnings\": []"},
         {}},
        {VALIDATE_FIXTURE_NONE, true, {"\"effectName\": \"Faulty\"", "\"warnings\": []"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + (c.json ? " --json" : ""));
        std::vector<std::string> args = {"info", c.plugin};
        if (c.json) args.push_back("--json");
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& e : c.expected)
            EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
        for (const std::string& w : c.warnings)
            EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
        if (!c.warnings.empty()) {
            EXPECT_EQ(r.err.rfind("vst2host: warning: the plug-in overran a text buffer: ", 0), 0u) << r.err;
        }
        if (c.warnings.empty()) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
        if (c.json) {
            EXPECT_TRUE(parsesAsJson(r.out)) << r.out;
        }
    }
}

} // namespace
