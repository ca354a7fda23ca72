#!/usr/bin/env bash
# Links made on the host inside a tree that is deleted: neither the linked folder nor the target
# of a file link may lose anything.
set -u
build=$1
prefix=${WINEPREFIX:-$build/wineprefix}
fixture_unix="$prefix/drive_c/zarvi-link-fixture"
rm -rf "$fixture_unix"
mkdir -p "$fixture_unix"/{outside,tree1,tree2}
echo precious > "$fixture_unix/outside/precious.txt"
echo target > "$fixture_unix/outside/file-target.txt"
for t in tree1 tree2; do
  echo plain > "$fixture_unix/$t/plain.txt"
  ln -s ../outside "$fixture_unix/$t/dirlink"
  ln -s ../outside/file-target.txt "$fixture_unix/$t/filelink.txt"
done
ZARVI_LINK_FIXTURE='C:\zarvi-link-fixture' "$(dirname "$0")/../../scripts/wine-run" "$build/tests/test_common.exe" \
  --gtest_filter='TreeDeletion.LinksToOutsideAreNeverFollowed'
rc=$?
ok=0
[ -f "$fixture_unix/outside/precious.txt" ] && [ -f "$fixture_unix/outside/file-target.txt" ] || ok=1
rm -rf "$fixture_unix"
if [ $rc -eq 0 ] && [ $ok -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"; exit 1
