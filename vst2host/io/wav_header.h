// The format chunk of a float WAV as strict readers want it. libsndfile
// writes a float WAV's "fmt " chunk in its 16-byte form, without the
// extension size field every format but integer PCM is meant to carry; sox
// warns about such files ("wave header missing extended part of fmt chunk").
// The 18-byte form is the same file with two more zero bytes in the format
// chunk, and libsndfile leaves a padding chunk before the audio to take
// them from, so the header can be mended in place without moving a sample.
#pragma once

#include <string>

namespace vst2host {

// Mends the header of the finished WAV file at `path` (a float WAV that
// libsndfile wrote and closed): the format chunk gets its extension size
// field, taken from the padding chunk before the audio; the file's length
// and every sample stay where they are. A file that is not such a WAV, or
// has no padding to take the bytes from, is left as it is. Throws HostError
// if the file cannot be read or written.
void completeFloatWavHeader(const std::string& path);

} // namespace vst2host
