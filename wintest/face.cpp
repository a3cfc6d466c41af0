/*
 * Matches a command-line format name to its driver by exact, case-sensitive comparison; any other
 * name gives null, which the caller must test.
 */
#include "wintest/face.h"

#include <cstring>

namespace wintest {

std::unique_ptr<Face> makeFace(const char* name, const HostHooks& hooks)
{
    if (std::strcmp(name, "vst2") == 0) {
        return makeVst2Face(hooks);
    }
    if (std::strcmp(name, "clap") == 0) {
        return makeClapFace(hooks);
    }
    if (std::strcmp(name, "vst3") == 0) {
        return makeVst3Face(hooks);
    }
    return nullptr;
}

}  // namespace wintest
