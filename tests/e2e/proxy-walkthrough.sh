#!/usr/bin/env bash
# An install behind the system proxy, as in an office: the package's host (under .invalid, which
# no resolver knows) resolves only in the proxy's own name table, and the proxy is a real squid of its own (its port is the
# package server's + 2000; its configuration, name table, logs and pid in BUILD/squid). The
# proxy is typed into Internet Options, both forms Windows writes. The program is the walkthrough's
# build (BUILD/fixtures/proxied), whose package address names that host.
source "$(dirname "$0")/lib/walk.bash"
TITLE=澜星影音安装程序
DL=$UHOME/Downloads
PORT=${ZARVI_TEST_PORT:-18476}
SQUID_PORT=$((PORT + 2000))
SQ=$BUILD/squid
HOST=zarvi-down.invalid
SETTINGS='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
PROGRAM=$BUILD/fixtures/proxied/ZarviSetup.exe

forget_proxy() {
  wine reg delete "$SETTINGS" /v ProxyEnable /f >/dev/null 2>&1
  wine reg delete "$SETTINGS" /v ProxyServer /f >/dev/null 2>&1
  wine reg delete "$SETTINGS\\Connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
  true
}
stop_squid() {
  [ -n "${SQUID_PID:-}" ] && kill "$SQUID_PID" 2>/dev/null && wait "$SQUID_PID" 2>/dev/null
  SQUID_PID=
  true
}
cleanup() {
  stop_squid
  forget_proxy
}
trap cleanup EXIT

if ! command -v squid >/dev/null && [ ! -x /usr/sbin/squid ]; then
  bad "squid is installed (scripts/setup-env installs it)"
  finish
  exit 1
fi
SQUID=$(command -v squid || echo /usr/sbin/squid)

# ---- the proxy: a private configuration, nothing of the system's squid
rm -rf "$SQ"
mkdir -p "$SQ"
echo "127.0.0.1 $HOST" > "$SQ/hosts"
cat > "$SQ/squid.conf" <<EOF
http_port 127.0.0.1:$SQUID_PORT
hosts_file $SQ/hosts
pid_filename $SQ/squid.pid
access_log stdio:$SQ/access.log
cache_log $SQ/cache.log
cache_store_log none
netdb_filename none
coredump_dir $SQ
cache deny all
cache_mem 8 MB
visible_hostname zarvi-walkthrough
# Names outside the table are asked of 127.0.0.1, where nothing answers: no query leaves the machine.
dns_nameservers 127.0.0.1
shutdown_lifetime 0 seconds
acl walkthrough src 127.0.0.1/32
http_access allow walkthrough
http_access deny all
EOF
# Run as root, squid works as its own user: let that one write the logs.
[ "$(id -u)" = 0 ] && id proxy >/dev/null 2>&1 && chown -R proxy "$SQ"
"$SQUID" -N -f "$SQ/squid.conf" </dev/null >"$SQ/stdout.log" 2>&1 &
SQUID_PID=$!
up=
for _ in $(seq 100); do
  curl -s --max-time 2 --noproxy '' -x "http://127.0.0.1:$SQUID_PORT" -o /dev/null "http://$HOST:$PORT/_mode" && { up=1; break; }
  sleep 0.1
done
check "squid answers on its own port" test -n "$up"

# ---- Internet Options: the manual proxy, both forms
clean_install_state
forget_proxy
wine reg add "$SETTINGS" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add "$SETTINGS" /v ProxyServer /t REG_SZ /d "127.0.0.1:$SQUID_PORT" /f >/dev/null 2>&1
blob=$(python3 -c '
import struct, sys
proxy = sys.argv[1].encode()
b = struct.pack("<III", 0x46, 1, 1 | 2) + struct.pack("<I", len(proxy)) + proxy
b += struct.pack("<I", 0) + struct.pack("<I", 0) + bytes(32)
print(b.hex())' "127.0.0.1:$SQUID_PORT")
wine reg add "$SETTINGS\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1

# ---- a one-click install
rm -f "$UHOME/Temp/ZarviSetup.log"
cp "$PROGRAM" "$DL/ZarviSetup.exe"
export ZARVI_STANDIN_SETUP_DELAY_MS=500
start_app "$DL/ZarviSetup.exe"
check "the window appears" wait_window "$TITLE"
click 276 232
sleep 1
shot proxy-step3
INSTALLED="$PF86/Zarvi"
check "the package is installed into the default folder" wait_file "$INSTALLED/ZarviPlayer.exe" 60
check "the uninstaller is taken over (step 4)" wait_file "$INSTALLED/uninstall.exe" 30
sleep 0.8
shot proxy-step4
check "the package came through squid" grep -q "GET http://$HOST:$PORT/down/setup_new.exe" "$SQ/access.log"
LOG=$UHOME/Temp/ZarviSetup.log
check "the log names the proxy and why" \
  grep -q "download attempt 1/3 http://$HOST:$PORT/down/setup_new.exe through proxy 127.0.0.1:$SQUID_PORT (the manual proxy): status 200" "$LOG"
check "the package was verified" grep -q "download verified" "$LOG"
click 534 17                       # the close cross on the finished page
check "the program ends" wait_gone "/proc/$APP_PID" 15
kill_leftovers
pid=$SQUID_PID
stop_squid
check "squid is stopped" bash -c '! kill -0 "$0" 2>/dev/null' "$pid"
forget_proxy
check "Internet Options are as before" test -z "$(reg_query "$SETTINGS" ProxyServer)"
finish
