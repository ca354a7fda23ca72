#!/usr/bin/env bash
# The installer as a user meets it: the real program started from a Downloads folder, clicked
# through under Xvfb against the local package server. A one-click install to the end and the
# run button, then a custom install into a typed folder with options unticked.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'

# ---- one-click install
clean_install_state
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
server /_mode/trickle >/dev/null
export ZARVI_STANDIN_SETUP_DELAY_MS=2500
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
shot install-step1
# The borderless window is dragged by its surface, with the right button as with the left.
pos() { xdotool getwindowgeometry "$WIN" | awk '/Position/ {print $2}'; }
before=$(pos)
xdotool mousemove --window "$WIN" 100 260 sleep 0.2 mousedown 3 sleep 0.2 mousemove_relative 30 20 sleep 0.2 \
  mousemove_relative 30 20 sleep 0.3 mouseup 3
sleep 0.4
check "a right-button drag on the surface moves the window" test "$(pos)" != "$before"
xdotool mousemove --window "$WIN" 100 260 sleep 0.2 mousedown 1 sleep 0.2 mousemove_relative -- -30 -20 sleep 0.2 \
  mousemove_relative -- -30 -20 sleep 0.3 mouseup 1
sleep 0.4
check "a left-button drag moves it back" test "$(pos)" = "$before"
hover 276 232
shot install-step1-hover
# Held down: the hover look dims (pressed); released inside: the click installs.
xdotool mousedown 1
sleep 0.4
shot install-step1-pressed
xdotool mouseup 1
sleep 0.4
sleep 1.2
shot install-step3-download
# While the package downloads the close cross shows and asks; staying goes on downloading.
MAIN=$WIN
click 534 17
check "the cross asks the install question while downloading" wait_window 退出安装 5
shot install-step3-question
click 303 137                      # 确定: go on installing
WIN=$MAIN
check "staying closes the question" window_gone 退出安装 5
INSTALLED="$PF86/Zarvi"
check "the package is installed into the default folder" wait_file "$INSTALLED/ZarviPlayer.exe" 30
sleep 1.5
shot install-step3-setup
check "the uninstaller is taken over (step 4)" wait_file "$INSTALLED/uninstall.exe" 30
sleep 0.8
shot install-step4
check "uninstall.dat kept beside it" test -f "$INSTALLED/uninstall.dat"
check "this program replaced unins000.exe" cmp -s "$BUILD/ZarviSetup.exe" "$INSTALLED/unins000.exe"
check "AppPath recorded" test "$(reg_query 'HKCU\Software\Zrx' AppPath)" = 'C:\Program Files (x86)\Zarvi\'
check "uninstall entry names unins000.exe" test "$(reg_query "$UNINSTALL_KEY" UninstallString)" = '"C:\Program Files (x86)\Zarvi\unins000.exe"'
for c in desktopicon "addurltodesktop 32" relation setautorun "statistic install"; do
  check "service program got '$c'" wait_record "serve $c" 10
done
check "the package ran silently into the folder" grep -q '^setup /VERYSILENT /DIR="C:\\Program Files (x86)\\Zarvi\\"$' "$RECORD"
click 276 232
check "the run button starts the player" wait_record 'player C:\Program Files (x86)\Zarvi\ZarviPlayer.exe' 15
check "the window closes" window_gone "$TITLE" 10
check "the program ends" wait_gone "/proc/$APP_PID" 10
check "the start page is written (option ticked)" test -n "$(reg_query 'HKCU\Software\Microsoft\Internet Explorer\Main' 'Start Page' | grep 'src=lm&ls=')"
check "nothing is downloaded into the per-user folder" test ! -e "$LOCALAPP/RiDodado/tmp/ZarviSetup.exe"
check "the package's protected work folder is gone once it ran" \
  bash -c '! ls "$0"/*/ZarviSetup.exe >/dev/null 2>&1' "$WINEPREFIX/drive_c/ProgramData/ZarviSetup"
wine taskkill /f /im ZarviPlayer.exe >/dev/null 2>&1

# ---- custom install: typed folder, options unticked, start page unticked
clean_install_state
server /_mode/good >/dev/null
export ZARVI_STANDIN_SETUP_DELAY_MS=500
start_app "$DL/ZarviSetup.exe"
check "the window appears again" wait_window "$TITLE"
click 31 349                       # start-page option off
click 500 354                      # custom install
shot install-step2
click 520 354                      # back
shot install-step1-back
click 500 354                      # custom install again
click 51 306                       # desktop icon off
click 226 306                      # file association off
click 260 131                      # the folder box
xdotool key --clearmodifiers ctrl+a
type_text 'C:\Custom Zarvi\Player'
sleep 0.3
shot install-step2-custom
click 276 232                      # install
CUSTOM="$WINEPREFIX/drive_c/Custom Zarvi/Player"
check "installed into the typed folder" wait_file "$CUSTOM/ZarviPlayer.exe" 30
check "step 4 reached (takeover in the typed folder)" wait_file "$CUSTOM/uninstall.exe" 30
check "service program got 'setautorun'" wait_record "serve setautorun" 10
check "service program got 'statistic install'" wait_record "serve statistic install" 10
sleep 1
check "no desktop icon command" bash -c "! grep -q '^serve desktopicon' '$RECORD'"
check "no file association command" bash -c "! grep -q '^serve relation' '$RECORD'"
click 534 17                       # the close cross on step 4
check "the window closes" window_gone "$TITLE" 10
check "no start page written (option unticked)" test -z "$(reg_query 'HKCU\Software\Microsoft\Internet Explorer\Main' 'Start Page')"
check "the player was not started" bash -c "! grep -q '^player ' '$RECORD'"
unset ZARVI_STANDIN_SETUP_DELAY_MS
finish
