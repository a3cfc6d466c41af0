// libFuzzer target: one Fernquill instance driven through a random sequence
// of host requests (every opcode with well-formed arguments), parameter
// writes, chunks, sample-rate changes and blocks of random sizes and sample
// values, including NaN, infinities, subnormals and huge values. Anything
// that crashes, reads out of bounds or hits undefined behaviour is a finding.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "plugin/vst2/fernquill.h"

namespace {

// Answers only the version query; any other request gets 0, and the pointer argument is never
// touched.
vst2::VstIntPtr host(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

constexpr size_t kScratch = 4096;  // larger than any structure a request may point to

}  // namespace

// Each pass spends at least one byte on choosing a request, so the loop ends with the input, or
// after 64 requests however long the input is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A failed allocation of the instance ends the run quietly instead of throwing.
    auto* effect = new (std::nothrow) fernquill::Fernquill(host);
    if (effect == nullptr) {
        return 0;
    }
    vst2::AEffect* e = effect->getAeffect();
    fuzz::Reader in{data, size};
    // Static, so it outlives one run; the opcode case refills it completely before each use, so no
    // bytes carry over from an earlier request.
    alignas(16) static unsigned char scratch[kScratch];
    std::vector<float> fl, fr;
    std::vector<double> dl, dr;

    for (int steps = 0; in.more() && steps < 64; ++steps) {
        switch (in.byte() % 8) {
        case 0: {
            const auto opcode = static_cast<vst2::VstInt32>(in.byte() % 81);
            if (opcode == vst2::effClose) {
                break;  // the instance is closed once, at the end
            }
            // The signed cast makes negative indices reachable: byte 255 becomes -1 and byte 128
            // becomes -128.
            const auto index = static_cast<vst2::VstInt32>(static_cast<int8_t>(in.byte()));
            const auto value = static_cast<vst2::VstIntPtr>(in.byte() % 64);
            // The fill is all zeros or all 'a'. With the final zero below, a string read from it
            // is either empty or 4095 characters long, and it ends inside the buffer.
            std::memset(scratch, static_cast<int>(in.byte() & 1) * 'a', kScratch);
            scratch[kScratch - 1] = 0;
            e->dispatcher(e, opcode, index, value, scratch, in.value());
            break;
        }
        case 1:
            // The remainder keeps the sign, so the index runs from -4 to 4.
            e->setParameter(e, static_cast<vst2::VstInt32>(static_cast<int8_t>(in.byte()) % 5), in.value());
            break;
        case 2:
            (void)e->getParameter(e, static_cast<vst2::VstInt32>(static_cast<int8_t>(in.byte())));
            break;
        case 3:
        case 4: {
            const bool wide = (in.byte() & 1) != 0;
            // The range is -8 to 1191: two zero bytes give -8. Zero and negative counts reach the
            // plug-in unchanged, while n stays at least 1 so the channel pointers remain valid.
            int32_t frames = static_cast<int32_t>(in.byte() | (in.byte() << 8)) % 1200 - 8;
            const size_t n = frames > 0 ? static_cast<size_t>(frames) : 1;
            const bool inPlace = (in.byte() & 1) != 0;
            if (wide) {
                // Refilled with zeros for each block, since readFrames leaves the frames past the
                // end of the input as they were.
                dl.assign(n, 0.0);
                dr.assign(n, 0.0);
                in.readFrames(dl.data(), dr.data(), n);
                std::vector<double> ol(n), orr(n);
                double* ins[2] = {dl.data(), dr.data()};
                double* outs[2] = {ol.data(), orr.data()};
                e->processDoubleReplacing(e, ins, inPlace ? ins : outs, frames);
            } else {
                fl.assign(n, 0.0f);
                fr.assign(n, 0.0f);
                in.readFrames(fl.data(), fr.data(), n);
                std::vector<float> ol(n), orr(n);
                float* ins[2] = {fl.data(), fr.data()};
                float* outs[2] = {ol.data(), orr.data()};
                e->processReplacing(e, ins, inPlace ? ins : outs, frames);
            }
            break;
        }
        case 5:
            e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, in.value());
            break;
        case 6: {
            // Lengths 0 to 16 fall on both sides of the 12-byte state, and the vector is exactly
            // that long, so a read past the stated length leaves the allocation.
            const size_t len = in.byte() % 17;
            std::vector<unsigned char> chunk(len);
            for (unsigned char& b : chunk) {
                b = in.byte();
            }
            e->dispatcher(e, vst2::effSetChunk, in.byte() & 1, static_cast<vst2::VstIntPtr>(len),
                          len != 0 ? chunk.data() : nullptr, 0.0f);
            break;
        }
        default: {
            // Round trip: the plug-in's own pointer and length go straight back to it as a chunk
            // to load. The block is not freed here.
            void* block = nullptr;
            const vst2::VstIntPtr n = e->dispatcher(e, vst2::effGetChunk, 0, 0, &block, 0.0f);
            if (n > 0 && block != nullptr) {
                e->dispatcher(e, vst2::effSetChunk, 0, n, block, 0.0f);
            }
            break;
        }
        }
    }
    // This function never deletes the instance itself, so closing must stay the last use of e.
    e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
    return 0;
}
