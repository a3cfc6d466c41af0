// Report stream and argument sniffing shared by the subcommands.
#include "session.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace vst2host {
namespace {

std::FILE* gReport = stdout;

} // namespace

std::FILE* reportStream()
{
    return gReport;
}

void divertPluginStdout()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0) return;
    std::FILE* report = fdopen(saved, "w");
    if (report == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (report != nullptr) std::fclose(report);
        return;
    }
    gReport = report;
}

bool looksLikeSoundFile(const std::string& path)
{
    constexpr char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
    char magic[4] = {};
    {
        std::ifstream file(path, std::ios::binary);
        if (!file.read(magic, sizeof magic)) return false;
    }
    // A shared object is never offered to libsndfile: some would pass for
    // headerless formats.
    if (std::memcmp(magic, kElfMagic, sizeof magic) == 0) return false;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sf_close(f);
    return true;
}

} // namespace vst2host
