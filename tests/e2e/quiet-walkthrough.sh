#!/usr/bin/env bash
# Unattended install and removal, as administrators script them: /S (and /D=) installs from the
# local package server and the uninstaller with /S removes, without any window ever mapped; the
# exit code tells each end.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'
SEEN=$BUILD/quiet-window-seen
APPS="$WINEPREFIX/drive_c/Apps"

# Notes every window mapped on the display in $SEEN, until stop_watch.
start_watch() {
  (
    while :; do
      xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do
        xdotool getwindowname "$w" 2>/dev/null >> "$SEEN"
      done
      sleep 0.05
    done
  ) &
  WATCH=$!
}
stop_watch() {
  kill "$WATCH" 2>/dev/null
  wait "$WATCH" 2>/dev/null
}
rm -f "$SEEN"
start_watch

run_quiet() {  # run_quiet PROGRAM ARGS...: runs it to its end; its exit code in RC
  wine "$@" </dev/null >/dev/null 2>&1
  RC=$?
}

# ---- /S: the default folder, the default options, no start page, no player
clean_install_state
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
run_quiet "$DL/ZarviSetup.exe" /S
check "/S installs: exit code 0" test "$RC" = 0
check "the player is in the default folder" test -f "$PF86/Zarvi/ZarviPlayer.exe"
check "the package ran silently into it" grep -q '^setup /VERYSILENT /DIR="C:\\Program Files (x86)\\Zarvi\\"$' "$RECORD"
check "the uninstaller is taken over" cmp -s "$BUILD/ZarviSetup.exe" "$PF86/Zarvi/unins000.exe"
for c in desktopicon "addurltodesktop 32" relation setautorun "statistic install"; do
  check "service program got '$c'" wait_record "serve $c" 10
done
check "no start page written" test -z "$(reg_query 'HKCU\Software\Microsoft\Internet Explorer\Main' 'Start Page')"
check "no player started" bash -c "! grep -q '^player ' '$RECORD'"
check "the log says the run was quiet" grep -q 'quiet: no window, no question' "$UHOME/Temp/ZarviSetup.log"

# ---- another instance runs: exit code 6 (the shown window is not the quiet run's)
stop_watch
start_app "$DL/ZarviSetup.exe"
wait_window "$TITLE"
GUI=$APP_PID
run_quiet "$DL/ZarviSetup.exe" /S
check "a quiet run while another one runs: exit code 6" test "$RC" = 6
kill_leftovers
wait_gone "/proc/$GUI" 10
window_gone "$TITLE" 10
start_watch

# ---- unins000.exe /S: the package's uninstaller, our leftovers, the record, the program
: > "$RECORD"
run_quiet "$PF86/Zarvi/unins000.exe" /S
check "unins000.exe /S removes: exit code 0" test "$RC" = 0
check "the package's uninstaller ran quietly" grep -q '^uninstall /VERYSILENT' "$RECORD"
check "no feedback" bash -c "! grep -q '^serve statistic feedback' '$RECORD'"
check "the uninstall entry is gone" test -z "$(reg_query "$UNINSTALL_KEY" UninstallString)"
check "the install folder goes once the program has ended" wait_gone "$PF86/Zarvi" 30
check "nothing left to remove: exit code 7" bash -c "cp '$BUILD/ZarviSetup.exe' '$DL/unins000.exe'; wine '$DL/unins000.exe' /S </dev/null >/dev/null 2>&1; test \$? = 7"
rm -f "$DL/unins000.exe"

# ---- /S /D=C:\Apps\Zarvi Player: the rest of the command line is the folder, blanks included
clean_install_state
rm -rf "$APPS"
mkdir -p "$APPS"
run_quiet "$DL/ZarviSetup.exe" /S '/D=C:\Apps\Zarvi' Player
check "/S /D= installs: exit code 0" test "$RC" = 0
check "into the folder named, blanks included" test -f "$APPS/Zarvi Player/ZarviPlayer.exe"
check "the record names it" test "$(reg_query 'HKLM\SOFTWARE\Wow6432Node\ZarviSetup' InstallFolder)" = 'C:\Apps\Zarvi Player\'
run_quiet "$APPS/Zarvi Player/unins000.exe" /S
check "removed again: exit code 0" test "$RC" = 0
check "its folder goes" wait_gone "$APPS/Zarvi Player" 30

# ---- a refused folder, a package that is not there
clean_install_state
run_quiet "$DL/ZarviSetup.exe" /S '/D=C:\Windows\Zarvi'
check "a refused folder: exit code 2" test "$RC" = 2
server /_mode/404 >/dev/null
run_quiet "$DL/ZarviSetup.exe" /S
check "a package that is not there (404): exit code 3" test "$RC" = 3
check "nothing was installed" test ! -e "$PF86/Zarvi/ZarviPlayer.exe"
server /_mode/good >/dev/null

stop_watch
check "no window was ever mapped by a quiet run" test ! -s "$SEEN"
[ -s "$SEEN" ] && sort -u "$SEEN" | head -n5
rm -rf "$APPS" "$DL/ZarviSetup.exe"
finish
