#pragma once
// Test-side controls of the emulated CUDA runtime: the device list, fault injection, and what the
// engine left behind.
#include <string>
#include <vector>

#include "cuda_runtime_emulation.h"

namespace velmora_emu {

struct EmulatedDevice {
    std::string name = "Emulated GPU";
    int major = 8;
    int minor = 6;
    int computeMode = cudaComputeModeDefault;
    bool propertiesFail = false;
};

// Runtime operations that can be made to fail, counted from 1 since the last reset.
enum class Operation { Allocation, Copy, Fill, StreamCreation, Synchronisation, Launch, SetDevice, Count };

struct LaunchRecord {
    KernelId kernel;
    dim3 grid;
    dim3 block;
    cudaStream_t stream;
};

// Forgets all state (tests must free what they allocated before) and installs the devices.
void reset(std::vector<EmulatedDevice> devices = {EmulatedDevice{}}, int currentDevice = 0);
void failDeviceCount(cudaError_t status);
void failGetDevice(cudaError_t status);
// The nth call of the operation returns status and does nothing else.
void failNth(Operation operation, int nth, cudaError_t status);
cudaError_t defaultFault(Operation operation);

int calls(Operation operation);
int runtimeCalls();            // every entry point of the runtime
int currentDevice();
size_t liveAllocations();
size_t liveStreams();
std::vector<std::string> misuse(); // invalid handles, out-of-range copies, writes past a buffer
const std::vector<int>& propertyQueries();
const std::vector<int>& setDeviceCalls();
const std::vector<LaunchRecord>& launches();

template <class... P>
KernelId kernelId(void (*kernel)(P...)) {
    return reinterpret_cast<KernelId>(kernel);
}

} // namespace velmora_emu
