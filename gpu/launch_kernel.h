#pragma once
#include <cstdint>
#include <tuple>
#include <utility>

#include "gpu/cuda_api.h"

namespace velmora {

constexpr uint32_t kBlockSide = 16; // a block covers exactly one plan tile

inline dim3 launchBlock() { return dim3(kBlockSide, kBlockSide, 1); }

inline dim3 launchGrid(int32_t width, int32_t height) {
    return dim3((uint32_t(width) + kBlockSide - 1) / kBlockSide, (uint32_t(height) + kBlockSide - 1) / kBlockSide, 1);
}

namespace detail {
template <class Kernel, class Values, size_t... I>
cudaError_t launchWith(Kernel kernel, dim3 grid, dim3 block, cudaStream_t stream, Values& values,
                       std::index_sequence<I...>) {
    void* args[] = {static_cast<void*>(&std::get<I>(values))...};
    return cudaLaunchKernel(kernel, grid, block, args, 0, stream);
}
} // namespace detail

// Converts every argument to the kernel's own parameter type first: the runtime reads each one
// through an untyped pointer, so a mismatched type would silently pass garbage.
template <class... Params, class... Args>
cudaError_t launchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream, Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel argument count");
    std::tuple<Params...> values(std::forward<Args>(args)...);
    return detail::launchWith(kernel, grid, block, stream, values, std::index_sequence_for<Params...>{});
}

} // namespace velmora
