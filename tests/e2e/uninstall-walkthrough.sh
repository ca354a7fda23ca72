#!/usr/bin/env bash
# The uninstaller as a user meets it, after a real install from the stand-in package: the
# uninstall entry's command, the question, removal with progress, the reasons, 卸载完成 and the
# program's own removal; then repair, 再了解下, and the install question answered both ways.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
INSTALLED="$PF86/Zarvi"
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'

install_player() {
  clean_install_state
  cp "$BUILD/ZarviSetup.exe" "$DL/ZarviSetup.exe"
  start_app "$DL/ZarviSetup.exe"
  wait_window "$TITLE" || return 1
  click 31 349                     # no start page
  click 276 232                    # one-click install
  wait_file "$INSTALLED/uninstall.exe" 40 || return 1
  sleep 0.5
  click 534 17                     # close on step 4
  window_gone "$TITLE" 10
  wait_gone "/proc/$APP_PID" 10
}

# Starts the uninstaller the way the system's list of programs does: by its registered command.
start_uninstaller() {
  local cmd
  cmd=$(reg_query "$UNINSTALL_KEY" UninstallString | tr -d '"')
  start_app "$cmd"
}

# ---- removal
check "a real install first" install_player
: > "$RECORD"
export ZARVI_STANDIN_UNINSTALL_DELAY_MS=2000
start_uninstaller
check "the uninstall question appears" wait_window 卸载
shot uninstall-question
click 386 144                       # 不要了: go on removing
check "the uninstall wizard appears" wait_window "$TITLE"
shot uninstall-step1
click 200 225                       # remove instead of repair
sleep 0.4
shot uninstall-step1-remove
click 255 328                       # 继续
sleep 1.0
shot uninstall-step2
check "the package's uninstaller runs silently" wait_record 'uninstall /VERYSILENT' 10
sleep 2.5
shot uninstall-step3
click 233 156                       # 内容不够丰富
click 233 189                       # 就是不想用
shot uninstall-step3-reasons
click 276 264                       # 卸载完成
check "the window closes" window_gone "$TITLE" 10
check "the feedback reaches the service program" wait_record 'serve statistic feedback_01001' 10
check "the program ends" wait_gone "/proc/$APP_PID" 15
check "its own file is removed after it ends" wait_gone "$INSTALLED/unins000.exe" 30
check "the batch file removed itself" wait_gone "$INSTALLED/_deleteme.bat" 30
check "the player's files are gone" bash -c "! ls '$INSTALLED'/*.exe '$INSTALLED'/*.dat 2>/dev/null | grep -q ."
check "AppPath is gone" test -z "$(reg_query 'HKCU\Software\Zrx' AppPath)"
check "the uninstall entry is gone" test -z "$(reg_query "$UNINSTALL_KEY" UninstallString)"
check "the downloaded package's folder is left alone" test -d "$LOCALAPP/RiDodado/tmp"
unset ZARVI_STANDIN_UNINSTALL_DELAY_MS

# ---- repair: the update copy starts in install mode and nothing is removed
check "a real install for repair" install_player
: > "$RECORD"
start_uninstaller
check "the question appears" wait_window 卸载
click 386 144
check "the uninstall wizard appears" wait_window "$TITLE"
click 255 328                       # 继续 with repair preselected
check "the update copy is made" wait_file "$INSTALLED/Zarvi_update.exe" 10
check "the update copy shows the install wizard" wait_window "$TITLE" 15
shot repair-update-copy
check "the update copy was started with \"install\"" bash -c "pgrep -f 'Zarvi_update.exe instal[l]' >/dev/null"
check "nothing was removed" test -f "$INSTALLED/ZarviPlayer.exe" -a -f "$INSTALLED/uninstall.exe"
check "the package's uninstaller did not run" bash -c "! grep -q '^uninstall ' '$RECORD'"
click 534 17                        # close the update copy: the install question
check "the install question appears" wait_window 退出安装
click 160 137                       # 取消安装: leave
check "the update copy closes" window_gone "$TITLE" 10

# ---- 再了解下: the home page opens (through the recording stand-in) and nothing is removed
: > "$RECORD"

start_uninstaller
check "the question appears again" wait_window 卸载
hover 282 145
shot uninstall-question-hover
click 282 145                       # 再了解下
check "the home page is opened" wait_record "recorder.exe \"http://127.0.0.1:${ZARVI_TEST_PORT:-18476}/\"" 10
check "the program ends without a wizard" wait_gone "/proc/$APP_PID" 10
check "nothing was removed" test -f "$INSTALLED/ZarviPlayer.exe"

# ---- the install question on step 1, answered both ways
clean_install_state
start_app "$DL/ZarviSetup.exe"
check "the installer appears" wait_window "$TITLE"
click 534 17
check "the install question appears" wait_window 退出安装
shot install-question
click 303 137                       # 确定: go on installing
check "the install starts instead of closing" wait_file "$INSTALLED/uninstall.exe" 40
check "the window stays" wait_window "$TITLE" 5
click 534 17
window_gone "$TITLE" 10
clean_install_state
start_app "$DL/ZarviSetup.exe"
wait_window "$TITLE"
click 534 17
check "the install question appears again" wait_window 退出安装
click 160 137                       # 取消安装: leave
check "the installer closes" window_gone "$TITLE" 10
check "the program ends" wait_gone "/proc/$APP_PID" 10
check "nothing was installed" test ! -e "$INSTALLED/ZarviPlayer.exe"
finish
