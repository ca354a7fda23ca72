#!/usr/bin/env bash
# The program's own file while it runs: a user who renames it and puts his own file under its name
# during the download gets neither move done, and the uninstaller the install puts in place is the
# program that ran. The user's moves are made by Wine programs (a move from the Linux side would
# pass by Wine's share modes, as no Windows program can).
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
DLW='C:\users\'$WUSER'\Downloads'

clean_install_state
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
printf 'MZ the user'"'"'s own program' > "$DL/mine.exe"
server /_mode/trickle >/dev/null
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
click 31 349                        # no start page
click 276 232                       # install: the download takes about 3 s
sleep 0.5
wine cmd /c move "$DLW\\ZarviSetup.exe" "$DLW\\renamed.exe" >/dev/null 2>&1
check "the running program cannot be renamed" test -f "$DL/ZarviSetup.exe" -a ! -e "$DL/renamed.exe"
wine cmd /c copy /y "$DLW\\mine.exe" "$DLW\\ZarviSetup.exe" >/dev/null 2>&1
check "nor written over" cmp -s "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
wine cmd /c del /f /q "$DLW\\ZarviSetup.exe" >/dev/null 2>&1
check "nor deleted" test -f "$DL/ZarviSetup.exe"
check "the install reaches step 4" wait_file "$PF86/Zarvi/uninstall.exe" 40
sleep 0.5
check "the uninstaller put in place is the program that ran" cmp -s "$BUILD/ZarviSetup.exe" "$PF86/Zarvi/unins000.exe"
click 534 17
window_gone "$TITLE" 10
check "the program ends" wait_gone "/proc/$APP_PID" 10
wine cmd /c move "$DLW\\ZarviSetup.exe" "$DLW\\renamed.exe" >/dev/null 2>&1
check "once it has ended, the file is free again" test -f "$DL/renamed.exe"
rm -f "$DL/renamed.exe" "$DL/mine.exe" "$DL/ZarviSetup.exe"
server /_mode/good >/dev/null
finish
