#!/usr/bin/env bash
# Builds and runs the whole test suite: the Windows build cross-built with its tests under Wine,
# once as released (warnings are errors, with fixed frames through both builds compared bit for
# bit), once under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency and host
# tests under ThreadSanitizer, then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Windows: the Win64 bundle and velmora-render.exe, cross-built with MinGW-w64; the core, smear,
# render, GPU-emulation, plugin, host and velmora-render.exe suites run under Wine.
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows

cmake --preset ci -DVELMORA_WINDOWS_BUILD_DIR="$PWD/build/windows"
cmake --build --preset ci -j "$jobs"
ctest --preset ci
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# ThreadSanitizer: only what the concurrency and host tests need.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target velmora_concurrency_test velmora_thread_pool_test velmora_smear_concurrency_test velmora_host_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -L concurrency
TSAN_OPTIONS="halt_on_error=1" ctest --preset tsan -R '^(FakeEffectTest|HostImage|ImageFetchTest|OpenBundle|ParameterSuiteTest|PropertySuiteTest|RenderTest|SetHost|SuiteOmission)[.]'

# Fuzzing: the seed corpus replayed, then new inputs for a bounded time. New inputs go to a
# scratch folder so the committed corpus stays as it is.
fuzz_seconds=${VELMORA_FUZZ_SECONDS:-60}
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target render_action_fuzzer smear_plan_fuzzer cpu_engine_fuzzer
ctest --preset fuzz -L fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for fuzzer in render_action_fuzzer smear_plan_fuzzer cpu_engine_fuzzer; do
  mkdir -p "$scratch/$fuzzer"
  # -detect_leaks=0: see tests/fuzz/CMakeLists.txt.
  build/fuzz/tests/fuzz/$fuzzer -max_total_time="$fuzz_seconds" -max_len=8192 -print_final_stats=1 -detect_leaks=0 \
    -artifact_prefix="build/fuzz/$fuzzer-" "$scratch/$fuzzer" "tests/fuzz/corpus/$fuzzer"
done
