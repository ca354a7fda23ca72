#!/usr/bin/env bash
# Removal when nothing recorded can remove the player: the uninstaller of an install whose kept
# uninstaller is gone, and a copy of the program that no install recorded. Each says so, changes
# nothing and ends with exit code 7; a new install writes the record again, and then removal works.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
INSTALLED="$PF86/Zarvi"
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'

install_player() {  # the one-click install into the default folder, to step 4, then closed
  cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
  start_app "$DL/ZarviSetup.exe"
  wait_window "$TITLE" || return 1
  click 31 349                     # no start page
  click 276 232                    # install
  wait_file "$INSTALLED/uninstall.exe" 40 || return 1
  sleep 0.5
  click 534 17
  window_gone "$TITLE" 10
  wait_gone "/proc/$APP_PID" 10
}
ask_removal() {  # ask_removal PROGRAM: the question answered 不要了, removal chosen, 继续
  start_app "$1"
  wait_window 卸载 || return 1
  click 386 144
  wait_window "$TITLE" || return 1
  click 200 225
  click 255 328
}
refused() {  # refused SHOT: the message shows, Enter ends the program with exit code 7
  wait_window 澜星高清影视 10 || return 1
  shot "$1"
  xdotool key --clearmodifiers Return
  wait_gone "/proc/$APP_PID" 10 || return 1
  wait "$APP_PID"
  test $? = 7
}

clean_install_state
check "a real install first" install_player
rm -f "$INSTALLED/uninstall.exe"     # the kept uninstaller is lost
: > "$RECORD"
ask_removal "$INSTALLED/unins000.exe"
check "removal says it cannot remove, and ends with 7" refused honest-removal-message
check "no uninstaller ran and nothing was sent" test ! -s "$RECORD"
check "the player stays" test -f "$INSTALLED/ZarviPlayer.exe" -a -f "$INSTALLED/ZarviServe.exe"
check "the program stays" test -f "$INSTALLED/unins000.exe"
check "no copies of the service program" test ! -e "$INSTALLED/ZarviServe_tmp.exe"
check "the uninstall entry stays" test -n "$(reg_query "$UNINSTALL_KEY" UninstallString)"

# A copy of the program that no install recorded, beside a planted uninstall.exe.
mkdir -p "$DL/elsewhere"
cp "$BUILD/ZarviSetup.exe" "$DL/elsewhere/unins000.exe"
cp "$BUILD/stand-in/unins000.exe" "$DL/elsewhere/uninstall.exe"   # the package's uninstaller, which records its runs
ask_removal "$DL/elsewhere/unins000.exe"
check "a copy outside the recorded install refuses too" refused honest-removal-elsewhere
check "the planted uninstall.exe did not run" test ! -s "$RECORD"
check "the player is still installed" test -f "$INSTALLED/ZarviPlayer.exe"
rm -rf "$DL/elsewhere"

# A new install into the same folder writes the record again; then removal works.
check "the install again" install_player
ask_removal "$(reg_query "$UNINSTALL_KEY" UninstallString | tr -d '"')"
check "now the package's uninstaller runs" wait_record 'uninstall /VERYSILENT' 15
sleep 2
check "no refusal this time" test -z "$(xdotool search --onlyvisible --name '^澜星高清影视$' 2>/dev/null)"
click 276 264                       # 卸载完成
check "the program ends" wait_gone "/proc/$APP_PID" 15
check "the player is removed" wait_gone "$INSTALLED/ZarviPlayer.exe" 10
check "the uninstall entry is gone" test -z "$(reg_query "$UNINSTALL_KEY" UninstallString)"
finish
