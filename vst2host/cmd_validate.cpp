// `vst2host validate`: a battery of checks a plug-in must pass before a host
// can trust it with a session. Every check runs in a forked child: a plug-in
// that crashes, aborts or hangs fails that check, and the battery goes on.
// The parent never loads the plug-in itself.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli_support.h"
#include "commands.h"
#include "validate_support.h"

namespace vst2host {
namespace validate {
namespace {
// Write end of the pipe to the parent. runChild sets it in the forked child; the parent's copy
// stays -1, so stage() does nothing there.
int gReportFd = -1;

void writeAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A newline ends a record on the pipe, so text that goes into one must hold none. Unflattened, the
// message "bad\nRate" would arrive with a second record "Rate", which the parent would read as a
// result line of level 'a' - '0' = 49.
std::string oneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

const char* levelName(Level l)
{
    switch (l) {
    case Level::Pass: return "PASS";
    case Level::Warn: return "WARN";
    case Level::Fail: return "FAIL";
    case Level::Skip: return "SKIP";
    }
    return "FAIL";
}

// sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, and null for a number it has
// no name for, which then prints like "signal 40".
std::string signalName(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Child side: runs the check and writes "S<stage>" lines as it goes, then a
// "D<failure>" line for each further failure and one "R<level><message>".
[[noreturn]] void runChild(const Check& check, const CheckContext& ctx, int fd, bool quiet)
{
    gReportFd = fd;
    if (quiet) {
        // The report travels through the pipe, so the plug-in may have both
        // standard streams to itself; under --quiet nobody reads them.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened the check still runs, with its output left visible.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    Outcome outcome;
    // An exception leaving this block would unwind through the child's copy of the parent's call
    // stack, and the child would carry on as a second vst2host. HostError comes first because it
    // is a std::exception too.
    try {
        outcome = check.run(ctx);
    } catch (const HostError& e) {
        outcome = {Level::Fail, e.what()};
    } catch (const std::exception& e) {
        outcome = {Level::Fail, std::string("exception from the plug-in or check: ") + e.what()};
    } catch (...) {
        outcome = {Level::Fail, "an unknown exception escaped the plug-in"};
    }
    for (const std::string& line : outcome.more)
        writeAll(fd, "D" + oneLine(line) + "\n");
    // The level travels as one digit right after the R, where the parent takes line[1] - '0':
    // level 2 with "no output" is sent as "R2no output".
    writeAll(fd, "R" + std::to_string(static_cast<int>(outcome.level)) + oneLine(outcome.message) + "\n");
    // _exit leaves stdio buffers unwritten, so what the plug-in printed has to be flushed here.
    std::fflush(nullptr);
    // No exit handlers: the plug-in's static destructors are not part of a check.
    _exit(0);
}

// Turns the way the child ends into an outcome. `seconds` is set once the child has been reaped;
// the early returns for a failed pipe or fork leave it as the caller initialised it.
Outcome runIsolated(const Check& check, const CheckContext& ctx, bool quiet, double& seconds)
{
    int fds[2];
    if (pipe(fds) != 0) return {Level::Fail, "cannot create a pipe"};
    // fork copies unwritten stdio buffers; without this flush the child's own fflush would print
    // the parent's pending text again.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {Level::Fail, "cannot fork"};
    if (pid == 0) {
        close(fds[0]);
        runChild(check, ctx, fds[1], quiet);
    }
    // The parent must drop its copy of the write end, or read would not report end of file when
    // the child exits and the loop would run on to the deadline.
    close(fds[1]);
    std::string input, lastStage = "starting";
    bool haveResult = false, timedOut = false;
    Outcome outcome;
    const auto deadline = start + std::chrono::seconds(check.timeoutSeconds);
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Wakes after 250 ms at the latest, so a silent child still meets the deadline test below.
        const int ready = poll(&pfd, 1, 250);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            // A read can end in the middle of a record. After "Sopen\nR0o" the stage is taken and
            // "R0o" waits in `input` until the rest arrives.
            while ((eol = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                if (line.empty()) continue;
                if (line[0] == 'S') lastStage = line.substr(1);
                if (line[0] == 'D') outcome.more.push_back(line.substr(1));
                if (line[0] == 'R' && line.size() >= 2) {
                    haveResult = true;
                    outcome.level = static_cast<Level>(line[1] - '0');
                    outcome.message = line.substr(2);
                }
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The order of these tests matters. A child killed at the deadline also counts as signalled,
    // so the timeout goes first; the crash test precedes the result, so a child that dies after
    // sending its R line still fails.
    if (timedOut) return {Level::Fail, format("hung for %d s in %s", check.timeoutSeconds, lastStage.c_str())};
    if (WIFSIGNALED(status)) return {Level::Fail, "crashed with " + signalName(WTERMSIG(status)) + " in " + lastStage};
    // A plug-in that calls exit() itself ends up here, even with status 0.
    if (!haveResult)
        return {Level::Fail, format("exited with status %d in %s", WEXITSTATUS(status), lastStage.c_str())};
    return outcome;
}

} // namespace

void stage(const std::string& what)
{
    if (gReportFd >= 0) writeAll(gReportFd, "S" + oneLine(what) + "\n");
}

} // namespace validate

// The parser keeps references to the fields of `options` and fills them during parsing, so
// `options` must outlive the parse.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options)
{
    CLI::App* cmd = app.add_subcommand("validate", "Run a battery of checks a host needs a plug-in to pass");
    cmd->add_option("plugin", options.plugin, "Plug-in library (.so)");
    cmd->add_flag("--list", options.list, "List the checks and what each examines, then exit");
    // Each --check takes one argument, so `--check load synth.so` leaves synth.so to be the
    // plug-in; repeats and commas add up to one list.
    cmd->add_option("--check", options.only, "Run only this check (repeatable, or NAME,NAME; see --list)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all()
        ->delimiter(',');
    cmd->add_flag("--strict", options.strict, "Warnings fail too");
    cmd->add_flag("--quiet", options.quiet, "Hide what the plug-in prints on standard output and error");
    cmd->add_option("--cpu-ratio", options.cpuLimit, "CPU ratio between test signals that still passes")
        ->check(inRange(1.0, 100.0))
        ->capture_default_str();
    cmd->add_option("--cpu-fail-ratio", options.cpuFailLimit, "CPU ratio of a denormal stall that fails")
        ->check(inRange(1.0, 1000.0))
        ->capture_default_str();
    return cmd;
}

int runValidate(const ValidateOptions& options)
{
    using namespace validate;
    std::FILE* out = reportStream();
    const std::vector<Check>& all = allChecks();
    if (options.list) {
        for (const Check& check : all)
            std::fprintf(out, "%-12s%s\n", check.name, check.what);
        std::fflush(out);
        return kExitOk;
    }
    // Unknown names are refused before the first check runs, so a typo cannot yield a short report
    // that looks complete.
    for (const std::string& name : options.only) {
        if (std::none_of(all.begin(), all.end(), [&](const Check& c) { return name == c.name; })) {
            std::string names;
            for (const Check& check : all)
                names += (names.empty() ? "" : ", ") + std::string(check.name);
            throw UsageError("no check named '" + name + "'; the checks are " + names);
        }
    }
    if (options.plugin.empty()) throw UsageError("validate needs a plug-in library (or --list)");
    CheckContext ctx;
    ctx.path = options.plugin;
    ctx.cpuLimit = options.cpuLimit;
    // Keeps the fail limit from falling below the pass limit: `--cpu-ratio 3` with the default
    // fail ratio of 2.0 gives 3.0, so a ratio of 2.5 cannot both pass and fail.
    ctx.cpuFailLimit = std::max(options.cpuLimit, options.cpuFailLimit);
    int counts[4] = {0, 0, 0, 0};
    double total = 0.0;
    // The order comes from allChecks(), not from the command line, and a name given twice runs
    // once.
    for (const Check& check : all) {
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), check.name) == options.only.end())
            continue;
        double seconds = 0.0;
        const Outcome o = runIsolated(check, ctx, options.quiet, seconds);
        total += seconds;
        // The level indexes the four counters, so the values of Level must stay within 0..3.
        ++counts[static_cast<int>(o.level)];
        std::fprintf(out, "%s %s: %s (%.1f s)\n", levelName(o.level), check.name, o.message.c_str(), seconds);
        for (const std::string& line : o.more)
            std::fprintf(out, "    %s\n", line.c_str());
        std::fflush(out);
        // Nothing else can be judged about a library that does not load.
        if (std::strcmp(check.name, "load") == 0 && o.level == Level::Fail) break;
    }
    const int failed = counts[static_cast<int>(Level::Fail)];
    const int warned = counts[static_cast<int>(Level::Warn)];
    std::fprintf(out, "validate: %d passed, %d warnings, %d failed, %d skipped in %.1f s%s\n",
                 counts[static_cast<int>(Level::Pass)], warned, failed, counts[static_cast<int>(Level::Skip)], total,
                 options.strict ? " (strict: warnings fail)" : "");
    std::fflush(out);
    return failed > 0 || (options.strict && warned > 0) ? kExitFailure : kExitOk;
}

} // namespace vst2host
