// Files a command reads or writes whole (state chunks, presets, pictures),
// and the check that no two files of one run are the same file. Everything
// written goes through a temporary file (temp_file.h).
#pragma once

// Its parts, for the rooms that include this one header of io/.
#include "io/sound_file.h"
#include "io/temp_file.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vst2host {

// A file a command reads or writes, with the words that name it to the
// user ("the output", "--save-state").
struct FileRole {
    std::string path; // empty or "-": none, or a stream
    std::string role;
    bool written = false;
};
// Throws HostError if a written file is the same file as any other one in
// the list, existing or not: the same name once the directories are
// resolved ("out.wav", "./out.wav", "dir/../out.wav"), or the same device
// and inode (hard links, symbolic links).
void refuseSharedFiles(const std::vector<FileRole>& files);

// The extension after the last dot of the file name, in lower case; empty
// if the name has none.
std::string lowerExtension(const std::string& path);

// Files read whole (state chunks, presets) are held in memory: beyond this
// size a file is refused rather than read.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{256} << 20;
// Reads a regular file of at most kMaxWholeFileBytes; `what` names it in
// the messages ("--state"). Pipes, devices and directories are refused
// before anything is read, so neither /dev/zero nor a FIFO can stall it.
std::string readWholeFile(const std::string& path, const std::string& what);
// Writes all of `data` to `fd`; a failure is a HostError naming `name`.
void writeAll(int fd, const std::string& data, const std::string& name);
void writeFileAtomically(const std::string& path, const std::string& data);

} // namespace vst2host
