// Files written through temporary files: a signal that ends the process
// takes every pending one with it, however many are open at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/temp_file.h"

namespace {

namespace fs = std::filesystem;

// Forks a child for each count of open files. The child holds that many TempFile objects and ends
// itself with SIGTERM; the parent checks how it died and that the directory is empty.
TEST(TempFiles, ASignalRemovesEveryPendingFile)
{
    const fs::path dir = fs::temp_directory_path() / ("vst2host-temp-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const int open : {1, 4, 5, 40}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            vst2host::installCrashCleanup();
            std::vector<std::unique_ptr<vst2host::TempFile>> files;
            for (int i = 0; i < open; ++i)
                files.push_back(
                    std::make_unique<vst2host::TempFile>((dir / ("out" + std::to_string(i) + ".wav")).string()));
            // The files are still owned here and no destructor has run, so an empty directory is
            // the signal path's work. Reaching _exit means the signal did not end the child, and
            // WIFSIGNALED is then false.
            raise(SIGTERM);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << open << " files";
        EXPECT_TRUE(fs::is_empty(dir)) << open << " files open: " << std::distance(fs::directory_iterator(dir), {})
                                       << " left behind";
        // Leftovers of one count must not fail the next.
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
    }
    fs::remove_all(dir);
}

} // namespace
