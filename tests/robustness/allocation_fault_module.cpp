// The test build of the module: the plug-in on the emulated CUDA runtime, with the allocation
// counter inside it. What it exports beyond the plug-in's entry points drives these two.
#include "emulated_runtime.h"
#include "tests/robustness/allocation_faults.h"

extern "C" void velmoraTestEmulateDevices(int devices) {
    velmora_emu::reset(std::vector<velmora_emu::EmulatedDevice>(size_t(devices > 0 ? devices : 0)), 0);
}

extern "C" size_t velmoraTestLiveDeviceAllocations() { return velmora_emu::liveAllocations() + velmora_emu::liveStreams(); }
