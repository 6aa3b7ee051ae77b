#pragma once
// The decode rules for one pixel, shared by the host passes and the device kernels. Colours are
// passed as red, green, blue, alpha whatever the caller's memory order.
#include <cmath>

#include "core/host_device.h"
#include "core/render_settings.h"

namespace velmora {

// NaN or a magnitude above 1e15 (so also infinities) becomes 0.
VELMORA_HD inline float sanitise(float v) {
    // v != v catches NaN; the bounds also catch both infinities.
    if (v != v || v > 1e15f || v < -1e15f) return 0.0f;
    return v;
}

// Reciprocal of the maximum displacement for raw vectors; a zero (or tiny) maximum would blow
// raw vectors up, so it means "no smear" instead.
VELMORA_HD inline float rawVectorScale(const VectorDecoding& d) {
    return d.maxDisplacement > 0.000001f ? 1.0f / d.maxDisplacement : 0.0f;
}

// The displacement of one vector pixel in fractions of the maximum. Image y counts up and grid
// rows count down, so the vertical component flips in both mappings. rawScale is rawVectorScale(d).
template <class Arithmetic>
VELMORA_HD inline void decodeVectorPixel(float red, float green, const VectorDecoding& d, float rawScale, float& vx,
                                    float& vy) {
    if (d.channelMapping == 1) {
        vx = Arithmetic::centred(red);
        vy = Arithmetic::centredFlipped(green);
    } else {
        vx = red * rawScale;
        vy = -(green * rawScale);
    }
    vx = sanitise(vx * d.renderScaleX);
    vy = sanitise(vy * d.renderScaleY);
}

// The value a depth pixel holds in the chosen channel, or its Rec. 709 luminance, as it arrives.
template <class Arithmetic>
VELMORA_HD inline float depthChannelValue(float red, float green, float blue, float alpha, const DepthDecoding& d) {
    switch (d.depthChannel) {
    case 1: return red;
    case 2: return green;
    case 3: return blue;
    case 4: return alpha;
    default: return Arithmetic::luminance(red, green, blue); // Rec. 709
    }
}

// The adjusted depth in [0, 1] of a value read by depthChannelValue.
template <class Arithmetic>
VELMORA_HD inline float adjustedDepthOfValue(float v, const DepthDecoding& d) {
    v = sanitise(v);
    float span = d.depthWhite - d.depthBlack;
    if (fabsf(span) < 0.000001f) span = Arithmetic::unitSpan(d.depthBlack);
    const float adjusted = Arithmetic::clampDepth((v - d.depthBlack) / span);
    return d.invertDepth ? 1.0f - adjusted : adjusted;
}

// The adjusted depth in [0, 1] of one depth pixel.
template <class Arithmetic>
VELMORA_HD inline float decodeDepthPixel(float red, float green, float blue, float alpha, const DepthDecoding& d) {
    return adjustedDepthOfValue<Arithmetic>(depthChannelValue<Arithmetic>(red, green, blue, alpha, d), d);
}

} // namespace velmora
