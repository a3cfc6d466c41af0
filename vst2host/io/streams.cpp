// Report stream and argument sniffing shared by the subcommands.
#include "io/streams.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>

#include "errors.h"

namespace vst2host {
namespace {

std::FILE* gReport = stdout;

} // namespace

std::FILE* reportStream()
{
    return gReport;
}

void keepStandardStreamsOpen()
{
    // open() takes the lowest free descriptor, so going up from 0 fills
    // each closed one with /dev/null in turn.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null == fd) continue;
        // Without somewhere harmless for them, files opened later would
        // take these numbers; better to stop before anything is written.
        _exit(kExitFailure);
    }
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
    // Opening a FIFO would block: only a regular file is looked into.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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
