// State and entry points of the emulated CUDA runtime. Work on a stream runs when it is queued:
// the engine only ever reads results after synchronising, so eager execution keeps stream order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulated_runtime.h"

// Every entry point works on one shared RuntimeState, which a test sets up with reset, arms with
// faults, lets the engine run against and then reads back. A typical call counts itself, rejects
// unknown handles, asks injected whether this is the call to fail and only then does its work in
// host memory. Failures pass through record, so the last-error calls see them, while wrong use of
// handles or memory is also logged by misused. Kernels run inside launch on the calling thread,
// reading their position from a thread-local. The shared state has no lock, so calls must come
// from one thread at a time.
struct CUstream_st {
    unsigned int flags;
};

namespace velmora_emu {
namespace {

// Guard bytes placed after each device buffer. Kernels write through plain pointers that no call
// checks, so an overrun shows only as a change in these bytes.
constexpr size_t kRedZone = 64;
constexpr unsigned char kRedZoneByte = 0xA5;
// Sizes the per-operation arrays, so an operation's value must stay below Count to index them.
constexpr int kOperationCount = int(Operation::Count);

struct Allocation {
    std::unique_ptr<unsigned char[]> storage;
    // The size the caller asked for; storage holds kRedZone bytes more.
    size_t bytes;
};

// A default-constructed value is the clean state with no faults armed, and reset relies on that.
struct RuntimeState {
    std::vector<EmulatedDevice> devices;
    int current = 0;
    // This fault and the next answer every call until reset, unlike the per-operation faults
    // below, which strike once.
    cudaError_t countFault = cudaSuccess;
    cudaError_t getDeviceFault = cudaSuccess;
    // Latest failure, kept through later successes until cudaGetLastError takes it.
    cudaError_t lastError = cudaSuccess;
    std::array<int, kOperationCount> callCounts{};
    // Number of the call to fail, counted from 1; 0 means no fault is armed.
    std::array<int, kOperationCount> faultAt{};
    std::array<cudaError_t, kOperationCount> faultStatus{};
    int runtimeCalls = 0;
    // Keyed by start address and ordered, which lets insideDeviceMemory find the buffer around an
    // address.
    std::map<const unsigned char*, Allocation> allocations;
    // Holds the live handles as raw pointers, so cudaStreamDestroy or reset must delete them.
    std::set<CUstream_st*> streams;
    std::vector<std::string> misuse;
    std::vector<int> propertyQueries;
    std::vector<int> setDeviceCalls;
    std::vector<LaunchRecord> launches;
};

RuntimeState& state() {
    static RuntimeState s;
    return s;
}

// Success leaves the stored error alone, so an earlier failure isn't hidden by a later good call.
cudaError_t record(cudaError_t status) {
    if (status != cudaSuccess) {
        state().lastError = status;
    }
    return status;
}

// Counts the call and answers the injected fault, if this is the call to fail.
cudaError_t injected(Operation operation) {
    RuntimeState& s = state();
    const int i = int(operation);
    // Counted before the comparison, so the first call is number 1. With a fault at 2, the first
    // call passes, the second fails and the third passes again.
    ++s.callCounts[size_t(i)];
    if (s.faultAt[size_t(i)] != 0 && s.faultAt[size_t(i)] == s.callCounts[size_t(i)]) {
        return s.faultStatus[size_t(i)];
    }
    return cudaSuccess;
}

bool validDevice(int device) { return device >= 0 && device < int(state().devices.size()); }

// Null is the default stream and is accepted without being in the set.
bool validStream(cudaStream_t stream) { return stream == nullptr || state().streams.count(stream) != 0; }

// True when [p, p + bytes) lies inside one live device allocation.
bool insideDeviceMemory(const void* p, size_t bytes) {
    const auto* address = static_cast<const unsigned char*>(p);
    auto& allocations = state().allocations;
    // Finds the first buffer starting after the address, so the one before it is the only buffer
    // that can contain it.
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) {
        return false;
    }
    --it;
    const size_t offset = size_t(address - it->first);
    // Comparing with the remaining room avoids overflow in offset + bytes, and the first test
    // keeps the subtraction from wrapping. In a 100-byte buffer at offset 90, 10 bytes pass and 11
    // fail, although the red zone would hold them.
    return offset <= it->second.bytes && bytes <= it->second.bytes - offset;
}

// Logs the misuse and hands status back without storing it as the last error; callers that want
// that wrap the call in record.
cudaError_t misused(const std::string& what, cudaError_t status) {
    try {
        state().misuse.push_back(what);
    } catch (const std::bad_alloc&) {
        state().misuse.assign(1, std::string()); // still seen, without its words
    }
    return status;
}

bool redZoneIntact(const Allocation& a) {
    const unsigned char* zone = a.storage.get() + a.bytes;
    return std::all_of(zone, zone + kRedZone, [](unsigned char b) { return b == kRedZoneByte; });
}

// Rewritten by launch before each kernel thread; blockIdx, threadIdx, blockDim and gridDim read it
// through currentThread.
thread_local ThreadCoordinates coordinates{};

} // namespace

void reset(std::vector<EmulatedDevice> devices, int currentDevice) {
    RuntimeState& s = state();
    // The set doesn't own its streams, so they are deleted before it is overwritten. Device
    // buffers free themselves with the map, and handles or pointers from before the reset become
    // invalid.
    for (CUstream_st* stream : s.streams) {
        delete stream;
    }
    s = RuntimeState{};
    s.devices = std::move(devices);
    s.current = currentDevice;
}

void failDeviceCount(cudaError_t status) { state().countFault = status; }
void failGetDevice(cudaError_t status) { state().getDeviceFault = status; }

// nth counts from the last reset, not from this call, so a number already passed never fires. Each
// operation holds one fault, and arming another replaces it.
void failNth(Operation operation, int nth, cudaError_t status) {
    state().faultAt[size_t(operation)] = nth;
    state().faultStatus[size_t(operation)] = status;
}

// Only suggests a fitting status for an operation; nothing is armed until it is given to failNth.
cudaError_t defaultFault(Operation operation) {
    switch (operation) {
    case Operation::Allocation: return cudaErrorMemoryAllocation;
    case Operation::Copy: return cudaErrorIllegalAddress;
    case Operation::Fill: return cudaErrorInvalidValue;
    case Operation::StreamCreation: return cudaErrorMemoryAllocation;
    case Operation::Synchronisation: return cudaErrorLaunchFailure;
    case Operation::Launch: return cudaErrorLaunchOutOfResources;
    case Operation::SetDevice: return cudaErrorDevicesUnavailable;
    case Operation::Count: break;
    }
    return cudaErrorUnknown;
}

int calls(Operation operation) { return state().callCounts[size_t(operation)]; }
int runtimeCalls() { return state().runtimeCalls; }
int currentDevice() { return state().current; }
size_t liveAllocations() { return state().allocations.size(); }
size_t liveStreams() { return state().streams.size(); }
// These references show the live state: later calls add to the lists and reset empties them.
const std::vector<int>& propertyQueries() { return state().propertyQueries; }
const std::vector<int>& setDeviceCalls() { return state().setDeviceCalls; }
const std::vector<LaunchRecord>& launches() { return state().launches; }

std::vector<std::string> misuse() {
    std::vector<std::string> found = state().misuse;
    // Buffers still allocated are checked here, since cudaFree checks only those it releases.
    // Findings go into the copy, so asking twice doesn't log them twice.
    for (const auto& entry : state().allocations) {
        if (!redZoneIntact(entry.second)) {
            found.push_back("write past a live device buffer");
        }
    }
    return found;
}

ThreadCoordinates& currentThread() { return coordinates; }

cudaError_t launch(KernelId kernel, dim3 grid, dim3 block, size_t sharedMemory, cudaStream_t stream,
                   const std::function<void()>& body) {
    ++state().runtimeCalls;
    if (!validStream(stream)) {
        return record(misused("launch on an unknown stream", cudaErrorInvalidResourceHandle));
    }
    if (const cudaError_t fault = injected(Operation::Launch)) {
        return record(fault);
    }
    // Widened to 64 bits because a 65536 x 65536 block would wrap to 0 in 32 bits.
    const uint64_t threads = uint64_t(block.x) * block.y * block.z;
    // Empty or oversized launches are refused before any thread runs: a 32 x 32 block has 1024
    // threads and passes, 33 x 32 has 1056 and fails. They count as launch calls but don't appear
    // in launches.
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || threads == 0 || threads > 1024 || block.z > 64 ||
        grid.x > 0x7fffffffu || grid.y > 65535 || grid.z > 65535 || sharedMemory > 48 * 1024) {
        return record(cudaErrorInvalidConfiguration);
    }
    try {
        state().launches.push_back(LaunchRecord{kernel, grid, block, stream});
    } catch (const std::bad_alloc&) {
        // Only the test's record is lost: a real runtime takes no host memory here.
    }
    ThreadCoordinates& c = coordinates;
    c.gridSize = grid;
    c.blockSize = block;
    // Each thread runs to its end before the next starts, x varying fastest, so threads can't wait
    // for one another here. A grid of 2 with a block of 4 calls body 8 times.
    for (unsigned bz = 0; bz < grid.z; ++bz)
        for (unsigned by = 0; by < grid.y; ++by)
            for (unsigned bx = 0; bx < grid.x; ++bx)
                for (unsigned tz = 0; tz < block.z; ++tz)
                    for (unsigned ty = 0; ty < block.y; ++ty)
                        for (unsigned tx = 0; tx < block.x; ++tx) {
                            c.block = uint3{bx, by, bz};
                            c.thread = uint3{tx, ty, tz};
                            body();
                        }
    return cudaSuccess;
}

// Used by cudaLaunchKernel when host memory runs out, so the failure reaches the last error like
// any other launch failure.
cudaError_t launchFailed(cudaError_t status) {
    ++state().runtimeCalls;
    return record(status);
}

// exp2 of the rounded product x * log2(e): the integer part goes to the exponent, the fraction
// through a degree-6 polynomial good to about two units in the last place, as the hardware's
// approximate exp2. Results below the normal range flush to zero.
float fastExp(float x) {
    const float t = x * 1.44269504f;
    // NaN fails both range tests below and would reach the conversion to int, which is undefined
    // for it.
    if (std::isnan(t)) {
        return t;
    }
    // 2^128 is beyond the largest float, and 2^-126 is the smallest normal one.
    if (t >= 128.0f) {
        return INFINITY;
    }
    if (t < -126.0f) {
        return 0.0f;
    }
    // Rounding to nearest keeps f within about 0.347 of zero, where the short polynomial is
    // accurate. For x = 1, t is 1.4427, whole is 1 and f is 0.3069; the polynomial gives 1.3591,
    // and doubling it gives 2.7183.
    const float whole = std::nearbyint(t);
    const float f = (t - whole) * 0.693147182f;
    // Coefficients are 1/6! down to 1/0!, the series of e^f, evaluated from the highest power.
    float p = 1.0f / 720.0f;
    p = p * f + 1.0f / 120.0f;
    p = p * f + 1.0f / 24.0f;
    p = p * f + 1.0f / 6.0f;
    p = p * f + 0.5f;
    p = p * f + 1.0f;
    p = p * f + 1.0f;
    // whole can be 128 with a finite result: t = 127.9 gives p near 0.933, which ldexp scales
    // without overflow.
    const float r = std::ldexp(p, int(whole));
    return r < 1.17549435e-38f ? 0.0f : r;
}

} // namespace velmora_emu

using velmora_emu::Operation;
using velmora_emu::state;

cudaError_t cudaGetDeviceCount(int* count) {
    ++state().runtimeCalls;
    if (state().countFault != cudaSuccess) {
        return velmora_emu::record(state().countFault);
    }
    *count = int(state().devices.size());
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    ++state().runtimeCalls;
    if (state().getDeviceFault != cudaSuccess) {
        return velmora_emu::record(state().getDeviceFault);
    }
    *device = state().current;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    ++state().runtimeCalls;
    try {
        // Noted before the fault and range checks, so failed attempts are listed too.
        state().setDeviceCalls.push_back(device);
    } catch (const std::bad_alloc&) {
        // Only the test's record is lost: a real runtime takes no host memory here.
    }
    if (const cudaError_t fault = velmora_emu::injected(Operation::SetDevice)) {
        return velmora_emu::record(fault);
    }
    if (!velmora_emu::validDevice(device)) {
        return velmora_emu::record(cudaErrorInvalidDevice);
    }
    state().current = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
    ++state().runtimeCalls;
    try {
        // Noted before any check, so the list shows each device tried, in order, including those
        // that fail.
        state().propertyQueries.push_back(device);
    } catch (const std::bad_alloc&) {
        // Only the test's record is lost: a real runtime takes no host memory here.
    }
    if (!velmora_emu::validDevice(device)) {
        return velmora_emu::record(cudaErrorInvalidDevice);
    }
    const velmora_emu::EmulatedDevice& d = state().devices[size_t(device)];
    if (d.propertiesFail) {
        return velmora_emu::record(cudaErrorInitializationError);
    }
    // Clearing first also ends the name with a zero, since strncpy adds none when it cuts a name
    // at 255 characters.
    std::memset(properties, 0, sizeof *properties);
    std::strncpy(properties->name, d.name.c_str(), sizeof properties->name - 1);
    properties->totalGlobalMem = size_t(1) << 33;
    properties->major = d.major;
    properties->minor = d.minor;
    properties->multiProcessorCount = 8;
#if CUDART_VERSION < 13000
    properties->computeMode = d.computeMode;
#endif
    return cudaSuccess;
}

#if CUDART_VERSION < 13000
cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* properties, int device) {
    return cudaGetDeviceProperties(properties, device);
}
#endif

// Not entered in propertyQueries, so reading the compute mode this way leaves the list of devices
// tried unchanged.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
    ++state().runtimeCalls;
    if (!velmora_emu::validDevice(device)) {
        return velmora_emu::record(cudaErrorInvalidDevice);
    }
    const velmora_emu::EmulatedDevice& d = state().devices[size_t(device)];
    switch (attribute) {
    case cudaDevAttrComputeMode: *value = d.computeMode; return cudaSuccess;
    case cudaDevAttrComputeCapabilityMajor: *value = d.major; return cudaSuccess;
    case cudaDevAttrComputeCapabilityMinor: *value = d.minor; return cudaSuccess;
    }
    return velmora_emu::record(cudaErrorInvalidValue);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    ++state().runtimeCalls;
    if (const cudaError_t fault = velmora_emu::injected(Operation::StreamCreation)) {
        return velmora_emu::record(fault);
    }
    try {
        // Owned here until the set has accepted it, so a failed insertion frees the handle.
        std::unique_ptr<CUstream_st> created(new CUstream_st{flags});
        state().streams.insert(created.get());
        *stream = created.release();
    } catch (const std::bad_alloc&) {
        return velmora_emu::record(cudaErrorMemoryAllocation);
    }
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    ++state().runtimeCalls;
    if (!velmora_emu::validStream(stream)) {
        return velmora_emu::record(velmora_emu::misused("synchronise of an unknown stream", cudaErrorInvalidResourceHandle));
    }
    // Queued work has already run, so there is nothing to wait for and only an injected fault can
    // be reported.
    return velmora_emu::record(velmora_emu::injected(Operation::Synchronisation));
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    ++state().runtimeCalls;
    // The default stream can't be destroyed, and erasing the handle makes a second destroy show up
    // as misuse.
    if (stream == nullptr || state().streams.erase(stream) == 0) {
        return velmora_emu::record(velmora_emu::misused("destroy of an unknown stream", cudaErrorInvalidResourceHandle));
    }
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** devicePointer, size_t bytes) {
    ++state().runtimeCalls;
    if (const cudaError_t fault = velmora_emu::injected(Operation::Allocation)) {
        return velmora_emu::record(fault);
    }
    // Device memory lives in host memory here: running out of it is the device running out.
    try {
        velmora_emu::Allocation a{std::unique_ptr<unsigned char[]>(new unsigned char[bytes + velmora_emu::kRedZone]),
                                  bytes};
        // Fresh device memory is not cleared: all-ones bytes read as NaN, so an unwritten pixel shows.
        std::memset(a.storage.get(), 0xFF, bytes);
        std::memset(a.storage.get() + bytes, velmora_emu::kRedZoneByte, velmora_emu::kRedZone);
        // Taken before the move empties a; the storage itself stays where it is, so the address
        // remains valid as key and result.
        unsigned char* p = a.storage.get();
        state().allocations.emplace(p, std::move(a));
        *devicePointer = p;
    } catch (const std::bad_alloc&) {
        return velmora_emu::record(cudaErrorMemoryAllocation);
    }
    return cudaSuccess;
}

cudaError_t cudaFree(void* devicePointer) {
    ++state().runtimeCalls;
    if (devicePointer == nullptr) {
        return cudaSuccess;
    }
    // Only the exact start address matches; a pointer into the middle of a buffer counts as
    // unknown.
    auto it = state().allocations.find(static_cast<const unsigned char*>(devicePointer));
    if (it == state().allocations.end()) {
        return velmora_emu::record(velmora_emu::misused("free of an unknown device pointer", cudaErrorInvalidValue));
    }
    if (!velmora_emu::redZoneIntact(it->second)) {
        // The free itself still succeeds, so the overrun is only logged and the last error stays
        // as it was.
        velmora_emu::misused("write past a freed device buffer", cudaSuccess);
    }
    state().allocations.erase(it);
    return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream) {
    ++state().runtimeCalls;
    if (!velmora_emu::validStream(stream)) {
        return velmora_emu::record(velmora_emu::misused("copy on an unknown stream", cudaErrorInvalidResourceHandle));
    }
    // Comes before the bounds check, so an injected fault leaves the destination untouched.
    if (const cudaError_t fault = velmora_emu::injected(Operation::Copy)) {
        return velmora_emu::record(fault);
    }
    const bool toDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool fromDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    // Only the device side of a copy can be checked against the allocations. cudaMemcpyDefault is
    // refused because it doesn't say which side that is.
    if ((toDevice && !velmora_emu::insideDeviceMemory(destination, bytes)) ||
        (fromDevice && !velmora_emu::insideDeviceMemory(source, bytes)) || kind == cudaMemcpyDefault) {
        return velmora_emu::record(velmora_emu::misused("copy outside device memory", cudaErrorInvalidValue));
    }
    std::memcpy(destination, source, bytes);
    return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* destination, int value, size_t bytes, cudaStream_t stream) {
    ++state().runtimeCalls;
    if (!velmora_emu::validStream(stream)) {
        return velmora_emu::record(velmora_emu::misused("fill on an unknown stream", cudaErrorInvalidResourceHandle));
    }
    if (const cudaError_t fault = velmora_emu::injected(Operation::Fill)) {
        return velmora_emu::record(fault);
    }
    if (!velmora_emu::insideDeviceMemory(destination, bytes)) {
        return velmora_emu::record(velmora_emu::misused("fill outside device memory", cudaErrorInvalidValue));
    }
    std::memset(destination, value, bytes);
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    ++state().runtimeCalls;
    const cudaError_t last = state().lastError;
    // Reading clears the error, so a second call returns success; cudaPeekAtLastError leaves it in
    // place.
    state().lastError = cudaSuccess;
    return last;
}

cudaError_t cudaPeekAtLastError() {
    ++state().runtimeCalls;
    return state().lastError;
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "emulated: invalid argument";
    case cudaErrorMemoryAllocation: return "emulated: out of memory";
    case cudaErrorInitializationError: return "emulated: initialization error";
    case cudaErrorInvalidConfiguration: return "emulated: invalid configuration argument";
    case cudaErrorInsufficientDriver: return "emulated: CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorDevicesUnavailable: return "emulated: CUDA-capable device(s) is/are busy or unavailable";
    case cudaErrorNoDevice: return "emulated: no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "emulated: invalid device ordinal";
    case cudaErrorInvalidResourceHandle: return "emulated: invalid resource handle";
    case cudaErrorIllegalAddress: return "emulated: an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources: return "emulated: too many resources requested for launch";
    case cudaErrorLaunchFailure: return "emulated: unspecified launch failure";
    case cudaErrorUnknown: return "emulated: unknown error";
    }
    // Reached only by values outside the enumeration, since the switch names each of its codes.
    return "emulated: unrecognized error code";
}
