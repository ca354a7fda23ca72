#!/usr/bin/env bash
# The silent repair: "fixsetup" on an installed copy relaunches itself hidden as fixplayer.exe,
# which downloads and reinstalls the package into the recorded folder without any window,
# applies the default options and starts the player.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
INSTALLED="$PF86/Zarvi"

clean_install_state
cp "$BUILD/ZarviSetup.exe" "$UHOME/Downloads/ZarviSetup.exe"
start_app "$UHOME/Downloads/ZarviSetup.exe"
wait_window "$TITLE"
click 31 349
click 276 232
check "a real install first" wait_file "$INSTALLED/uninstall.exe" 40
sleep 0.5
click 534 17
window_gone "$TITLE" 10
wait_gone "/proc/$APP_PID" 10
mkdir -p "$INSTALLED/mirtplayer/sub"
echo leftover > "$INSTALLED/mirtplayer/sub/old.txt"
rm -f "$INSTALLED/ZarviPlayer.exe"   # something broke
: > "$RECORD"

# Watch for any window of the program while the repair runs.
(
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "^$TITLE\$" >/dev/null 2>&1 && { echo shown > "$BUILD/repair-window-seen"; break; }
    sleep 0.1
  done
) &
WATCH=$!
rm -f "$BUILD/repair-window-seen"
start_app "$INSTALLED/unins000.exe" fixsetup
check "the relauncher ends at once" wait_gone "/proc/$APP_PID" 15
check "its copy fixplayer.exe is made beside it" test -f "$INSTALLED/fixplayer.exe"
check "the copy started hidden with 'fixsetup run'" bash -c "pgrep -f 'fixplayer.exe fixsetup ru[n]' >/dev/null"
check "the package is reinstalled" wait_record 'setup /VERYSILENT /DIR="C:\Program Files (x86)\Zarvi\"' 30
check "the player file is back" wait_file "$INSTALLED/ZarviPlayer.exe" 10
for c in desktopicon relation "statistic install"; do
  check "service program got '$c'" wait_record "serve $c" 10
done
check "no 'addurltodesktop' or 'setautorun' on the silent path" bash -c "! grep -qE '^serve (addurltodesktop|setautorun)' '$RECORD'"
# The silent path opens the player by the name "zarviplayer.exe".
check "the player is started" bash -c "for i in \$(seq 150); do grep -qix 'player C:.Program Files (x86).Zarvi.zarviplayer.exe' '$RECORD' && exit 0; sleep 0.1; done; exit 1"
check "the hidden instance ends" bash -c 'for i in $(seq 100); do pgrep -f "fixplayer.exe fixsetup ru[n]" >/dev/null || exit 0; sleep 0.1; done; exit 1'
check "the leftover folder mirtplayer is removed" test ! -e "$INSTALLED/mirtplayer"
kill $WATCH 2>/dev/null
wait $WATCH 2>/dev/null
check "no window was shown" test ! -e "$BUILD/repair-window-seen"

# ---- "fixsetup" from a foreign folder (a Downloads folder) repairs nothing there
: > "$RECORD"
for args in "fixsetup" "fixsetup run"; do
  wine "$UHOME/Downloads/ZarviSetup.exe" $args </dev/null >/dev/null 2>&1
  check "'$args' from Downloads ends with exit code 2" test $? = 2
done
check "no copy made in Downloads" test ! -e "$UHOME/Downloads/fixplayer.exe"
check "no package ran" bash -c "! grep -q '^setup ' '$RECORD'"
check "nothing installed into Downloads" test ! -e "$UHOME/Downloads/ZarviPlayer.exe"
check "the log says why" grep -q 'repair refused: this program runs from' "$UHOME/Temp/ZarviSetup.log"
finish
