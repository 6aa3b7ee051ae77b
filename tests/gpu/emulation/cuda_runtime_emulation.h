#pragma once
// A CPU stand-in for the slice of the CUDA runtime API that the GPU engine calls, so the engine
// and its kernels run unchanged on machines without a GPU. Kernels are compiled as C++ and run
// thread by thread over the real launch geometry. Tests steer it through emulated_runtime.h.
#include <math.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#ifndef VELMORA_EMULATED_CUDART_VERSION
// The default, 12080, is below 13000, so computeMode and cudaGetDeviceProperties_v2 are both
// declared. A build that predefines this macro as 13000 or more compiles without either.
#define VELMORA_EMULATED_CUDART_VERSION 12080
#endif
#define CUDART_VERSION VELMORA_EMULATED_CUDART_VERSION

enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInsufficientDriver = 35,
    cudaErrorDevicesUnavailable = 46,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

enum cudaComputeMode {
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3,
};

enum cudaDeviceAttr {
    cudaDevAttrComputeMode = 20,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
};

struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    int major;
    int minor;
    int multiProcessorCount;
#if CUDART_VERSION < 13000
    // Code that reads this field needs the same version guard; the compute mode can also be named
    // through cudaDevAttrComputeMode, which is declared for every version.
    int computeMode;
#endif
};

struct dim3 {
    unsigned int x, y, z;
    // Missing extents default to 1, so dim3(17) means 17 x 1 x 1 and a product of the three stays
    // meaningful.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};
struct uint3 {
    unsigned int x, y, z;
};
struct alignas(16) float4 {
    float x, y, z, w;
};

struct CUstream_st;
typedef struct CUstream_st* cudaStream_t;
#define cudaStreamNonBlocking 0x01

// Device code compiles as plain C++.
#define __global__
#define __device__
#define __host__
// Has to stay inline rather than expand to nothing, or a function defined in a header included by
// several sources would be defined more than once.
#define __forceinline__ inline

namespace velmora_emu {

struct ThreadCoordinates {
    uint3 block;
    uint3 thread;
    dim3 blockSize;
    dim3 gridSize;
};
ThreadCoordinates& currentThread();

using KernelId = void (*)();
// KernelId erases the kernel's signature and serves for identification; calling through it would
// be undefined behaviour, so the real call travels in body.
cudaError_t launch(KernelId kernel, dim3 grid, dim3 block, size_t sharedMemory, cudaStream_t stream,
                   const std::function<void()>& body);

float fastExp(float x);

// Records a launch that failed before it reached the runtime proper; returns status.
cudaError_t launchFailed(cudaError_t status);

} // namespace velmora_emu

// These are macros, so no file that includes this header can use the four names for its own
// variables or members.
#define blockIdx (::velmora_emu::currentThread().block)
#define threadIdx (::velmora_emu::currentThread().thread)
#define blockDim (::velmora_emu::currentThread().blockSize)
#define gridDim (::velmora_emu::currentThread().gridSize)

// The device's fast exponential: an approximate base-2 exponential of x * log2(e).
inline float __expf(float x) { return ::velmora_emu::fastExp(x); }
inline float __frcp_rn(float x) { return 1.0f / x; }

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device);
#if CUDART_VERSION < 13000
cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* properties, int device);
#endif
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaMalloc(void** devicePointer, size_t bytes);
cudaError_t cudaFree(void* devicePointer);
cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* destination, int value, size_t bytes, cudaStream_t stream = nullptr);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);

namespace velmora_emu::detail {
template <class... P, size_t... I>
std::tuple<std::decay_t<P>...> copyArguments(void** args, std::index_sequence<I...>) {
    return std::tuple<std::decay_t<P>...>(*static_cast<std::decay_t<P>*>(args[I])...);
}
} // namespace velmora_emu::detail

// Arguments are copied when the kernel is launched, as on the device.
template <class... P>
cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 grid, dim3 block, void** args, size_t sharedMemory = 0,
                             cudaStream_t stream = nullptr) {
    auto values = ::velmora_emu::detail::copyArguments<P...>(args, std::index_sequence_for<P...>{});
    try {
        return ::velmora_emu::launch(reinterpret_cast<::velmora_emu::KernelId>(kernel), grid, block, sharedMemory,
                                     stream, [kernel, values]() { std::apply(kernel, values); });
    } catch (const std::bad_alloc&) {
        return ::velmora_emu::launchFailed(cudaErrorMemoryAllocation);
    }
}
