// `vst2host validate`: a battery of checks a plug-in must pass before a host
// can trust it with a session. Every check runs in a forked child: a plug-in
// that crashes, aborts or hangs fails that check, and the battery goes on.
// The parent never loads the plug-in itself.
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

#include "commands.h"
#include "validate_support.h"

namespace vst2host {
namespace validate {
namespace {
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

std::string signalName(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Child side: runs the check and writes "S<stage>" lines as it goes, then
// one "R<level><message>" line.
[[noreturn]] void runChild(const Check& check, const CheckContext& ctx, int fd)
{
    gReportFd = fd;
    Outcome outcome;
    try {
        outcome = check.run(ctx);
    } catch (const HostError& e) {
        outcome = {Level::Fail, e.what()};
    } catch (const std::exception& e) {
        outcome = {Level::Fail, std::string("exception from the plug-in or check: ") + e.what()};
    } catch (...) {
        outcome = {Level::Fail, "an unknown exception escaped the plug-in"};
    }
    writeAll(fd, "R" + std::to_string(static_cast<int>(outcome.level)) + oneLine(outcome.message) + "\n");
    std::fflush(nullptr);
    // No exit handlers: the plug-in's static destructors are not part of a check.
    _exit(0);
}

Outcome runIsolated(const Check& check, const CheckContext& ctx, double& seconds)
{
    int fds[2];
    if (pipe(fds) != 0) return {Level::Fail, "cannot create a pipe"};
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {Level::Fail, "cannot fork"};
    if (pid == 0) {
        close(fds[0]);
        runChild(check, ctx, fds[1]);
    }
    close(fds[1]);
    std::string input, lastStage = "starting";
    bool haveResult = false, timedOut = false;
    Outcome outcome;
    const auto deadline = start + std::chrono::seconds(check.timeoutSeconds);
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, 250);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                if (line.empty()) continue;
                if (line[0] == 'S') lastStage = line.substr(1);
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
    if (timedOut) return {Level::Fail, format("hung for %d s in %s", check.timeoutSeconds, lastStage.c_str())};
    if (WIFSIGNALED(status))
        return {Level::Fail, "crashed with " + signalName(WTERMSIG(status)) + " in " + lastStage};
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

int runValidate(const ValidateOptions& options)
{
    using namespace validate;
    std::FILE* out = reportStream();
    CheckContext ctx;
    ctx.path = options.plugin;
    ctx.cpuLimit = options.cpuLimit;
    ctx.cpuFailLimit = std::max(options.cpuLimit, options.cpuFailLimit);
    for (const std::string& name : options.only) {
        const auto& all = allChecks();
        if (std::none_of(all.begin(), all.end(), [&](const Check& c) { return name == c.name; }))
            throw HostError("no check named '" + name + "'");
    }
    int counts[4] = {0, 0, 0, 0};
    double total = 0.0;
    for (const Check& check : allChecks()) {
        if (!options.only.empty() && std::find(options.only.begin(), options.only.end(), check.name) ==
                                         options.only.end())
            continue;
        double seconds = 0.0;
        const Outcome o = runIsolated(check, ctx, seconds);
        total += seconds;
        ++counts[static_cast<int>(o.level)];
        std::fprintf(out, "%s %s: %s (%.1f s)\n", levelName(o.level), check.name, o.message.c_str(), seconds);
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
    return failed > 0 || (options.strict && warned > 0) ? 1 : 0;
}

} // namespace vst2host
