// Files the tool writes go through a temporary file beside the target,
// renamed into place only once everything succeeded, so a failed or crashed
// run never leaves a half-written file and never destroys an existing one;
// a signal that ends the process takes the pending temporary files with it.
#pragma once

#include <string>

namespace vst2host {

// Removes pending temporary files if the process dies from a signal (a
// plug-in crashing mid-render), then lets the signal take its course.
void installCrashCleanup();
// Removes the pending temporary files now; async-signal-safe, for other
// signal handlers that end the process themselves.
void removePendingFiles() noexcept;
// True while a temporary file is waiting to be committed; async-signal-safe.
bool filesPending() noexcept;

class TempFile {
public:
    // Creates an empty file of our own in the target's directory, named
    // after the target so that a run killed outright (SIGKILL) leaves a
    // file the next run for the same target takes over and removes; names
    // that would pass the file system's limit are shortened.
    explicit TempFile(const std::string& target);
    ~TempFile(); // removes the temporary file unless committed
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return tempPath_; }
    // Gives the descriptor away (libsndfile closes it itself).
    int releaseFd() noexcept;
    // Flushes, closes and renames onto the target.
    void commit();

private:
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    int lockFd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

} // namespace vst2host
