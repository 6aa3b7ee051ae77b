#!/usr/bin/env bash
# glibc_floor_stubs.sh CC FLOOR OUTDIR
#
# Builds link-time stand-ins for the C library that offer each symbol only at the versions it
# had by glibc FLOOR, the newest of them as the default. A module linked against these binds
# every import, its own and those of the static archives it pulls in, to a version that an older
# C library still has; the running process then uses the real libraries as usual. Symbols that
# are newer than FLOOR are absent, so a reference to one fails the link instead of the load.
#
# The newest version at or below FLOOR, not the oldest, is the default: older nodes of a symbol
# can be a different function (pthread_cond_wait@GLIBC_2.2.5 takes the LinuxThreads layout).
#
# libpthread, libdl and librt are empty stand-ins with their sonames. Their functions live in
# libc.so.6 today but were theirs before 2.34, so the module lists them as needed to find those
# functions on an older system.
set -euo pipefail
cc=$1 floor=$2 out=$3
mkdir -p "$out"

real() { # the library file the compiler would link, with symlinks resolved
  local p
  p=$("$cc" -print-file-name="$1")
  [ -e "$p" ] || { echo "glibc_floor_stubs: $1 not found by $cc" >&2; exit 1; }
  readlink -f "$p"
}

# stub SONAME REAL_LIBRARY: a shared object with SONAME that defines REAL_LIBRARY's public
# symbols at their versions up to $floor.
stub() {
  local soname=$1 lib=$2 work="$out/$1.build"
  mkdir -p "$work"
  readelf -W --dyn-syms "$lib" | awk -v floor="$floor" -v asm="$work/stub.S" \
    -v map="$work/stub.map" '
    function older_or_same(v, f,   a, b, n, m, i, x, y) {
      n = split(v, a, "."); m = split(f, b, ".")
      for (i = 1; i <= (n > m ? n : m); ++i) {
        x = i <= n ? a[i] + 0 : 0; y = i <= m ? b[i] + 0 : 0
        if (x != y) return x < y
      }
      return 1
    }
    $7 != "UND" && $7 != "ABS" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 ~ /@GLIBC_[0-9]/ {
      at = index($8, "@"); name = substr($8, 1, at - 1); ver = substr($8, at + 1)
      sub(/^@/, "", ver); sub(/^GLIBC_/, "", ver)
      if (!older_or_same(ver, floor)) next
      key = name SUBSEP ver
      if (key in type) next
      type[key] = $4; size[key] = $3 + 0; order[++count] = key
      if (!(name in best) || older_or_same(best[name], ver)) best[name] = ver
      nodes[ver] = 1
    }
    END {
      for (i = 1; i <= count; ++i) {
        split(order[i], k, SUBSEP); name = k[1]; ver = k[2]; t = type[order[i]]
        label = "__velmora_stub_" i
        bind = ver == best[name] ? "@@" : "@"
        if (t == "OBJECT" || t == "TLS") {
          print (t == "TLS" ? "\t.section .tbss,\"awT\",@nobits" : "\t.data") > asm
          print "\t.globl " label "\n\t.type " label ", " (t == "TLS" ? "@tls_object" : "@object") > asm
          print "\t.size " label ", " (size[order[i]] > 0 ? size[order[i]] : 1) > asm
          print label ":\n\t.zero " (size[order[i]] > 0 ? size[order[i]] : 1) > asm
        } else {
          print "\t.text\n\t.globl " label "\n\t.type " label ", @function\n" label ":\n\tret" > asm
        }
        print "\t.symver " label ", " name bind "GLIBC_" ver > asm
      }
      first = 1
      for (v in nodes) {
        print "GLIBC_" v " { " (first ? "local: *; " : "") "};" > map
        first = 0
      }
      if (count == 0) print "\t.text" > asm
    }'
  [ -s "$work/stub.map" ] || echo "{ local: *; };" >"$work/stub.map"
  "$cc" -shared -nostdlib -o "$out/$soname" -Wl,-soname,"$soname" \
    -Wl,--version-script="$work/stub.map" "$work/stub.S"
}

empty() { # an object with only a soname
  local soname=$1 work="$out/$1.build"
  mkdir -p "$work"
  printf '\t.text\n' >"$work/stub.S"
  "$cc" -shared -nostdlib -o "$out/$soname" -Wl,-soname,"$soname" "$work/stub.S"
}

loader=ld-linux-x86-64.so.2
stub libc.so.6 "$(real libc.so.6)"
stub libm.so.6 "$(real libm.so.6)"
stub $loader "$(real $loader)"
empty libpthread.so.0
empty libdl.so.2
empty librt.so.1

# The names -lc, -lm, ... find: the stand-ins, with the C library's static part as usual.
printf 'GROUP ( %s/libc.so.6 %s AS_NEEDED ( %s/%s ) )\n' "$out" "$(real libc_nonshared.a)" \
  "$out" $loader >"$out/libc.so"
for lib in libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1; do
  printf 'INPUT ( %s/%s )\n' "$out" "$lib" >"$out/${lib%.*}"
done
