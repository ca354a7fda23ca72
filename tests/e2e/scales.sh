#!/usr/bin/env bash
# The program on a display at 100 %, 150 % and 200 % (Wine's LogPixels, as Windows sets it per
# monitor): the window is that much larger, answers the pointer at the scaled places and is
# painted at its size (screenshots scale-<dpi>-*.png; step 1 of each goes into the README); and
# the keyboard walkthrough with its screen reader once at 150 %. The prefix's own setting is put
# back at the end.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
READER=$BUILD/fixtures/acc_reader.exe
TREE_WIN='C:\zarvi-e2e\tree.txt'
TREE=$WINEPREFIX/drive_c/zarvi-e2e/tree.txt

# Wine reports the value to every program once its server starts again.
set_log_pixels() {  # set_log_pixels DPI|"": "" deletes the value
  if [ -n "$1" ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  else
    wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  fi
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
OLD_LOG_PIXELS=$(wine reg query 'HKCU\Control Panel\Desktop' /v LogPixels 2>/dev/null | tr -d '\r' |
  awk '/LogPixels/ {print $3}' || true)
[ -n "$OLD_LOG_PIXELS" ] && OLD_LOG_PIXELS=$((OLD_LOG_PIXELS))
trap 'kill_leftovers; set_log_pixels "$OLD_LOG_PIXELS"' EXIT

px() { echo $((($1 * DPI * 2 + 96) / 192)); }  # px UNITS: in pixels at the scale, rounded
heading_is() {  # heading_is TEXT: what a screen reader reads as the window's name
  rm -f "$TREE"
  wine "$READER" "$TREE_WIN" "$TITLE" >/dev/null 2>&1
  grep -qE "^client client .* $1\\|" "$TREE" 2>/dev/null
}

for DPI in 96 144 192; do
  set_log_pixels "$DPI"
  clean_install_state
  start_app "$BUILD/ZarviSetup.exe"
  check "$DPI dpi: the window appears" wait_window "$TITLE"
  xdotool mousemove 2 2
  sleep 0.6  # past the fade-in
  geometry=$(xdotool getwindowgeometry "$WIN" | awk '/Geometry/ {print $2}')
  check "$DPI dpi: the window is $(px 552)x$(px 365) ($geometry)" test "$geometry" = "$(px 552)x$(px 365)"
  shot "scale-$DPI-step1"
  hover "$(px 276)" "$(px 232)"              # 立即安装: its hover look fades in
  sleep 0.4
  shot "scale-$DPI-step1-hover"
  click "$(px 520)" "$(px 354)"              # 自定义安装
  check "$DPI dpi: 自定义安装 answers at its scaled place" heading_is 自定义安装
  xdotool mousemove 2 2
  sleep 0.5
  shot "scale-$DPI-step2"
  click "$(px 520)" "$(px 354)"              # 返回
  check "$DPI dpi: 返回 answers at its scaled place" heading_is 澜星影音
  click "$(px 534)" "$(px 17)"               # the close cross: the install question
  check "$DPI dpi: the close cross answers at its scaled place" wait_window 退出安装 5
  xdotool mousemove 2 2
  sleep 0.5
  shot "scale-$DPI-question"
  geometry=$(xdotool getwindowgeometry "$WIN" | awk '/Geometry/ {print $2}')
  check "$DPI dpi: the question is $(px 442)x$(px 193) ($geometry)" test "$geometry" = "$(px 442)x$(px 193)"
  kill_leftovers
  window_gone "$TITLE" 10
done

# The keyboard walkthrough, with the screen reader's stand-in, at 150 %.
set_log_pixels 144
if ZARVI_WALK_DPI=144 bash "$(dirname "$0")/keyboard-walkthrough.sh" "$BUILD" >"$SHOTS/keyboard-walkthrough-144.txt" 2>&1; then
  ok "the keyboard walkthrough at 150 % ($(tail -n1 "$SHOTS/keyboard-walkthrough-144.txt"))"
else
  bad "the keyboard walkthrough at 150 %:"
  grep '^FAIL' "$SHOTS/keyboard-walkthrough-144.txt"
fi
for DPI in 96 144 192; do
  [ -s "$SHOTS/scale-$DPI-step1.png" ] || bad "no screenshot of step 1 at $DPI dpi"
done
finish
