#pragma once

namespace velmora {

// One pixel of a host plane: R, G, B, A as 32-bit floats, laid out like the device's float4.
struct alignas(16) Float4 {
    float x; // red
    float y; // green
    float z; // blue
    float w; // alpha
};
static_assert(sizeof(Float4) == 16, "Float4 must match the device float4");

} // namespace velmora
