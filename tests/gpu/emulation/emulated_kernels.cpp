// The device kernels, compiled for the emulated runtime from the very sources nvcc builds.
#include "gpu/kernels/extract_mv_kernel.cu"
#include "gpu/kernels/ordered_smear_kernel.cu"
#include "gpu/kernels/read_depth_kernel.cu"
