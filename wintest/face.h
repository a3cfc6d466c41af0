// A face driver: how the scenario reaches the plug-in through one format's
// interface (VST 2.4, CLAP, VST 3). The scenario (scenario.cpp) is written
// once over this small interface, so every face is asked for the same
// blocks, values and states; a driver only translates, and adds the
// identity section its format has (names, records, texts as that format
// shows them).
//
// Which C runtime and loader are used is the platform host's business
// (host_linux.cpp, host_windows.cpp): it hands a driver the loaded module
// through HostHooks.
#pragma once

#include <cstdint>
#include <memory>

#include "wintest/report.h"

namespace wintest {

struct HostHooks {
    // An exported symbol of the loaded module, or null.
    void* (*symbol)(void* library, const char* name);
    void* library;           // the platform's handle, as its loader gave it
    const char* modulePath;  // as given on the command line
    // Restarts the C runtime's rand() sequence, from which the plug-in
    // seeds its noise words (the hosts make both platforms draw the same).
    void (*reseed)(unsigned seed);
};

class Face {
public:
    virtual ~Face() = default;

    // The module's entry points, once before and after everything else.
    // open may write lines of its own before the report's first line.
    virtual bool open(Report& r) = 0;
    virtual bool close(Report& r) = 0;

    // One instance at a time. create reports a refusal as a failed check.
    virtual bool create(Report& r) = 0;
    virtual void destroy() = 0;

    // The format's own view of an instance: identity, parameter texts,
    // state answers. Runs on a created, inactive instance.
    virtual void identity(Report& r) = 0;

    // A stored value as a host sets it between blocks: it holds from the
    // next block on. While processing, a face may carry it in that block.
    virtual void setParameter(int32_t index, float value) = 0;
    virtual void start(float rate) = 0;
    virtual void stop() = 0;
    // Processes frames (0 included) of two channels; in and out may be the
    // same buffers.
    virtual void process(float* const* in, float* const* out, int32_t frames) = 0;
    virtual void process(double* const* in, double* const* out, int32_t frames) = 0;

    // The saved state as "chunk 1 <size> <bytes>", and a state loaded
    // between blocks (while stopped).
    virtual void reportState(Report& r) = 0;
    virtual void loadState(const unsigned char* bytes, int32_t size) = 0;
};

std::unique_ptr<Face> makeVst2Face(const HostHooks& hooks);
std::unique_ptr<Face> makeClapFace(const HostHooks& hooks);
std::unique_ptr<Face> makeVst3Face(const HostHooks& hooks);

// The driver for a face's name on the command line, or null.
std::unique_ptr<Face> makeFace(const char* name, const HostHooks& hooks);

}  // namespace wintest
