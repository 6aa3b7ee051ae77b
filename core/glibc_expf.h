#pragma once
// The exponential the host's falloff curve rounds with on Linux, glibc's expf, computed the same
// way on systems whose C library rounds its own way (the Windows C runtimes do), so a frame's
// bits do not depend on the C library. Like glibc it takes its fused form where the processor
// has FMA and AVX2: the two differ on a few inputs, all far outside the falloff's [-5, 0].
namespace velmora {

float glibcExpf(float x);

// Each form by itself, for the test that holds them to glibc's on its own ground.
float glibcExpfPlain(float x);
float glibcExpfFused(float x);

} // namespace velmora
