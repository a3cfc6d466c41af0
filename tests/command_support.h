// For the tests that drive real hosts and tools as commands (Ardour's
// session tools and scanners, lv2apply, lv2file): run a shell command and
// take what it printed, skip when a tool is missing, and read or patch the
// files the tools write. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testsupport {

struct CommandOutput {
    int status;
    std::string text;  // standard output and standard error together
};

inline CommandOutput runShell(const std::string& command)
{
    CommandOutput o{-1, ""};
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return o;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        o.text.append(buf, n);
    const int status = pclose(p);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

inline bool haveTool(const char* name)
{
    return runShell(std::string("command -v ") + name + " >/dev/null").status == 0;
}

inline std::string slurpFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (f == nullptr) return s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// Replaces the first `from` in the file; false when it is not there or the
// file cannot be written back.
inline bool replaceInFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string s = slurpFile(path);
    const auto at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, from.size(), to);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace testsupport

// CI installs every tool; a developer's machine without one skips, and says so.
#define REQUIRE_TOOL(name)                                                                                             \
    do {                                                                                                               \
        if (!testsupport::haveTool(name)) GTEST_SKIP() << name << " is not installed (scripts/setup.sh)";              \
    } while (0)
