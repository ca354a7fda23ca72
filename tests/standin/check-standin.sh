#!/usr/bin/env bash
# Checks the stand-in player package and the local package server for real: the signed
# variants with osslsigncode and openssl, the server's modes and endpoints with curl on
# 127.0.0.1, and under Wine the setup, service program, player and uninstaller with their
# files, registry values and record lines.
#
# usage: check-standin.sh [BUILD_DIR]
#   BUILD_DIR   the build tree holding stand-in/ (default: $ZARVI_BUILD_DIR, else build/)
#   WINEPREFIX  the Wine prefix to use (default: BUILD_DIR/wineprefix; made on first use)
#   ZARVI_TEST_SIGNER_CERT  the signer's PEM certificate (default: read from CMakeCache.txt)
#   DISPLAY     an X display for the player window; without one a private Xvfb is started
# Writes only inside the Wine prefix (HKCU\Software\Zrx, the package's uninstall key,
# C:\zarvi-standin-test, two folders under C:\Program Files (x86)) and a temp folder of its own.
# The last line is "N passed, M failed"; the exit status is non-zero when anything failed.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${ZARVI_BUILD_DIR:-$here/build}}" && pwd) || exit 2
out=$build/stand-in
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all LANG=C.UTF-8
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
case $WINEPREFIX in /?*/*) ;; *) echo "refusing WINEPREFIX '$WINEPREFIX'" >&2; exit 2 ;; esac

passed=0 failed=0
ok() {  # ok DESCRIPTION COMMAND...: one check
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what" >&2; fi
}
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }
eq() { [ "$1" = "$2" ] || { echo "  expected [$2]" >&2; echo "  got      [$1]" >&2; return 1; }; }

for f in setup_new setup_unsigned setup_foreign setup_altered runline unins000; do
  [ -f "$out/$f.exe" ] || { echo "missing $out/$f.exe: build the target standin_packages with the test certificates" >&2; failed=1; finish; }
done
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
signer=${ZARVI_TEST_SIGNER_CERT:-$(cached ZARVI_TEST_SIGNER_CERT)}
[ -n "$signer" ] || signer=$(cached ZARVI_TEST_CERT_DIR)/signer.pem
[ -f "$signer" ] || { echo "no signer certificate (ZARVI_TEST_SIGNER_CERT)" >&2; failed=1; finish; }

scratch=$(mktemp -d /tmp/zarvi-standin-check.XXXXXX)
server_pid= xvfb_pid= player_pid=
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---------------------------------------------------------------- signatures of the variants
sha_of_signer() {  # SHA-256 of the certificate that signed a package, empty when unsigned
  osslsigncode extract-signature -in "$1" -out "$scratch/sig.p7" >/dev/null 2>&1 || return 0
  openssl pkcs7 -inform DER -in "$scratch/sig.p7" -print_certs 2>/dev/null |
    openssl x509 -outform DER 2>/dev/null | sha256sum | cut -d' ' -f1
  rm -f "$scratch/sig.p7"
}
digest_intact() {  # yes when the file carries a signature whose digest matches the file
  grep -q 'Calculated message digest' <<<"$1" && ! grep -q MISMATCH <<<"$1" && echo yes || echo no
}
pin=$(openssl x509 -in "$signer" -outform DER | sha256sum | cut -d' ' -f1)
# variant | osslsigncode verify against the signer | digest intact | signed by the pinned signer
while read -r variant verifies intact pinned; do
  log=$(osslsigncode verify -CAfile "$signer" -in "$out/$variant.exe" 2>&1); rc=$?
  sha=$(sha_of_signer "$out/$variant.exe")
  ok "$variant: verify ($verifies)" eq "$([ $rc -eq 0 ] && echo yes || echo no)" "$verifies"
  ok "$variant: digest intact ($intact)" eq "$(digest_intact "$log")" "$intact"
  ok "$variant: signer pinned ($pinned)" eq "$([ "$sha" = "$pin" ] && echo yes || echo no)" "$pinned"
done <<'EOF'
setup_new      yes yes yes
setup_unsigned no  no  no
setup_foreign  no  yes no
setup_altered  no  no  yes
EOF
ok "foreign signer carries the signer's subject name" eq \
  "$(osslsigncode verify -in "$out/setup_foreign.exe" 2>&1 | grep -m1 'Subject:')" \
  "$(osslsigncode verify -in "$out/setup_new.exe" 2>&1 | grep -m1 'Subject:')"

# ---------------------------------------------------------------- package server
python3 "$here/scripts/pkgserver.py" --root "$out" --port 0 --port-file "$scratch/port" \
  --stall-ms 1200 --log "$scratch/server.log" &
server_pid=$!
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port=$(cat "$scratch/port" 2>/dev/null)
ok "server writes its port file" test -n "$port"
base=http://127.0.0.1:$port
get() { curl -s --max-time 20 "$@"; }

# mode | status | file served
while read -r mode code file; do
  ok "mode $mode is set" eq "$(get "$base/_mode/$mode")" ok
  got=$(get -o "$scratch/body" -w '%{http_code} %{content_type}' "$base/down/setup_new.exe")
  ok "mode $mode answers $code" eq "${got%% *}" "$code"
  if [ "$file" != - ]; then
    ok "mode $mode serves $file" cmp -s "$scratch/body" "$out/$file"
    ok "mode $mode content type" eq "${got#* }" application/octet-stream
  fi
done <<'EOF'
good     200 setup_new.exe
unsigned 200 setup_unsigned.exe
foreign  200 setup_foreign.exe
altered  200 setup_altered.exe
404      404 -
500      500 -
EOF
size=$(stat -c %s "$out/setup_new.exe")

get "$base/_mode/cut" >/dev/null
got=$(get -o "$scratch/body" -w '%{http_code} %{size_download}' "$base/down/setup_new.exe"); rc=$?
ok "cut: curl reports a partial body" eq "$rc" 18
ok "cut: half of the package after a 200" eq "$got" "200 $((size / 2))"

get "$base/_mode/stall" >/dev/null
start=$(get -o "$scratch/body" -w '%{time_starttransfer}' "$base/down/setup_new.exe")
ok "stall: first byte after the stall time ($start s)" awk "BEGIN{exit !($start >= 1.1)}"
ok "stall: then the whole package" cmp -s "$scratch/body" "$out/setup_new.exe"

get "$base/_mode/trickle" >/dev/null
t=$(get -o "$scratch/body" -w '%{time_starttransfer} %{time_total}' "$base/down/setup_new.exe")
ok "trickle: starts at once, lasts about 3 s ($t)" awk "BEGIN{split(\"$t\",a,\" \"); exit !(a[1] < 1 && a[2] >= 2.5 && a[2] < 6)}"
ok "trickle: the whole package" cmp -s "$scratch/body" "$out/setup_new.exe"

ok "unknown mode refused" eq "$(get -o /dev/null -w '%{http_code}' "$base/_mode/bogus")" 400
ok "mode reads back" eq "$(get "$base/_mode/good"; get "$base/_mode")" okgood

got=$(get -L --max-redirs 15 -o "$scratch/body" -w '%{http_code} %{num_redirects}' "$base/redirect/15")
ok "redirect/15 is 15 redirects to the package" eq "$got" "200 15"
ok "redirect chain ends at the package" cmp -s "$scratch/body" "$out/setup_new.exe"
get -L --max-redirs 15 -o /dev/null "$base/redirect/16"; rc=$?
ok "redirect/16 exceeds a limit of 15" eq "$rc" 47
ok "redirect/1 leads to the package" eq \
  "$(get -o /dev/null -w '%{http_code} %{redirect_url}' "$base/redirect/1")" "302 $base/down/setup_new.exe"

for code in 404 418 500 503; do
  ok "status/$code" eq "$(get -o /dev/null -w '%{http_code}' "$base/status/$code")" "$code"
done

big=$((256 << 20))
ok "size/256MiB streams every byte" eq "$(get -o /dev/null -w '%{http_code} %{size_download}' --max-time 60 "$base/size/$big")" "200 $big"
ok "size bytes follow i % 251" eq "$(get "$base/size/600" | od -An -tu1 -j 249 -N 4 | xargs)" "249 250 0 1"
got=$(get -o /dev/null -w '%{http_code} %{size_download}' "$base/cut/1000"); rc=$?
ok "cut/1000 sends 500 bytes and breaks off" eq "$got $rc" "200 500 18"
ok "keep-alive: two requests on one connection" eq \
  "$(get -o /dev/null -o /dev/null -w '%{num_connects}' "$base/size/10" "$base/down/setup_new.exe")" 10
ok "last package request is shown" grep -q '^User-Agent: zarvi-check' <(
  get -A zarvi-check -o /dev/null "$base/down/setup_new.exe"; get "$base/_last")
ok "server listens on 127.0.0.1 only" eq "$(ss -ltnH "sport = :$port" | awk '{print $4}')" "127.0.0.1:$port"

# ---------------------------------------------------------------- under Wine
win() { "$here/scripts/wine-run" "$@"; }
win cmd /c exit >/dev/null 2>&1 </dev/null            # makes the prefix on first use
wineserver -p 30 >/dev/null 2>&1 </dev/null || true   # stays warm until 30 s after the last process

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 91 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 >/dev/null 2>&1 & xvfb_pid=$!
    export DISPLAY=":$n"; sleep 1; break
  done
fi

drive_c=$WINEPREFIX/drive_c
cd "$drive_c" || exit 2                     # a working folder that Wine can reach
T=$drive_c/zarvi-standin-test          # C:\zarvi-standin-test
rm -rf "$T"; mkdir -p "$T/bin"
cp "$out/runline.exe" "$out/setup_new.exe" "$out/unins000.exe" "$T/bin/"
export ZARVI_STANDIN_RECORD='C:\zarvi-standin-test\record.txt'
record=$T/record.txt
last_record() { tail -n 1 "$record" 2>/dev/null; }
run() { ZARVI_RUNLINE="$1" win 'C:\zarvi-standin-test\bin\runline.exe' ${2:-} </dev/null; }
ms() { date +%s%3N; }

UNKEY='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6E0B5A3C-1F47-4D29-A8B2-73C9E5D0F41B}_is1'
KEY32="HKLM\\SOFTWARE\\Wow6432Node\\${UNKEY#SOFTWARE\\}"
has_key() { win reg query "$1" /reg:64 >/dev/null 2>&1 </dev/null; }
reg_get() {  # reg_get KEY VALUE: the string value, read through an export (keeps Chinese intact)
  win reg export "$1" 'C:\zarvi-standin-test\q.reg' /y /reg:64 >/dev/null 2>&1 </dev/null || return 0
  python3 - "$T/q.reg" "$2" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-16").read()
prefix = '"%s"="' % sys.argv[2]
for line in text.splitlines():
    if line.startswith(prefix):
        v, out, i = line[len(prefix):-1], "", 0
        while i < len(v):
            if v[i] == "\\": i += 1
            out += v[i]; i += 1
        print(out)
PY
  rm -f "$T/q.reg"
}
clean_registry() {
  win reg delete 'HKCU\Software\Zrx' /f >/dev/null 2>&1 </dev/null
  win reg delete "$KEY32" /f /reg:64 >/dev/null 2>&1 </dev/null
}
clean_registry

# Install into a folder with blanks and Chinese characters, with the installer's exact line.
D='C:\Program Files (x86)\测试 Zarvi\'
U=$drive_c/'Program Files (x86)/测试 Zarvi'
rm -rf "$U"
run "\"C:\\zarvi-standin-test\\bin\\setup_new.exe\" /VERYSILENT /DIR=\"$D\""; rc=$?
ok "setup ends with 0" eq "$rc" 0
for f in ZarviPlayer ZarviServe unins000; do
  ok "setup installs $f.exe as built" cmp -s "$U/$f.exe" "$out/$f.exe"
done
ok "setup writes unins000.dat" test -s "$U/unins000.dat"
ok "setup records its parameters" eq "$(last_record)" "setup /VERYSILENT /DIR=\"$D\""
ok "AppPath is the folder with a backslash" eq "$(reg_get 'HKCU\Software\Zrx' AppPath)" "$D"
ok "UninstallString is the quoted uninstaller" eq "$(reg_get "$KEY32" UninstallString)" "\"${D}unins000.exe\""
ok "uninstall key has a DisplayName" test -n "$(reg_get "$KEY32" DisplayName)"
ok "uninstall key is not in the 64-bit view" eval '! has_key "HKLM\\$UNKEY"'

# The service program records each command line as received, also many at once.
run "\"${D}ZarviServe.exe\" statistic install"
ok "serve records 'statistic install'" eq "$(last_record)" "serve statistic install"
run "\"${D}ZarviServe.exe\" addurltodesktop 32"
ok "serve records 'addurltodesktop 32'" eq "$(last_record)" "serve addurltodesktop 32"
: >"$record"
run "\"${D}ZarviServe.exe\" statistic feedback_01001 $(printf 'x%.0s' $(seq 200))" 30
ok "30 service processes at once leave 30 whole lines" eq \
  "$(sort "$record" | uniq -c | awk '{print $1, $4, length($5)}')" "30 feedback_01001 200"
stamp=check-$$-$(ms)
ZARVI_STANDIN_RECORD= run "\"${D}ZarviServe.exe\" $stamp"
ok "without ZARVI_STANDIN_RECORD the record is in %LOCALAPPDATA%" \
  grep -Fqx "serve $stamp" "$drive_c"/users/*/AppData/Local/zarvi-standin-record.txt

# The takeover's renames: the uninstaller finds uninstall.dat by its own name.
mv "$U/unins000.exe" "$U/uninstall.exe"; mv "$U/unins000.dat" "$U/uninstall.dat"
run "\"${D}uninstall.exe\" /VERYSILENT"; rc=$?
ok "renamed uninstaller ends with 0" eq "$rc" 0
ok "renamed uninstaller records its parameters" eq "$(last_record)" "uninstall /VERYSILENT"
ok "uninstall removes the whole folder" eval '! test -e "$U"'
ok "uninstall removes AppPath and the Zrx key it created" eval '! has_key "HKCU\\Software\\Zrx"'
ok "uninstall removes the uninstall key" eval '! has_key "$KEY32"'

# A running player, an unlisted file and the installer's copy as unins000.exe all stay.
if [ -n "${DISPLAY:-}" ]; then
  run "\"C:\\zarvi-standin-test\\bin\\setup_new.exe\" /VERYSILENT /DIR=\"$D\"" >/dev/null
  mv "$U/unins000.exe" "$U/uninstall.exe"; mv "$U/unins000.dat" "$U/uninstall.dat"
  cp "$out/runline.exe" "$U/unins000.exe"; echo keep >"$U/keep.txt"
  # Started directly, not through the win function, so that $! is the player's own process.
  "$here/scripts/wine-run" "${D}ZarviPlayer.exe" </dev/null >/dev/null 2>&1 & player_pid=$!
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --name '^ZarviPlayer$' 2>/dev/null | head -1); [ -n "$window" ] && break; sleep 0.1
  done
  ok "player shows its window" test -n "$window"
  ok "player records its own path" grep -Fqx "player ${D}ZarviPlayer.exe" "$record"
  run "\"${D}uninstall.exe\" /VERYSILENT"
  ok "running player is skipped" test -f "$U/ZarviPlayer.exe"
  ok "listed files go, unlisted ones stay" eq \
    "$(cd "$U" && ls | tr '\n' ' ')" "ZarviPlayer.exe keep.txt unins000.exe "
  ok "installer's unins000.exe is left alone" cmp -s "$U/unins000.exe" "$out/runline.exe"
  kill "$player_pid" 2>/dev/null; wait "$player_pid" 2>/dev/null; player_pid=
  for _ in $(seq 50); do xdotool search --name '^ZarviPlayer$' >/dev/null 2>&1 || break; sleep 0.1; done
  ok "player ends when killed" eval '! xdotool search --name "^ZarviPlayer\$" >/dev/null 2>&1'
  rm -rf "$U"
else
  echo "FAIL: no X display for the player" >&2; failed=$((failed + 1))
fi

# /DIR forms: quoted or not, lower case, whole switch quoted, missing folders, no /DIR at all.
# switch | unix folder expected | AppPath expected
while IFS='|' read -r switch folder apppath; do
  clean_registry
  what=${switch:-no /DIR}
  run "\"C:\\zarvi-standin-test\\bin\\setup_new.exe\" /VERYSILENT $switch" >/dev/null
  ok "$what: installs" test -f "$drive_c/$folder/ZarviServe.exe"
  ok "$what: AppPath" eq "$(reg_get 'HKCU\Software\Zrx' AppPath)" "$apppath"
  ok "$what: UninstallString" eq "$(reg_get "$KEY32" UninstallString)" "\"${apppath}unins000.exe\""
  run "\"${apppath}unins000.exe\"" >/dev/null
  ok "$what: uninstaller without /VERYSILENT removes it" eval '! test -e "$drive_c/$folder"'
done <<'EOF'
/DIR=C:\zarvi-standin-test\plain|zarvi-standin-test/plain|C:\zarvi-standin-test\plain\
/dir="C:\zarvi-standin-test\new\深 层"|zarvi-standin-test/new/深 层|C:\zarvi-standin-test\new\深 层\
"/DIR=C:\zarvi-standin-test\whole quoted\"|zarvi-standin-test/whole quoted|C:\zarvi-standin-test\whole quoted\
|Program Files (x86)/Zarvi|C:\Program Files (x86)\Zarvi\
EOF
clean_registry

# An existing HKCU\Software\Zrx key (with other values) is kept by the uninstaller.
win reg add 'HKCU\Software\Zrx' /v Other /d keep /f >/dev/null 2>&1 </dev/null
run '"C:\zarvi-standin-test\bin\setup_new.exe" /VERYSILENT /DIR=C:\zarvi-standin-test\pre' >/dev/null
run '"C:\zarvi-standin-test\pre\unins000.exe" /VERYSILENT' >/dev/null
ok "a Zrx key the setup did not create stays, without AppPath" eq \
  "$(reg_get 'HKCU\Software\Zrx' Other)/$(reg_get 'HKCU\Software\Zrx' AppPath)" "keep/"
clean_registry

# Entries that point outside the uninstaller's folder, or at a whole registry root, are refused.
mkdir -p "$T/box/in"
echo x >"$T/outside.txt"; echo x >"$T/box/in/inside.txt"
cp "$out/unins000.exe" "$T/box/in/unins000.exe"
win reg add 'HKCU\Software\ZarviStandinProbe' /v v /d 1 /f >/dev/null 2>&1 </dev/null
printf '%s\n' 'ZarviStandinUninstall 1' 'file	..\..\outside.txt' 'file	C:\zarvi-standin-test\outside.txt' \
  'file	\zarvi-standin-test\outside.txt' 'file	inside.txt' 'regkey	HKCU	' 'regkey	HKCU	\' \
  'regkeyifempty	HKCU	 ' 'dir	..' >"$T/box/in/unins000.dat"
run '"C:\zarvi-standin-test\box\in\unins000.exe" /VERYSILENT'; rc=$?
ok "hostile data file: listed inside file removed" eval '! test -e "$T/box/in/inside.txt"'
ok "hostile data file: nothing outside the folder removed" test -f "$T/outside.txt" -a -d "$T/box"
ok "hostile data file: registry root untouched" has_key 'HKCU\Software\ZarviStandinProbe'
ok "hostile data file: uninstaller not listed, so it stays" test -f "$T/box/in/unins000.exe"
win reg delete 'HKCU\Software\ZarviStandinProbe' /f >/dev/null 2>&1 </dev/null

# Without its data file the uninstaller removes nothing and fails.
mkdir -p "$T/lonely"; cp "$out/unins000.exe" "$out/ZarviPlayer.exe" "$T/lonely/"
run '"C:\zarvi-standin-test\lonely\unins000.exe" /VERYSILENT'; rc=$?
ok "no data file: exit code 1, nothing removed" eq "$rc $(ls "$T/lonely" | xargs)" "1 ZarviPlayer.exe unins000.exe"

# The delay variables hold the process back after its work.
t0=$(ms); ZARVI_STANDIN_SETUP_DELAY_MS=1500 run '"C:\zarvi-standin-test\bin\setup_new.exe" /VERYSILENT /DIR=C:\zarvi-standin-test\slow' >/dev/null; t1=$(ms)
ok "setup delay ($((t1 - t0)) ms)" test $((t1 - t0)) -ge 1500
t0=$(ms); ZARVI_STANDIN_UNINSTALL_DELAY_MS=1500 run '"C:\zarvi-standin-test\slow\unins000.exe" /VERYSILENT' >/dev/null; t1=$(ms)
ok "uninstall delay ($((t1 - t0)) ms)" test $((t1 - t0)) -ge 1500
ok "slow install removed" eval '! test -e "$T/slow"'
clean_registry

rm -rf "$T"
finish
