/*
 * Checks and moves file data for the tool: it tells names apart, refuses output names that would
 * clobber another file, reads whole files into memory and writes strings out. The clash check
 * takes the full list of files at once and compares each one with those before it, first by
 * resolved name and then by device and inode. Reading and writing work on raw descriptors, retry
 * calls interrupted by a signal and turn other failures into a HostError that names the file. No
 * state is kept between calls.
 */
#include "io/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "errors.h"
#include "io/temp_file.h"

namespace vst2host {
namespace {

// Reads errno as it stands, so call it straight after the failing call, before another library
// call can change it.
std::string errnoText()
{
    return std::strerror(errno);
}

} // namespace

// Only a dot after the last slash counts: "dir.v2/take" gives "", since its dot at 3 lies before
// the slash at 6. "Take.WAV" gives "wav", "a.tar.gz" gives "gz", and a name ending in a dot gives
// "".
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

namespace {

// Where a name leads: the real path of its directory plus the last
// component, so "out.wav", "./out.wav" and "dir/../out.wav" agree whether or
// not the file exists yet.
std::string resolvedName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // For "/out.wav" the slash is at 0, so one character is kept and the directory is "/" rather
    // than an empty string.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    // With no real last component to append ("dir/", ".", ".."), the whole path is resolved
    // instead, or returned as given if that fails.
    if (base.empty() || base == "." || base == "..") return realpath(path.c_str(), real) ? real : path;
    if (realpath(dir.c_str(), real) == nullptr) return path; // the write will fail and say why
    const std::string parent = real;
    return (parent == "/" ? "" : parent) + "/" + base;
}

std::string describeRole(const FileRole& f)
{
    return f.role + " '" + f.path + "'";
}

} // namespace

// Throws at the first clash in list order. Two inputs may be the same file; a clash needs at least
// one written file. Both maps hold indexes into the list.
void refuseSharedFiles(const std::vector<FileRole>& files)
{
    std::map<std::string, std::size_t> byName;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byNode;
    auto check = [&](std::size_t earlier, std::size_t later) {
        const FileRole& a = files[earlier];
        const FileRole& b = files[later];
        if (!a.written && !b.written) return;
        if (a.written && b.written)
            throw HostError(describeRole(a) + " and " + describeRole(b) +
                            " are the same file, and only one could be kept; give each its own name");
        const FileRole& read = a.written ? b : a;
        const FileRole& written = a.written ? a : b;
        throw HostError("refusing to overwrite " + read.role + ": " + describeRole(written) + " is the same file as '" +
                        read.path + "'");
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRole& f = files[i];
        // An empty path or "-" names no file here, so several entries may carry it without
        // clashing.
        if (f.path.empty() || f.path == "-") continue;
        const std::string name = resolvedName(f.path);
        const auto named = byName.find(name);
        if (named != byName.end()) check(named->second, i);
        struct stat st {};
        // Links and other spellings the names do not show: the same inode.
        const bool exists = stat(f.path.c_str(), &st) == 0;
        // If stat failed this is just the zeroed record, so both uses below depend on the exists
        // flag.
        const std::pair<dev_t, ino_t> node{st.st_dev, st.st_ino};
        if (exists) {
            const auto same = byNode.find(node);
            if (same != byNode.end()) check(same->second, i);
        }
        // Keep an output in preference to an input, so a later file is
        // checked against whichever could clash with it.
        if (named == byName.end() || f.written) byName[name] = i;
        if (exists && (byNode.count(node) == 0 || f.written)) byNode[node] = i;
    }
}

std::string readWholeFile(const std::string& path, const std::string& what)
{
    // Non-blocking, so a FIFO in its place cannot stall the open; fstat
    // then tells what the name really is before a byte is read.
    const std::string name = "'" + path + "' (" + what + ")";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw HostError("cannot read " + name + ": " + errnoText());
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw HostError("cannot read " + name + ": " + errnoText());
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                           : S_ISFIFO(st.st_mode) ? "a pipe"
                           : S_ISCHR(st.st_mode)  ? "a character device"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "not a file";
        throw HostError("cannot read " + name + ": it is " + kind + ", not a regular file");
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > static_cast<off_t>(kMaxWholeFileBytes))
        throw HostError("cannot read " + name + ": it is " + std::to_string(st.st_size) + " bytes, more than the " +
                        std::to_string(kMaxWholeFileBytes >> 20) + " MiB allowed");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One byte more than the size says: a file that grows meanwhile is seen.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // For a 10-byte file the buffer holds 11: reading 11 means it grew, while 10 followed by end
    // of file is the normal case. A file that shrank is returned at its shorter length, and an
    // empty one gives an empty string.
    std::string data(size + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError("cannot read " + name + ": " + errnoText());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > size) throw HostError("cannot read " + name + ": it grew while it was read");
    data.resize(got);
    return data;
}

// Writes from the descriptor's current position and loops because write may accept only part of
// the data. Empty data makes no call. The name serves only the error message.
void writeAll(int fd, const std::string& data, const std::string& name)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HostError("cannot write '" + name + "': " + errnoText());
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeFileAtomically(const std::string& path, const std::string& data)
{
    TempFile temp(path);
    // The error names the destination the caller asked for. A throw here skips the commit, which
    // is reached only once every byte has been written.
    writeAll(temp.fd(), data, path);
    temp.commit();
}

} // namespace vst2host
