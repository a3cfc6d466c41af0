// The saved state's byte layout, shared by every format.
#include "plugin/product.h"

#include <cmath>
#include <cstring>

namespace fernquill {

namespace {

// State floats are little-endian on every platform.
void storeLittleEndian(float value, unsigned char* out) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

float loadLittleEndian(const unsigned char* in) noexcept
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

void encodeState(const float (&values)[kParamCount], unsigned char* out) noexcept
{
    for (int32_t i = 0; i < kParamCount; ++i) {
        storeLittleEndian(values[i], out + 4 * i);
    }
}

bool decodeState(const unsigned char* data, int64_t byteSize, float (&values)[kParamCount]) noexcept
{
    if (data == nullptr || byteSize < kStateSize) {
        return false;
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        float value = loadLittleEndian(data + 4 * i);
        if (std::isnan(value)) {
            continue;
        }
        if (value < 0.0f) {
            value = 0.0f;
        } else if (value > 1.0f) {
            value = 1.0f;
        }
        values[i] = value;
    }
    return true;
}

}  // namespace fernquill
