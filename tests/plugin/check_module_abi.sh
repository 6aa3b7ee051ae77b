#!/usr/bin/env bash
# Checks what a host's loader sees of the module: exactly three exports, no C++ runtime among
# its dependencies, and no C library symbol newer than 2.34 (today's studio distributions).
set -euo pipefail
module=$1
fail=0

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="NvOptimusEnablementCuda OfxGetNumberOfPlugins OfxGetPlugin "
if [ "$exports" != "$expected" ]; then
  echo "exports are: $exports(expected: $expected)"; fail=1
fi

needed=$(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so.6|libm.so.6|libdl.so.2|libpthread.so.0|librt.so.1|libgcc_s.so.1|ld-linux-x86-64.so.2) ;;
    *) echo "unexpected load-time dependency: $lib"; fail=1 ;;
  esac
done

newest=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
if [ -n "$newest" ] && [ "$(printf '%s\n2.34\n' "$newest" | sort -V | tail -n 1)" != "2.34" ]; then
  echo "references GLIBC_$newest (newer than 2.34):"
  objdump -T "$module" | grep -E 'GLIBC_2\.(3[5-9]|[4-9][0-9])'
  fail=1
fi

[ $fail -eq 0 ] && echo "module ABI ok: exports [$exports], needs [$(echo $needed)], newest GLIBC_$newest"
exit $fail
