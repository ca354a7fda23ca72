#!/usr/bin/env bash
# DLL planting: copies of gdiplus.dll and winhttp.dll that leave a marker when loaded lie beside
# ZarviSetup.exe. The program runs with its window for a few seconds and must load GDI+ from the
# system folder, never the planted copies. As a control, a plain program with static imports of
# both libraries, started from the same folder, does load them.
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEARCH=win64 LANG=C.UTF-8 WINEDEBUG=-all
# Wine prefers its builtin gdiplus and winhttp even when a DLL of that name lies beside the
# program; native-then-builtin makes the loader search the program's folder first, as Windows does.
export WINEDLLOVERRIDES="gdiplus,winhttp=n,b;winemenubuilder.exe=d;mscoree,mshtml="
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
[ -d "$WINEPREFIX/drive_c" ] || "$root/scripts/make-prefix" >&2

passed=0
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

xvfb_pid=
app_pid=
work=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 140 180); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    break
  done
fi

for f in "$build/ZarviSetup.exe" "$build/fixtures/static_imports.exe" "$build/fixtures/planted/gdiplus.dll" \
  "$build/fixtures/planted/winhttp.dll"; do
  [ -f "$f" ] || { echo "missing $f (build first)"; echo "0 passed, 1 failed"; exit 1; }
done

# A folder of its own inside the prefix: C:\<name>\app holds the programs and the planted DLLs,
# C:\<name>\marker.txt is where a loaded planted DLL writes.
work=$(mktemp -d "$WINEPREFIX/drive_c/zarvi-plant.XXXXXX")
name=$(basename "$work")
mkdir "$work/app"
cp "$build/ZarviSetup.exe" "$build/fixtures/static_imports.exe" "$build/fixtures/planted/gdiplus.dll" \
  "$build/fixtures/planted/winhttp.dll" "$work/app/"
export ZARVI_PLANT_MARKER="C:\\$name\\marker.txt"
marker="$work/marker.txt"
app_dir="C:\\$name\\app"

# Control: static imports are resolved from the program's folder first.
wine "$app_dir\\static_imports.exe" >"$work/control.log" 2>&1 </dev/null
check "a program importing gdiplus statically loads the planted gdiplus.dll" \
  grep -qi "^gdiplus.dll loaded by .*static_imports.exe" "$marker"
check "a program importing winhttp statically loads the planted winhttp.dll" \
  grep -qi "^winhttp.dll loaded by .*static_imports.exe" "$marker"
rm -f "$marker"

# The program itself, with the loader's trace of every DLL it loads.
WINEDEBUG=-all,+loaddll wine "$app_dir\\ZarviSetup.exe" >"$work/app.log" 2>&1 </dev/null &
app_pid=$!
sleep 3
window=
if command -v xdotool >/dev/null; then
  window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1)
fi
alive=no
kill -0 "$app_pid" 2>/dev/null && alive=yes
kill "$app_pid" 2>/dev/null
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -9 "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=

check "ZarviSetup.exe was still running after 3 s" [ "$alive" = yes ]
check "ZarviSetup.exe showed its window" [ -n "$window" ]
# Trace lines look like: trace:loaddll:build_module Loaded L"C:\\windows\\system32\\gdiplus.dll" at ...: builtin
gdiplus_from_system() {
  grep -qiE 'loaddll.*Loaded L"C:\\\\windows\\\\(system32|syswow64)\\\\gdiplus\.dll"' "$work/app.log"
}
nothing_from_program_folder() {
  ! grep -iF "Loaded L\"C:\\\\$name\\\\" "$work/app.log" | grep -viF 'ZarviSetup.exe"'
}
check "GDI+ was loaded from the system folder" gdiplus_from_system
check "no DLL was loaded from the program's folder" nothing_from_program_folder
check "no planted DLL wrote its marker" [ ! -e "$marker" ]

if [ "$failed" -gt 0 ]; then
  echo "--- loader trace (gdiplus, winhttp, program folder)"
  grep -iE "loaddll.*(gdiplus|winhttp|$name)" "$work/app.log" | head -20
  [ -e "$marker" ] && { echo "--- marker"; cat "$marker"; }
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
