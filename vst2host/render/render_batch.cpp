// `render PLUGIN IN... --out-dir DIR`: many files, each rendered in a forked
// worker process with its own plug-in instance. A file therefore renders
// exactly as it would alone, and a plug-in that crashes or fails on one file
// costs that file only. Workers report back over a pipe; the parent alone
// prints, so lines from parallel workers never interleave.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "errors.h"
#include "host/crash_guard.h"
#include "io/file_io.h"
#include "io/streams.h"
#include "render/render_job.h"

namespace vst2host {
namespace {

// Worker messages, one per line: a type letter, then the text.
constexpr char kNote = 'N';
constexpr char kReport = 'R';
constexpr char kError = 'E';

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/NAME of the input, as .wav when vst2host cannot write the input's own
// format (an MP3, say).
std::string outputName(const std::string& dir, const std::string& input)
{
    std::string name = baseName(input);
    if (!isWritableSoundName(name)) {
        const auto dot = name.find_last_of('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".wav";
    }
    return (dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir) + "/" + name;
}

std::string signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    default: return "signal " + std::to_string(sig);
    }
}

void send(int fd, char type, const std::string& text)
{
    std::string line = type + text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Runs `work` in a child and returns its pid; the child's messages arrive on
// *readFd. The child never returns.
template <typename Work>
pid_t spawn(int* readFd, Work work)
{
    int fds[2];
    if (pipe(fds) != 0) throw HostError(std::string("cannot start a worker: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw HostError(std::string("cannot start a worker: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // A worker ends with the batch: a signal that ends the parent alone
        // (timeout(1), kill PID) reaches the workers too, and each one's
        // handler removes its temporary file.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(kExitFailure);
        ::close(fds[0]);
        int status = kExitFailure;
        try {
            work(fds[1]);
            status = kExitOk;
        } catch (const UsageError& e) {
            send(fds[1], kError, e.what());
            status = kExitUsage;
        } catch (const std::exception& e) {
            send(fds[1], kError, e.what());
        }
        ::close(fds[1]);
        std::fflush(nullptr);
        _exit(status);
    }
    ::close(fds[1]);
    *readFd = fds[0];
    return pid;
}

struct Outcome {
    int status = kExitFailure; // exit status, or 128 + signal
    std::vector<std::string> notes;
    std::string report, error;
};

Outcome collect(pid_t pid, const std::string& text)
{
    Outcome o;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) {
            const std::string body = line.substr(1);
            if (line[0] == kNote)
                o.notes.push_back(body);
            else if (line[0] == kReport)
                o.report = body;
            else if (line[0] == kError)
                o.error = body;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        o.status = WEXITSTATUS(status);
        if (o.status != kExitOk && o.error.empty())
            o.error = o.status == kExitPluginCrash ? "the plug-in crashed" : "the worker failed";
    } else {
        o.status = 128 + WTERMSIG(status);
        o.error = "the plug-in crashed (" + signalName(WTERMSIG(status)) + ")";
    }
    return o;
}

// Reads a worker's pipe to its end.
std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

class BatchProgress {
public:
    explicit BatchProgress(std::size_t total) : total_(total), enabled_(isatty(STDERR_FILENO)) {}
    void show(std::size_t done, std::size_t failed)
    {
        if (!enabled_) return;
        std::fprintf(stderr, "\rrendering: %zu of %zu files done, %zu failed", done, total_, failed);
        std::fflush(stderr);
        shown_ = true;
    }
    // Before any other line on standard error.
    void clear()
    {
        if (enabled_ && shown_) std::fprintf(stderr, "\r%70s\r", "");
        shown_ = false;
    }

private:
    std::size_t total_;
    bool enabled_;
    bool shown_ = false;
};

void prepareDirectory(const std::string& dir)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw HostError("--out-dir '" + dir + "' is not a directory");
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0)
        throw HostError("cannot create --out-dir '" + dir + "': " + std::strerror(errno));
}

} // namespace

int runRenderBatch(const RenderOptions& o)
{
    struct Job {
        std::string input, output;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken; // output -> input
    for (const std::string& input : o.inputs) {
        if (input == "-") throw UsageError("standard input ('-') cannot be one of several inputs");
        const std::string output = outputName(o.outDir, input);
        const auto [it, fresh] = taken.emplace(output, input);
        if (!fresh)
            throw UsageError("'" + it->second + "' and '" + input + "' would both be written to '" + output + "'");
        jobs.push_back({input, output});
    }
    prepareDirectory(o.outDir);
    // Every output against every input and every other output, before any
    // worker starts: an input inside --out-dir would be replaced by its own
    // render, and a --state among the outputs by someone's audio.
    std::vector<FileRole> files = {
        {o.plugin, "the plug-in", false}, {o.state, "--state", false}, {o.preset, "--preset", false}};
    for (const Job& job : jobs)
        files.push_back({job.input, "the input", false});
    for (const Job& job : jobs)
        files.push_back({job.output, "the output", true});
    refuseSharedFiles(files);

    // Mistakes every file would meet (an unknown parameter, a foreign
    // preset) are reported once, with their own exit status.
    {
        int fd = -1;
        const pid_t pid = spawn(&fd, [&](int) { rehearseRender(o); });
        const Outcome rehearsal = collect(pid, drain(fd));
        if (rehearsal.status != kExitOk) {
            std::fprintf(stderr, "vst2host: %s\n", rehearsal.error.c_str());
            return rehearsal.status == kExitUsage ? kExitUsage : kExitFailure;
        }
    }

    struct Worker {
        pid_t pid;
        int fd;
        std::size_t job;
        std::string text;
    };
    std::vector<Worker> workers;
    std::vector<std::string> failedNames;
    std::size_t next = 0, done = 0;
    BatchProgress progress(jobs.size());
    progress.show(0, 0);
    const std::size_t width = static_cast<std::size_t>(o.jobs);
    while (next < jobs.size() || !workers.empty()) {
        while (workers.size() < width && next < jobs.size()) {
            const Job job = jobs[next];
            int fd = -1;
            const pid_t pid = spawn(&fd, [&](int out) {
                setCrashSubject(job.input);
                const std::string report = renderJob(
                    o, job.input, job.output, [out](const std::string& s) { send(out, kNote, s); }, false);
                send(out, kReport, report);
            });
            workers.push_back({pid, fd, next, ""});
            ++next;
        }
        std::vector<pollfd> polls;
        for (const Worker& w : workers)
            polls.push_back({w.fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw HostError(std::string("cannot watch the workers: ") + std::strerror(errno));
        }
        for (std::size_t i = polls.size(); i-- > 0;) {
            if (polls[i].revents == 0) continue;
            Worker& w = workers[i];
            char buffer[4096];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                w.text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            ::close(w.fd);
            const Outcome outcome = collect(w.pid, w.text);
            const Job& job = jobs[w.job];
            ++done;
            progress.clear();
            for (const std::string& note : outcome.notes)
                std::fprintf(stderr, "vst2host: %s: %s\n", job.input.c_str(), note.c_str());
            if (outcome.status == kExitOk) {
                std::fprintf(reportStream(), "%s -> %s: %s\n", job.input.c_str(), job.output.c_str(),
                             outcome.report.c_str());
                std::fflush(reportStream());
            } else {
                failedNames.push_back(job.input);
                // A crash was named by the worker itself, file, call and frame.
                if (outcome.status != kExitPluginCrash)
                    std::fprintf(stderr, "vst2host: %s: %s\n", job.input.c_str(), outcome.error.c_str());
            }
            progress.show(done, failedNames.size());
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    progress.clear();
    std::string summary = std::to_string(jobs.size()) + (jobs.size() == 1 ? " file: " : " files: ") +
                          std::to_string(jobs.size() - failedNames.size()) + " rendered, " +
                          std::to_string(failedNames.size()) + " failed";
    if (!failedNames.empty()) {
        summary += " (";
        for (std::size_t i = 0; i < failedNames.size(); ++i)
            summary += (i ? ", " : "") + failedNames[i];
        summary += ")";
    }
    std::fprintf(reportStream(), "%s\n", summary.c_str());
    std::fflush(reportStream());
    return failedNames.empty() ? kExitOk : kExitFailure;
}

} // namespace vst2host
