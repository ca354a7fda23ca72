#!/usr/bin/env bash
# A run killed during the download leaves its work folder behind; the next start removes it.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
WORKROOT=$WINEPREFIX/drive_c/ProgramData/ZarviSetup

work_folder() {  # prints the first work folder that appears within 5 s, or nothing
  local f
  for _ in $(seq 50); do
    f=$(find "$WORKROOT" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [ -n "$f" ] && { echo "$f"; return; }
    sleep 0.1
  done
}

clean_install_state
rm -rf "${WORKROOT:?}"/*
server /_mode/stall >/dev/null       # the package's first byte waits: the download stays open
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
click 31 349                          # no start page
click 276 232                         # install
first=$(work_folder)
check "the download has its work folder" test -n "$first"
wine taskkill /f /im ZarviSetup.exe >/dev/null 2>&1
check "the run is killed" wait_gone "/proc/$APP_PID" 10
check "its work folder is left behind" test -d "$first"
server /_mode/stall >/dev/null
start_app "$DL/ZarviSetup.exe"
check "the next start shows its window" wait_window "$TITLE"
check "the killed run's folder goes at the next start" wait_gone "$first" 10
click 31 349
click 276 232                         # install again: a fresh work folder, held
second=$(work_folder)
check "the second run downloads into a folder of its own" test -n "$second"
server /_mode/good >/dev/null
kill_leftovers
wait_gone "/proc/$APP_PID" 10
rm -rf "${WORKROOT:?}"/*
finish
