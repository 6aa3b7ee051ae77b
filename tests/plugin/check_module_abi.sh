#!/usr/bin/env bash
# check_module_abi.sh MODULE [FLOOR]
# Checks what a host's loader sees of the module: exactly three exports, no C++ runtime among
# its dependencies, and no C library symbol newer than FLOOR (default 2.28, the oldest glibc
# studios still run), so the module loads there.
set -euo pipefail
module=$1
floor=${2:-2.28}
fail=0

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="NvOptimusEnablementCuda OfxGetNumberOfPlugins OfxGetPlugin "
if [ "$exports" != "$expected" ]; then
  echo "exports are: $exports(expected: $expected)"; fail=1
fi

# All of these exist on glibc 2.28, and as compatibility stubs on newer ones.
needed=$(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so.6|libm.so.6|libdl.so.2|libpthread.so.0|librt.so.1|libgcc_s.so.1|ld-linux-x86-64.so.2) ;;
    *) echo "unexpected load-time dependency: $lib"; fail=1 ;;
  esac
done

newer=$(objdump -T "$module" | awk -v floor="$floor" '
  function newer(v, f,   a, b, n, m, i, x, y) {
    n = split(v, a, "."); m = split(f, b, ".")
    for (i = 1; i <= (n > m ? n : m); ++i) {
      x = i <= n ? a[i] + 0 : 0; y = i <= m ? b[i] + 0 : 0
      if (x != y) return x > y
    }
    return 0
  }
  /GLIBC_PRIVATE/ { print "  " $NF "@GLIBC_PRIVATE"; next }
  match($0, /GLIBC_[0-9][0-9.]*/) {
    v = substr($0, RSTART + 6, RLENGTH - 6)
    if (newer(v, floor)) print "  " $NF "@GLIBC_" v
  }')
if [ -n "$newer" ]; then
  echo "references symbols newer than GLIBC_$floor:"
  echo "$newer"
  fail=1
fi
newest=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)

[ $fail -eq 0 ] && echo "module ABI ok: exports [$exports], needs [$(echo $needed)], newest GLIBC_$newest"
exit $fail
