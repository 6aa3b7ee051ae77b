#pragma once
// Random frames and settings that reach the edges of the CPU engine: shared by its tests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/float4.h"
#include "smear/composite.h"
#include "smear/plan_rules.h"
#include "smear/smear_band.h"

namespace ovn_smear::engine_cases {

using velmora::Float4;

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The planes as the engine reads them: 256 depth buckets, displacements in pixels.
inline PlanInputs planInputsOf(int32_t width, int32_t height, const float* vx, const float* vy, const float* depth,
                               bool depthEnabled) {
    PlanInputs in;
    in.setSize(width, height);
    in.vectorX = vx;
    in.vectorY = vy;
    in.depth = depth;
    in.depthEnabled = depthEnabled;
    in.bucketCount = 256;
    in.displacementScale = 1.0f;
    return in;
}

// A frame that exercises the edges of the spans: exact axis-aligned trails, nearly axis-aligned
// ones, diagonals, sub-pixel trails, long and steep trails that leave the frame, still pixels,
// and colours outside [0, 1]. With `alike` set, the moving pixels share that many displacements,
// as a pan's or a rigid object's do, some of them too long for the engine to hold their shape.
struct RandomFrame {
    int32_t width, height;
    std::vector<Float4> colours;
    std::vector<float> vx, vy, depth;

    RandomFrame(std::mt19937& random, int32_t w, int32_t h, int32_t alike = 0)
        : width(w), height(h), colours(size_t(w) * size_t(h)), vx(colours.size()), vy(colours.size()),
          depth(colours.size()) {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
        std::uniform_int_distribution<int32_t> kind(0, 8);
        const auto displacement = [&](float& x, float& y) {
            const float length = unit(random) * (kind(random) == 0 ? 90.0f : 12.0f);
            switch (kind(random)) {
            case 0: x = y = 0.0f; break;
            case 1: x = length * (unit(random) < 0.5f ? -1.0f : 1.0f); y = 0.0f; break;
            case 2: x = 0.0f; y = length * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 3: x = length; y = signedUnit(random) * 1e-3f; break;
            case 4: x = y = length * 0.70710678f * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 5: x = signedUnit(random) * 0.6f; y = signedUnit(random) * 0.6f; break;
            case 6: x = signedUnit(random) * 4.0f; y = signedUnit(random) * 70.0f; break; // steep
            default: x = signedUnit(random) * length; y = signedUnit(random) * length; break;
            }
        };
        // Shared ones, the first two more rows or columns long than a held shape may be.
        std::vector<float> sharedX(static_cast<size_t>(alike)), sharedY(static_cast<size_t>(alike));
        for (size_t i = 0; i < sharedX.size(); ++i) displacement(sharedX[i], sharedY[i]);
        if (alike >= 2) {
            sharedX[0] = 3.0f, sharedY[0] = -700.0f;
            sharedX[1] = 30000.0f, sharedY[1] = 0.5f;
        }
        std::uniform_int_distribution<size_t> pick(0, sharedX.empty() ? 0 : sharedX.size() - 1);
        for (size_t i = 0; i < colours.size(); ++i) {
            const float alpha = kind(random) == 0 ? 0.0f : unit(random) * 1.6f - 0.2f;
            colours[i] = Float4{unit(random) * 2.0f - 0.5f, unit(random), unit(random), alpha};
            if (alike > 0) {
                const size_t k = pick(random);
                vx[i] = sharedX[k];
                vy[i] = sharedY[k];
            } else {
                displacement(vx[i], vy[i]);
            }
            // Few depth levels, so that equal depths (which the test never holds back) are common.
            depth[i] = float(int32_t(unit(random) * 5.0f)) * 0.2f + (kind(random) == 0 ? 0.003f : 0.0f);
        }
    }

    PlanInputs inputs(bool depthEnabled) const {
        return planInputsOf(width, height, vx.data(), vy.data(), depth.data(), depthEnabled);
    }
};

inline std::vector<LaneIsa> runnableIsas() {
    std::vector<LaneIsa> isas;
    for (LaneIsa isa : {LaneIsa::kSse2, LaneIsa::kAvx2, LaneIsa::kAvx512}) {
        if (int32_t(isa) <= int32_t(widestLaneIsa())) isas.push_back(isa);
    }
    return isas;
}

struct RuleCase {
    int32_t curve;
    bool depth;
    float strength, tolerance;
};

// Every curve, depth on and off, strengths and tolerances at and past their ends, and the NaN
// settings under which a trail weighs on its whole footprint.
inline const RuleCase kRuleCases[] = {
    {kCurveExponential, false, 0.35f, 0.005f}, {kCurveExponential, true, 0.35f, 0.005f},
    {kCurveLinear, false, 1.0f, 0.0f},         {kCurveLinear, true, 1.0f, 0.0f},
    {kCurveQuadratic, true, 0.8f, 0.3f},       {kCurveCubic, false, 1.7f, 0.1f},
    {kCurveCubic, true, 0.5f, 0.1f},           {0, true, 0.35f, 0.005f},
    {9, false, 0.0f, 0.005f},                  {kCurveExponential, true, 1.0f, -1.0f},
    {kCurveExponential, true, kNaN, 0.005f},   {kCurveLinear, true, 0.35f, kNaN},
};

} // namespace ovn_smear::engine_cases
