// What the end-to-end tests of vst2host share: a scratch directory per test,
// the real binary run in a child process, and sound files written and read
// back through libsndfile.
#pragma once

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

namespace fs = std::filesystem;

struct Result {
    int status; // exit code, or 128 + signal
    std::string out, err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a child sees besides its arguments. (Not named Setup: inside a test
// fixture that name is gtest's, kept there to catch a misspelt SetUp.)
struct ChildSetup {
    std::vector<std::pair<std::string, std::string>> env;
    std::string stdinFile; // empty: /dev/null
    std::string workDir;   // empty: the test's own working directory
};

// Runs `program` (a path, or a name looked up in PATH) in a child process,
// its two output streams captured in files beside `scratch`.
inline Result runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                         const ChildSetup& setup = {})
{
    const std::string outPath = scratch + ".stdout";
    const std::string errPath = scratch + ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if ((!setup.workDir.empty() && chdir(setup.workDir.c_str()) != 0) ||
            !freopen(setup.stdinFile.empty() ? "/dev/null" : setup.stdinFile.c_str(), "r", stdin) ||
            !freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        for (const auto& [name, value] : setup.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(outPath), slurp(errPath)};
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

class Vst2Host : public ::testing::Test {
protected:
    using Setup = ChildSetup;

    void SetUp() override
    {
        char pattern[] = "/tmp/vst2host-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    Result run(const std::vector<std::string>& args, const std::string& logFile = "") const
    {
        Setup setup;
        if (!logFile.empty()) setup.env.emplace_back("FIXTURE_LOG", logFile);
        return run(args, setup);
    }

    Result run(const std::vector<std::string>& args, const Setup& setup) const
    {
        return runProgram(VST2HOST_EXE, args, dir_, setup);
    }

    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    std::string dir_;
};

using Channels = std::vector<std::vector<double>>;

inline void writeSound(const std::string& path, const Channels& data, int rate,
                       int format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE)
{
    SF_INFO info{};
    info.channels = static_cast<int>(data.size());
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> interleaved;
    for (std::size_t i = 0; i < data[0].size(); ++i)
        for (const auto& ch : data)
            interleaved.push_back(ch[i]);
    sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(data[0].size()));
    sf_close(f);
}

inline Channels readSound(const std::string& path, SF_INFO* infoOut = nullptr)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(f, interleaved.data(), info.frames);
    sf_close(f);
    Channels out(static_cast<std::size_t>(info.channels));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            out[static_cast<std::size_t>(c)].push_back(interleaved[static_cast<std::size_t>(i * info.channels + c)]);
    if (infoOut) *infoOut = info;
    return out;
}

// A deterministic stereo test signal: partials plus noise at about -10 dBFS.
inline Channels testSignal(int channels, int frames, int rate)
{
    uint32_t x = 12345u;
    Channels data(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double t = static_cast<double>(i) / rate;
            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                0.2 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 0.1 * std::sin(2 * M_PI * 1375.0 * t) +
                0.02 * (static_cast<double>(x) / 4294967296.0 - 0.5);
        }
    return data;
}

inline bool fileExists(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

inline int lineCount(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Standard error without the fixture plug-in's own chatter.
inline std::string hostErrors(const std::string& err)
{
    std::istringstream lines(err);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("fixture: ", 0) != 0) kept += line + "\n";
    return kept;
}

} // namespace hosttest
