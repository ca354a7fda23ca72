#!/usr/bin/env bash
# What an installer running as administrator must never do, tried as a user would: remove a
# user's files with the player, report a failed package as success, or run twice at once.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'
TOOLS="$WINEPREFIX/drive_c/Tools"

# Custom install into the typed folder, to step 4, then the close cross.
install_into() {  # install_into 'C:\typed\folder' UNIX_FOLDER_EXPECTED
  cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
  start_app "$DL/ZarviSetup.exe"
  wait_window "$TITLE" || return 1
  click 31 349                      # no start page
  click 500 354                     # custom install
  click 260 131                     # the folder box
  xdotool key --clearmodifiers ctrl+a
  type_text "$1"
  click 276 232                     # install
  wait_file "$2/uninstall.exe" 40 || wait_file "$2/zarvi_uninstall.exe" 5 || return 1
  sleep 0.5
  click 534 17
  window_gone "$TITLE" 10
  wait_gone "/proc/$APP_PID" 10
}

# The registered uninstaller, removal all the way through 卸载完成.
remove_player() {
  local cmd
  cmd=$(reg_query "$UNINSTALL_KEY" UninstallString | tr -d '"')
  [ -n "$cmd" ] || return 1
  start_app "$cmd"
  wait_window 卸载 || return 1
  click 386 144                     # 不要了
  wait_window "$TITLE" || return 1
  click 200 225                     # remove
  click 255 328                     # 继续
  for _ in $(seq 100); do grep -q '^uninstall ' "$RECORD" && break; sleep 0.1; done
  sleep 2
  click 276 264                     # 卸载完成
  window_gone "$TITLE" 10
  wait_gone "/proc/$APP_PID" 15
}

# ---- a typed folder that already holds a user's files and another product
clean_install_state
rm -rf "$TOOLS"
mkdir -p "$TOOLS/OtherProduct"
echo "my notes" > "$TOOLS/notes.txt"
echo "another product" > "$TOOLS/OtherProduct/app.exe"
echo "another product's uninstaller" > "$TOOLS/uninstall.exe"
check "install into the typed folder C:\\Tools\\" install_into 'C:\Tools\' "$TOOLS/Zarvi"
check "the player went into a folder of its own" test -f "$TOOLS/Zarvi/ZarviPlayer.exe"
check "the other product's uninstaller is untouched" grep -qx "another product's uninstaller" "$TOOLS/uninstall.exe"
check "removal through the registered uninstaller" remove_player
check "the package's uninstaller ran, not the other one" grep -q '^uninstall /VERYSILENT' "$RECORD"
check "the user's notes survive" grep -qx "my notes" "$TOOLS/notes.txt"
check "the other product survives" test -f "$TOOLS/OtherProduct/app.exe" -a -f "$TOOLS/uninstall.exe"
check "the player's own folder is gone" wait_gone "$TOOLS/Zarvi" 20

# ---- a folder the install made, with a user's file added later
clean_install_state
NEW="$WINEPREFIX/drive_c/New Player"
rm -rf "$NEW"
check "install into a new folder" install_into 'C:\New Player' "$NEW"
echo "saved later" > "$NEW/my save.txt"
check "removal" remove_player
check "the file added later survives" grep -qx "saved later" "$NEW/my save.txt"
check "the player's files are gone" bash -c "! ls '$NEW'/*.exe '$NEW'/*.dat 2>/dev/null | grep -q ."

# ---- a package that fails: the install error, never step 4
clean_install_state
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
export ZARVI_STANDIN_EXIT=5
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
MAIN=$WIN
click 31 349
click 276 232                       # install
check "the install error shows" wait_window 澜星高清影视 30
shot failed-install-error
check "the package ran and failed" wait_record 'setup /VERYSILENT /DIR="C:\Program Files (x86)\Zarvi\"' 5
check "no uninstaller taken over" test ! -e "$PF86/Zarvi/unins000.exe" -a ! -e "$PF86/Zarvi/uninstall.exe"
check "no 'statistic install'" bash -c "! grep -q '^serve ' '$RECORD'"
xdotool key --window "$WIN" Return
sleep 0.8
WIN=$MAIN
shot failed-install-back
check "back on the first page, still open" wait_window "$TITLE" 5
unset ZARVI_STANDIN_EXIT

# ---- one at a time: a second start brings the first window forward and ends
start_app "$DL/ZarviSetup.exe"
SECOND=$APP_PID
check "the second start ends by itself" wait_gone "/proc/$SECOND" 15
check "one window only" test "$(xdotool search --onlyvisible --name "^$TITLE\$" | wc -l)" = 1
kill_leftovers
rm -rf "$TOOLS" "$NEW"
finish
