// `vst2host validate`: a battery of checks a plug-in must pass before a host
// can trust it with a session. Every check runs in a forked child: a plug-in
// that crashes, aborts or hangs fails that check, and the battery goes on.
// The parent never loads the plug-in itself.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "io/streams.h"
#include "validate/validate.h"
#include "validate/validate_support.h"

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

// Every check child is the leader of a process group of its own, so that
// it and anything its plug-in started can be ended with one kill. The group
// of the check running now, for the signal handlers below; 0 between checks.
volatile sig_atomic_t gRunningGroup = 0;
pid_t gValidatePid = 0;

// Ending validate (Ctrl-C, a terminal closed, kill) ends the check that is
// running too: in a group of its own it no longer gets the terminal's
// signals. Then whatever was installed before takes the signal.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPreviousActions[std::size(kEndingSignals)];

extern "C" void endRunningCheck(int sig)
{
    const pid_t group = gRunningGroup;
    if (group > 0) kill(-group, SIGKILL);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == sig) sigaction(sig, &gPreviousActions[i], nullptr);
    raise(sig);
}

class EndChecksWithValidate {
public:
    EndChecksWithValidate()
    {
        struct sigaction action {};
        action.sa_handler = endRunningCheck;
        sigemptyset(&action.sa_mask);
        // A signal validate was started to ignore (nohup) stays ignored.
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], nullptr, &gPreviousActions[i]);
            if (gPreviousActions[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    ~EndChecksWithValidate()
    {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
    }
    EndChecksWithValidate(const EndChecksWithValidate&) = delete;
    EndChecksWithValidate& operator=(const EndChecksWithValidate&) = delete;
};

// In every check child the report pipe is descriptor 3.
constexpr int kReportFd = 3;

// A plug-in runs in the check's own process and can write to the report
// pipe as well as the check can. The check's result line carries a token
// drawn afresh for each check, before the child exists: a plug-in that
// writes a result line of its own does not know it, and its line fails the
// check instead of passing it.
constexpr std::size_t kTokenBytes = 16;
char gResultToken[2 * kTokenBytes + 1];

void drawResultToken()
{
    unsigned char bytes[kTokenBytes] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        // No kernel randomness: the clock and the pid still vary per check.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] ^= static_cast<unsigned char>((now >> (8 * (i % 8))) ^ (getpid() >> (i % 4)));
    }
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kTokenBytes; ++i) {
        gResultToken[2 * i] = kHex[bytes[i] >> 4];
        gResultToken[2 * i + 1] = kHex[bytes[i] & 15];
    }
    gResultToken[2 * kTokenBytes] = '\0';
}

// The check child's own end, passed on to validate: B's exit status, or the
// signal it died of, raised here with its default action.
[[noreturn]] void endAs(int status)
{
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// A pid namespace of the check's own, where the machine allows one (root,
// or unprivileged user namespaces): its first process is the namespace's
// init, and when that ends the kernel ends every process left in it. The
// check runs in the second. Helpers a plug-in starts, in a session of their
// own or not, then end with the check even when validate is killed outright
// and nobody is left to kill them. Returns in the process that runs the
// check; without a namespace, in the only one.
void enterOwnPidNamespace()
{
    if (unshare(CLONE_NEWPID) != 0) {
        // Unprivileged: a user namespace of our own grants the pid one.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return;
        const auto put = [](const char* file, const std::string& text) {
            const int f = open(file, O_WRONLY | O_CLOEXEC);
            if (f < 0) return;
            if (write(f, text.data(), text.size()) < 0) {
            }
            close(f);
        };
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    const pid_t init = fork();
    if (init < 0) _exit(1);
    if (init == 0) {
        // The namespace's init: ends with the check child (which kills it
        // when the check is over), and reaps the orphans handed to it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            if (wait(nullptr) < 0 && errno == ECHILD) sleep(1);
    }
    const pid_t runner = fork();
    if (runner < 0) {
        kill(init, SIGKILL);
        _exit(1);
    }
    if (runner == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        return;
    }
    int status = 0;
    while (waitpid(runner, &status, 0) < 0 && errno == EINTR) {
    }
    // Ending the init ends everything the check left in the namespace.
    kill(init, SIGKILL);
    while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
    endAs(status);
}

// Child side: runs the check and writes "S<stage>" lines as it goes, then a
// "D<failure>" line for each further failure and one "R<level><message>".
[[noreturn]] void runChild(const Check& check, const CheckContext& ctx, int fd, bool quiet)
{
    setpgid(0, 0);
    // If validate itself is killed outright, the check goes with it (and
    // if that happened before this line, there is nobody to report to).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != gValidatePid) _exit(1);
    enterOwnPidNamespace();
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
    // The report stream is the parent's; a plug-in must not reach it.
    const int report = fileno(reportStream());
    if (report > STDERR_FILENO && report != fd) close(report);
    if (fd != kReportFd) {
        dup2(fd, kReportFd);
        close(fd);
    }
    // A program the plug-in executes does not get it (one it forks does).
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    gReportFd = kReportFd;
    if (quiet) {
        // The report travels through the pipe, so the plug-in may have both
        // standard streams to itself; under --quiet nobody reads them.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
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
    for (const std::string& line : outcome.more)
        writeAll(gReportFd, "D" + oneLine(line) + "\n");
    writeAll(gReportFd, "R" + std::string(gResultToken) + std::to_string(static_cast<int>(outcome.level)) +
                            oneLine(outcome.message) + "\n");
    std::fflush(nullptr);
    // No exit handlers: the plug-in's static destructors are not part of a check.
    _exit(0);
}

// What the parent has read from a child's report pipe.
class Report {
public:
    void take(const char* data, std::size_t n)
    {
        input_.append(data, n);
        std::size_t eol;
        while ((eol = input_.find('\n')) != std::string::npos) {
            const std::string line = input_.substr(0, eol);
            input_.erase(0, eol + 1);
            if (line.empty()) continue;
            if (line[0] == 'S') stage = line.substr(1);
            if (line[0] == 'D') outcome.more.push_back(line.substr(1));
            if (line[0] == 'R') result(line);
        }
    }

    std::string stage = "starting";
    bool haveResult = false;
    Outcome outcome;
    std::string forged; // the first result line without the check's token

private:
    // The level is one digit of a known level; whatever else arrives there
    // came from something that is not the check, and fails it.
    void result(const std::string& line)
    {
        const std::string token = gResultToken;
        if (line.compare(1, token.size(), token) != 0) {
            if (forged.empty()) forged = line;
            return;
        }
        const std::string body = "R" + line.substr(1 + token.size());
        haveResult = true;
        const char digit = body.size() >= 2 ? body[1] : '\0';
        if (digit >= '0' && digit <= '0' + static_cast<int>(Level::Skip)) {
            outcome.level = static_cast<Level>(digit - '0');
            outcome.message = body.substr(2);
        } else {
            outcome.level = Level::Fail;
            outcome.message = "reported a result of unknown level '" + body.substr(1, 1) +
                              "': " + (body.size() > 2 ? body.substr(2) : std::string("(no message)"));
        }
    }

    std::string input_;
};

// Reads what is waiting in the pipe, for at most `waitMs`; false once the
// pipe is at its end (every writer has closed it).
bool readReport(int fd, Report& report, int waitMs)
{
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, waitMs);
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    report.take(buffer, static_cast<std::size_t>(n));
    return true;
}

// The processes that are validate's children now: between checks, only what
// a check left behind (validate is their subreaper).
std::vector<pid_t> children()
{
    std::vector<pid_t> pids;
    const std::string path = format("/proc/self/task/%ld/children", static_cast<long>(getpid()));
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        long pid = 0;
        while (std::fscanf(f, "%ld", &pid) == 1)
            pids.push_back(static_cast<pid_t>(pid));
        std::fclose(f);
    }
    return pids;
}

// Nothing a check started outlives it: its group is killed, helpers the
// plug-in forked with it; those that left the group (setsid) were handed to
// validate when their parent died, and are killed and reaped by name.
void endEverythingStarted(pid_t group)
{
    kill(-group, SIGKILL);
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = children();
        for (pid_t pid : left)
            kill(pid, SIGKILL);
        // Killed, they are reaped at once; with nothing killed, only what
        // has already ended.
        for (;;) {
            const pid_t reaped = waitpid(-1, nullptr, left.empty() ? WNOHANG : 0);
            if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
            break;
        }
        if (left.empty()) return;
    }
}

Outcome runIsolated(const Check& check, const CheckContext& ctx, bool quiet, int timeoutSeconds, double& seconds)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {Level::Fail, "cannot create a pipe"};
    std::fflush(nullptr);
    gValidatePid = getpid();
    drawResultToken();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {Level::Fail, "cannot fork"};
    }
    if (pid == 0) {
        close(fds[0]);
        runChild(check, ctx, fds[1], quiet);
    }
    // Both sides set the group, so it exists whichever runs first.
    setpgid(pid, pid);
    gRunningGroup = pid;
    close(fds[1]);
    // The outcome is the child's own: its result line and how it ended.
    // The end of the pipe says nothing, since anything the plug-in started
    // may hold the pipe open, or the plug-in may close it early.
    Report report;
    bool pipeOpen = true, timedOut = false;
    int status = 0;
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            timedOut = true;
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // A child exits without the pipe telling: look again every 50 ms.
        const int waitMs = std::min(left + 1, 50);
        if (pipeOpen) {
            pipeOpen = readReport(fds[0], report, waitMs);
        } else {
            poll(nullptr, 0, waitMs);
        }
    }
    // What the child wrote before it ended is in the pipe already.
    while (pipeOpen && !timedOut) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0) break;
        pipeOpen = readReport(fds[0], report, 0);
    }
    close(fds[0]);
    endEverythingStarted(pid);
    gRunningGroup = 0;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (timedOut) return {Level::Fail, format("hung for %d s in %s", timeoutSeconds, report.stage.c_str())};
    if (!report.forged.empty())
        return {Level::Fail, "the plug-in wrote a result line of its own into the report pipe ('" +
                                 report.forged.substr(0, 80) + "')"};
    if (WIFSIGNALED(status))
        return {Level::Fail, "crashed with " + signalName(WTERMSIG(status)) + " in " + report.stage};
    if (!report.haveResult || WEXITSTATUS(status) != 0)
        return {Level::Fail, format("exited with status %d in %s", WEXITSTATUS(status), report.stage.c_str())};
    return report.outcome;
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
    const std::vector<Check>& all = allChecks();
    if (options.list) {
        for (const Check& check : all)
            std::fprintf(out, "%-12s%s\n", check.name, check.what);
        std::fflush(out);
        return kExitOk;
    }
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
    ctx.cpuFailLimit = std::max(options.cpuLimit, options.cpuFailLimit);
    const EndChecksWithValidate endChecks;
    // Helpers a plug-in starts become validate's children when their check
    // ends, wherever they were in the process tree, so none can escape.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // One count for each level; runIsolated hands back only these.
    int counts[static_cast<int>(Level::Skip) + 1] = {};
    double total = 0.0;
    for (const Check& check : all) {
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), check.name) == options.only.end())
            continue;
        double seconds = 0.0;
        const int timeout = options.timeoutSeconds > 0 ? options.timeoutSeconds : check.timeoutSeconds;
        const Outcome o = runIsolated(check, ctx, options.quiet, timeout, seconds);
        total += seconds;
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
