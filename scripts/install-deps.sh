#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing. Needs root for apt-get;
# as another user it only reports what is missing.
set -euo pipefail
packages=(cmake g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev libopenimageio-dev
          clang libclang-rt-14-dev)
# The Windows build: the MinGW-w64 cross compiler, zlib and tinyexr for velmora-render.exe,
# GoogleTest's sources to build for the target, and Wine to run what it builds.
packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev libtinyexr-dev googletest wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
