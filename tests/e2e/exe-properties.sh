#!/usr/bin/env bash
# What the built program is: a 32-bit GUI executable that needs nothing beside Windows, asks for
# administrator rights, is drawn for each monitor's scale, names the Windows versions it supports
# and carries its version record, and both sets of pictures fit in 2 MiB.
set -u
BUILD=$(cd "$1" && pwd)
EXE=$BUILD/ZarviSetup.exe
PASSED=0 FAILED=0
check() { local w=$1; shift; if "$@"; then echo "ok   - $w"; PASSED=$((PASSED+1)); else echo "FAIL - $w"; FAILED=$((FAILED+1)); fi; }

check "PE32 GUI executable for i386" bash -c "file '$EXE' | grep -q 'PE32 executable (GUI) Intel 80386'"
imports=$(i686-w64-mingw32-objdump -p "$EXE" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
echo "     imports: $imports"
# Only DLLs that Windows loads from System32 whatever the search order (known DLLs); the rest
# (GDI+, WinHTTP, WinTrust, Crypt32, common controls) are delay-loaded after the search is locked.
check "imports only known system DLLs" bash -c "for d in $imports; do case \$d in KERNEL32.DLL|USER32.DLL|GDI32.DLL|ADVAPI32.DLL|SHELL32.DLL|OLE32.DLL|MSVCRT.DLL|OLEAUT32.DLL) ;; *) echo unexpected \$d; exit 1;; esac; done"
check "no C++ runtime DLL needed" bash -c "! i686-w64-mingw32-objdump -p '$EXE' | grep -qiE 'libstdc|libgcc|libwinpthread'"
manifest=$(python3 - "$EXE" <<'PY'
import sys, re
data = open(sys.argv[1], 'rb').read()
m = re.search(rb'<assembly.*?</assembly>', data, re.S)
print(m.group(0).decode('utf-8') if m else '')
PY
)
check "manifest asks for administrator rights" bash -c "grep -q 'requireAdministrator' <<< '$manifest'"
check "manifest declares per-monitor awareness (v2, then v1)" bash -c "grep -q '<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' <<< '$manifest'"
check "manifest declares the older awareness for Windows 7 to 8.1" bash -c "grep -q '<dpiAware[^>]*>true/pm</dpiAware>' <<< '$manifest'"
for id in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  check "manifest names supported OS $id" bash -c "grep -q '$id' <<< '$manifest'"
done
version_has() {
  python3 - "$EXE" "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if sys.argv[2].encode('utf-16-le') in data else 1)
PY
}
check "file description 澜星影音安装程序" version_has "澜星影音安装程序"
check "file version 1.1.0.676" version_has "1.1.0.676"
size=$(stat -c %s "$EXE")
echo "     size: $size bytes"
check "at most 2 MiB with both sets of pictures" test "$size" -le 2097152
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
