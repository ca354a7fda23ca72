# Shared by the end-to-end walkthroughs: the real program under Wine on the X display, clicks by
# window coordinates through xdotool, checks of what it leaves behind, screenshots.
set -u
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}
export WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
SHOTS=$BUILD/screenshots
mkdir -p "$SHOTS"
PASSED=0
FAILED=0
WIN=

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 140 180); do
    [ -e /tmp/.X11-unix/X$n ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    WALK_XVFB=$!
    export DISPLAY=":$n"
    sleep 1
    break
  done
fi
"$ROOT/scripts/make-prefix"

WUSER=$(ls "$WINEPREFIX/drive_c/users" | grep -v '^Public$' | head -n1)
UHOME=$WINEPREFIX/drive_c/users/$WUSER
LOCALAPP=$UHOME/AppData/Local
PF86="$WINEPREFIX/drive_c/Program Files (x86)"
RECORD_WIN='C:\zarvi-e2e\record.txt'
RECORD=$WINEPREFIX/drive_c/zarvi-e2e/record.txt
mkdir -p "$WINEPREFIX/drive_c/zarvi-e2e"
export ZARVI_STANDIN_RECORD=$RECORD_WIN
export ZARVI_TEST_RECORD=$RECORD_WIN

ok() { echo "ok   - $*"; PASSED=$((PASSED + 1)); }
bad() { echo "FAIL - $*"; FAILED=$((FAILED + 1)); }
check() {  # check "description" command...
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
finish() {
  kill_leftovers
  [ -n "${WALK_XVFB:-}" ] && kill "$WALK_XVFB" 2>/dev/null
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

reg_query() {  # reg_query KEY VALUE: prints the data or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -E "^ +$2 +REG_" | sed -E "s/^ +$2 +REG_[A-Z_]+ +//"
}
reg_delete_key() { wine reg delete "$1" /f >/dev/null 2>&1 || true; }
server() { curl -s --max-time 5 "http://127.0.0.1:${ZARVI_TEST_PORT:-18476}$1"; }

# Forgets any earlier install: registry entries, the default folders, running programs.
kill_leftovers() {
  local p
  for p in ZarviSetup.exe Zarvi_update.exe unins000.exe fixplayer.exe ZarviPlayer.exe; do
    wine taskkill /f /im "$p" >/dev/null 2>&1 || true
  done
}
clean_install_state() {
  kill_leftovers
  reg_delete_key 'HKCU\Software\Zrx'
  reg_delete_key 'HKLM\SOFTWARE\Wow6432Node\ZarviSetup'
  reg_delete_key 'HKLM\SOFTWARE\ZarviSetup'
  reg_delete_key 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'
  wine reg delete 'HKCU\Software\Microsoft\Internet Explorer\Main' /v 'Start Page' /f >/dev/null 2>&1 || true
  rm -rf "$PF86/Zarvi" "$LOCALAPP/RiDodado" "$WINEPREFIX/drive_c/zarvi-e2e"
  mkdir -p "$WINEPREFIX/drive_c/zarvi-e2e"
  server /_mode/good >/dev/null
}

# Starts a program under Wine in the background; its pid in APP_PID.
start_app() {  # start_app WINDOWS_OR_UNIX_PATH ARGS...
  wine "$@" >/dev/null 2>&1 </dev/null &
  APP_PID=$!
}

# Waits for a top-level window with that exact title; its id in WIN.
wait_window() {  # wait_window TITLE [SECONDS]
  local title=$1 secs=${2:-20} i
  WIN=
  for i in $(seq $((secs * 10))); do
    WIN=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -n1)
    [ -n "$WIN" ] && { sleep 0.6; return 0; }
    sleep 0.1
  done
  return 1
}
window_gone() {  # window_gone TITLE SECONDS
  local i
  for i in $(seq $(($2 * 10))); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

click() {  # click X Y [BUTTON]: window-relative
  xdotool mousemove --window "$WIN" "$1" "$2" sleep 0.15 click "${3:-1}"
  sleep 0.4
}
hover() { xdotool mousemove --window "$WIN" "$1" "$2"; sleep 0.5; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.2; }

shot() { shot_as "$1"; }
shot_as() {  # shot_as NAME: the window's area of the screen
  local geo x y w h
  geo=$(xdotool getwindowgeometry "$WIN" 2>/dev/null)
  x=$(echo "$geo" | awk '/Position/ {split($2, p, ","); print p[1]}')
  y=$(echo "$geo" | awk '/Position/ {split($2, p, ","); print p[2]}')
  w=$(echo "$geo" | awk '/Geometry/ {split($2, g, "x"); print g[1]}')
  h=$(echo "$geo" | awk '/Geometry/ {split($2, g, "x"); print g[2]}')
  /usr/bin/import -window root -crop "${w}x${h}+${x}+${y}" +repage "$SHOTS/$1.png" 2>/dev/null
}

wait_file() {  # wait_file PATH SECONDS
  local i
  for i in $(seq $(($2 * 10))); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}
wait_gone() {
  local i
  for i in $(seq $(($2 * 10))); do [ -e "$1" ] || return 0; sleep 0.1; done
  return 1
}
record_has() { grep -qxF "$1" "$RECORD" 2>/dev/null; }
wait_record() {  # wait_record LINE SECONDS
  local i
  for i in $(seq $(($2 * 10))); do record_has "$1" && return 0; sleep 0.1; done
  return 1
}
