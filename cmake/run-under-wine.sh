#!/usr/bin/env bash
# run-under-wine.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program of the cross build under Wine, in a Wine prefix of the build tree's
# own, quietly: no debug channels, and none of the browser and .NET add-ons Wine would offer
# to install into a new prefix.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver="$(dirname "$(readlink -f "$wine")")/wineserver"
ready="$WINEPREFIX/.booted"
if [ ! -e "$ready" ]; then
  # Several tests may start at once on a new prefix: one of them makes it, the others wait. Its
  # own services are let finish starting before any program runs: a program that exits while
  # they still start can wait on them for a minute.
  mkdir -p "$WINEPREFIX"
  ( flock 9; [ -e "$ready" ] || { "$wine" wineboot --init >/dev/null 2>&1; timeout 30 "$wineserver" -w || true; touch "$ready"; } ) 9>"$WINEPREFIX.lock"
fi
# One server for the prefix that outlives each program by a while: a program that starts just as
# the last one's server is shutting down fails before it runs.
"$wineserver" -p30 2>/dev/null || true
exec "$wine" "$@"
