#!/usr/bin/env bash
# The installer and the uninstaller without a mouse: a custom install and then a removal done
# with Tab, Shift+Tab, Enter, Space, Esc, Alt+F4 and the arrow keys alone (and a folder typed),
# under Xvfb against the local package server. The focus ring is checked in the screenshots, and
# a screen reader's stand-in in a process of its own (fixtures/acc_reader.exe) reads the window.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'
READER=$BUILD/fixtures/acc_reader.exe
TREE_WIN='C:\zarvi-e2e\tree.txt'
TREE=$WINEPREFIX/drive_c/zarvi-e2e/tree.txt
RING='#1C4692'  # the skin's blue, which the focus ring is drawn in

press() {  # press KEY...: to the window that has the keyboard, one after another
  local k
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    sleep 0.3
  done
}
pixel() {  # pixel SHOT X Y: the colour of a screenshot's pixel, as #RRGGBB
  convert "$SHOTS/$1.png" -crop "1x1+$2+$3" +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n1
}
ring_at() { test "$(pixel "$1" "$2" "$3")" = "$RING"; }  # ring_at SHOT X Y: the ring passes there
read_tree() {  # read_tree TITLE: what a screen reader finds in that window, into $TREE
  rm -f "$TREE"
  wine "$READER" "$TREE_WIN" "$1" >/dev/null 2>&1
}
tree_has() { grep -qE "$1" "$TREE" 2>/dev/null; }  # tree_has REGEX: a line of the last reading
child() { tree_has "^child [0-9]+ $1 $2 $3\\|"; }  # child ROLE STATES NAME: so in the last reading
wait_tree() {  # wait_tree TITLE REGEX SECONDS: reads again until a line matches
  local i
  for i in $(seq $(($3 * 4))); do
    read_tree "$1"
    tree_has "$2" && return 0
    sleep 0.25
  done
  return 1
}

# ---- install: custom, into a typed folder, the desktop icon and the start page unticked
clean_install_state
cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
server /_mode/trickle >/dev/null
export ZARVI_STANDIN_SETUP_DELAY_MS=1500
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
xdotool mousemove 2 2  # the pointer away from the window: no hover look in the pictures
sleep 0.5
shot keyboard-step1-nokey
check "no focus ring before a key" bash -c "! [ '$(pixel keyboard-step1-nokey 492 17)' = '$RING' ]"
read_tree "$TITLE"
check "a screen reader reads the welcome page's heading" tree_has '^client client .* 澜星影音\|'
check "... 立即安装 as the default push button" child pushbutton focusable,default 立即安装
check "... the start-page option as a ticked check box" child checkbutton focusable,checked 设置青禾上网导航
check "... 自定义安装 as a link" child link focusable,linked 自定义安装

press Tab                               # 最小化
shot keyboard-step1-ring
check "the first Tab shows the ring on 最小化" ring_at keyboard-step1-ring 492 17
press Tab Tab Tab                       # 关闭, 立即安装, the start-page option
shot keyboard-step1-option
check "the ring on the start-page option" ring_at keyboard-step1-option 18 350
press space                             # untick it
read_tree "$TITLE"
check "the option reads unticked and focused" child checkbutton focused,focusable 设置青禾上网导航
press Tab Return                        # 自定义安装
sleep 0.4
shot keyboard-step2
read_tree "$TITLE"
check "Enter on the link opens the custom page" tree_has '^client client .* 自定义安装\|'
check "the link reads 返回 there and keeps the focus" child link focused,focusable,linked 返回
press Tab Tab Tab                       # 最小化, 关闭, the folder box
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 'C:\Keyboard Zarvi'
sleep 0.3
shot keyboard-step2-folder
check "the ring around the folder box" ring_at keyboard-step2-folder 92 131
press Tab Tab Tab Tab                   # out of the box: 更改目录, 恢复默认, 立即安装, the desktop icon
shot keyboard-step2-option
check "the ring on the desktop-icon option" ring_at keyboard-step2-option 38 306
press space                             # untick it
press shift+Tab                         # back to 立即安装
shot keyboard-step2-install
check "the ring on 立即安装" ring_at keyboard-step2-install 183 232
press Return
sleep 1.0
shot keyboard-step3-download
MAIN=$WIN
press Escape                            # as the close cross: the question, while it downloads
check "Esc asks the install question" wait_window 退出安装 5
shot keyboard-question
read_tree 退出安装
check "the question reads as a dialog named by its question" tree_has '^client dialog .* 确定要放弃安装澜星影音吗？\|'
check "确定 is its default button and has the focus" child pushbutton focused,focusable,default 确定
press Return                            # 确定: go on installing
WIN=$MAIN
check "Enter on the question stays" window_gone 退出安装 5
CUSTOM="$WINEPREFIX/drive_c/Keyboard Zarvi"
check "installed into the typed folder" wait_file "$CUSTOM/ZarviPlayer.exe" 40
check "step 4 reached" wait_file "$CUSTOM/uninstall.exe" 30
sleep 1.0
read_tree "$TITLE"
check "the finished page reads 安装完成" tree_has '^client client .* 安装完成\|'
check "the focus went on to 立即体验" child pushbutton focused,focusable,default 立即体验
shot keyboard-step4
check "the ring on 立即体验" ring_at keyboard-step4 183 232
check "service program got 'statistic install'" wait_record "serve statistic install" 10
check "no desktop icon command (unticked by Space)" bash -c "! grep -q '^serve desktopicon' '$RECORD'"
press Return                            # 立即体验
check "Enter starts the player" wait_record 'player C:\Keyboard Zarvi\ZarviPlayer.exe' 15
check "the window closes" window_gone "$TITLE" 10
check "the program ends" wait_gone "/proc/$APP_PID" 10
check "no start page written (unticked by Space)" \
  test -z "$(reg_query 'HKCU\Software\Microsoft\Internet Explorer\Main' 'Start Page')"
wine taskkill /f /im ZarviPlayer.exe >/dev/null 2>&1
unset ZARVI_STANDIN_SETUP_DELAY_MS
server /_mode/good >/dev/null

# ---- removal: the question, the choice by arrows, the reasons by Space, 卸载完成 by Enter
: > "$RECORD"
export ZARVI_STANDIN_UNINSTALL_DELAY_MS=1500
start_app "$(reg_query "$UNINSTALL_KEY" UninstallString | tr -d '"')"
check "the uninstall question appears" wait_window 卸载
xdotool mousemove 2 2
read_tree 卸载
check "再了解下 is its default button and has the focus" child pushbutton focused,focusable,default 再了解下
press Tab                               # 不要了
shot keyboard-uninstall-question
check "the ring on 不要了" ring_at keyboard-uninstall-question 347 144
press Return
check "the uninstall wizard appears" wait_window "$TITLE"
xdotool mousemove 2 2
read_tree "$TITLE"
check "the choice page reads its heading" tree_has '^client client .* 卸载澜星影音\|'
check "repair is the selected radio button" child radiobutton focusable,checked 使用遇到问题我要修复
check "removal is a radio button not selected" child radiobutton focusable 直接卸载澜星影音播放器
press Tab Tab Tab                       # 最小化, 关闭, the selected radio button
press Down                              # removal, selected
shot keyboard-uninstall-choice
check "the ring on the removal radio button" ring_at keyboard-uninstall-choice 190 225
read_tree "$TITLE"
check "Down selected the removal" child radiobutton focused,focusable,checked 直接卸载澜星影音播放器
press Tab Return                        # 继续
check "the package's uninstaller runs" wait_record 'uninstall /VERYSILENT' 10
shot keyboard-uninstall-removing
check "the questionnaire comes" wait_tree "$TITLE" '^client client .* 澜星影音已成功卸载\|' 20
check "the focus went on to 卸载完成" child pushbutton focused,focusable,default 卸载完成
press Tab Tab Tab Tab space             # 最小化, 关闭, 播放器不稳定, 内容不够丰富: ticked
press Tab Tab Tab space                 # 功能不完善, 播放不流畅, 就是不想用: ticked
shot keyboard-uninstall-reasons
check "the ring on 就是不想用" ring_at keyboard-uninstall-reasons 220 189
read_tree "$TITLE"
check "the ticked reasons read checked" child checkbutton focusable,checked 内容不够丰富
press Tab Tab Return                    # 安装新版本, 卸载完成
check "the window closes" window_gone "$TITLE" 10
check "the feedback reaches the service program" wait_record 'serve statistic feedback_01001' 10
check "the program ends" wait_gone "/proc/$APP_PID" 15
check "its own file is removed after it ends" wait_gone "$CUSTOM/unins000.exe" 30
check "the player's files are gone" bash -c "! ls '$CUSTOM'/*.exe '$CUSTOM'/*.dat 2>/dev/null | grep -q ."
check "the uninstall entry is gone" test -z "$(reg_query "$UNINSTALL_KEY" UninstallString)"
unset ZARVI_STANDIN_UNINSTALL_DELAY_MS

# ---- Esc, Esc and Alt+F4, Alt+F4 on the first page: the question, then 取消安装
for keys in "Escape Escape" "alt+F4 alt+F4"; do
  clean_install_state
  start_app "$DL/ZarviSetup.exe"
  check "the installer appears ($keys)" wait_window "$TITLE"
  set -- $keys
  press "$1"
  check "$1 asks the install question" wait_window 退出安装 5
  press "$2"
  check "$2 on the question leaves" window_gone "$TITLE" 10
  check "the program ends ($keys)" wait_gone "/proc/$APP_PID" 10
  check "nothing was installed ($keys)" bash -c "test ! -e '$PF86/Zarvi/ZarviPlayer.exe' && ! grep -q '^setup ' '$RECORD'"
done

# ---- Alt+F4 asks as the close cross does; Tab reaches 取消安装 on the question
clean_install_state
start_app "$DL/ZarviSetup.exe"
check "the installer appears again" wait_window "$TITLE"
press alt+F4
check "Alt+F4 asks the install question" wait_window 退出安装 5
press Tab Tab                           # from 确定 round the close cross to 取消安装
shot keyboard-question-giveup
press Return
check "取消安装 by Enter leaves" window_gone "$TITLE" 10
check "the program ends" wait_gone "/proc/$APP_PID" 10
check "nothing was installed" test ! -e "$PF86/Zarvi/ZarviPlayer.exe"
finish
