// The CLAP driver: the face reached through `clap_entry` alone, as a CLAP
// host reaches it (our own declarations in clap/clap.h): the factory, one
// plug-in record, its audio-ports, params, state and latency extensions.
// Values a host sets while processing travel as parameter events at the
// start of the next block; while inactive they go through params.flush.
#include "wintest/face_clap.h"

namespace wintest::clapdriver {

Report* gReport = nullptr;

namespace {

void CLAP_ABI hostRescan(const clap::Host* /*host*/, uint32_t flags)
{
    if (gReport != nullptr) {
        gReport->key("callback rescan");
        gReport->dec(flags);
        gReport->end();
    }
}
void CLAP_ABI hostClear(const clap::Host* /*host*/, clap::Id /*id*/, uint32_t /*flags*/)
{
}
void CLAP_ABI hostRequestFlush(const clap::Host* /*host*/)
{
}
const clap::HostParams kHostParams = {hostRescan, hostClear, hostRequestFlush};

const void* CLAP_ABI hostExtension(const clap::Host* /*host*/, const char* id)
{
    if (gReport != nullptr) {
        gReport->key("callback extension");
        gReport->text(id != nullptr ? id : "(null)");
        gReport->end();
    }
    return id != nullptr && std::strcmp(id, clap::kExtParams) == 0 ? &kHostParams : nullptr;
}
void CLAP_ABI hostRequest(const clap::Host* /*host*/)
{
}

}  // namespace

const clap::Host kHost = {clap::kVersion, nullptr, "fernquill wintest", "Fernquill", "", "1",
                          hostExtension,  hostRequest, hostRequest, hostRequest};

namespace {

bool CLAP_ABI refusePush(const clap::OutputEvents* /*list*/, const clap::EventHeader* /*event*/)
{
    return false;
}

}  // namespace

const clap::OutputEvents kNoOutput = {nullptr, refusePush};

clap::EventParamValue paramEvent(clap::Id id, double value)
{
    clap::EventParamValue e{};
    e.header = {sizeof e, 0, clap::kCoreEventSpaceId, clap::kEventParamValue, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

}  // namespace wintest::clapdriver

namespace wintest {

std::unique_ptr<Face> makeClapFace(const HostHooks& hooks)
{
    return std::make_unique<clapdriver::ClapFace>(hooks);
}

}  // namespace wintest
