#pragma once
// The allocation counter that fails one chosen allocation: every operator new of the binary it is
// linked into, on every thread, and every fresh array. Linked into a test program, or into a test
// build of the module, which then exports these.
#include <cstddef>
#include <cstdint>

// Seen from outside the module, which hides everything else.
#define VELMORA_TEST_CONTROL __attribute__((visibility("default")))

extern "C" {
// From now on the n-th allocation fails (1 is the next); 0 fails none. Restarts the count.
VELMORA_TEST_CONTROL void velmoraTestFailAllocation(int64_t n);
// Allocations counted since the last velmoraTestFailAllocation.
VELMORA_TEST_CONTROL int64_t velmoraTestAllocations();
// The emulated CUDA runtime with this many capable devices (0: none); only where it is linked.
VELMORA_TEST_CONTROL void velmoraTestEmulateDevices(int devices);
// Device buffers and streams of the emulated runtime not yet released.
VELMORA_TEST_CONTROL size_t velmoraTestLiveDeviceAllocations();
}
