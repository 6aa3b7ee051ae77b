#!/usr/bin/env bash
# check_win64_module_abi.sh OBJDUMP MODULE
# Checks what Windows' loader sees of the module: a PE32+ image with exactly three exports that
# imports from Windows' own DLLs only, so it loads with nothing copied beside it.
set -euo pipefail
objdump=$1
module=$2
fail=0
headers=$("$objdump" -p "$module")

if ! grep -q 'PE32+' <<<"$headers"; then
  echo "not a PE32+ image"; fail=1
fi

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" \
  | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
expected="NvOptimusEnablementCuda OfxGetNumberOfPlugins OfxGetPlugin "
if [ "$exports" != "$expected" ]; then
  echo "exports are: $exports(expected: $expected)"; fail=1
fi

# Every Windows since 7 ships these in System32; MinGW's runtime DLLs are not among them.
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|ntdll.dll|bcrypt.dll|ws2_32.dll|shell32.dll|ole32.dll) ;;
    *) echo "imports from a DLL that Windows does not ship: $dll"; fail=1 ;;
  esac
done

# Windows keeps the stack 16-byte aligned and GCC does not realign it for wider vectors: a
# 32- or 64-byte vector spilled with an aligned move would fault on the first odd frame.
wide=$("$objdump" -d "$module" | grep -E '(vmovaps|vmovapd|vmovdqa|vmovdqa32|vmovdqa64)[[:space:]]' | grep -E '\(%r[sb]p\)' | grep -cE '%[yz]mm' || true)
if [ "$wide" != 0 ]; then
  echo "$wide aligned moves of 32- or 64-byte vectors to or from the stack"; fail=1
fi

[ $fail -eq 0 ] && echo "Win64 module ABI ok: exports [$exports], imports [$(echo $imports)]"
exit $fail
