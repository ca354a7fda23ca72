#!/usr/bin/env bash
# Links made on the host, as a user would plant them (Wine cannot make links itself): inside a
# tree that is deleted, at the work root's name, on an install path, and in place of a recorded
# subfolder. Nothing they point at may lose anything or gain anything.
set -u
build=$1
prefix=${WINEPREFIX:-$build/wineprefix}
fixture_unix="$prefix/drive_c/zarvi-link-fixture"
programdata="$prefix/drive_c/ProgramData"
rm -rf "$fixture_unix"
mkdir -p "$fixture_unix"/{outside/empty,tree1,tree2,root-target,install}
echo precious > "$fixture_unix/outside/precious.txt"
echo target > "$fixture_unix/outside/file-target.txt"
echo precious > "$fixture_unix/root-target/precious.txt"
for t in tree1 tree2; do
  echo plain > "$fixture_unix/$t/plain.txt"
  ln -s ../outside "$fixture_unix/$t/dirlink"
  ln -s ../outside/file-target.txt "$fixture_unix/$t/filelink.txt"
done
ln -s outside "$fixture_unix/Zarvi"
ln -s outside "$fixture_unix/dirlink-parent"
echo player > "$fixture_unix/install/ZarviPlayer.exe"
ln -s ../outside "$fixture_unix/install/skin"
# The work root's name taken by a link; the real root waits aside meanwhile.
mkdir -p "$programdata"
saved=
if [ -e "$programdata/ZarviSetup" ] || [ -L "$programdata/ZarviSetup" ]; then
  saved="$programdata/ZarviSetup.saved-by-links-test"
  rm -rf "$saved"
  mv "$programdata/ZarviSetup" "$saved"
fi
ln -s "$fixture_unix/root-target" "$programdata/ZarviSetup"
ZARVI_LINK_FIXTURE='C:\zarvi-link-fixture' "$(dirname "$0")/../../scripts/wine-run" "$build/tests/test_common.exe" \
  --gtest_filter='TreeDeletion.LinksToOutsideAreNeverFollowed:PlantedLinks.*'
rc=$?
ok=0
[ -f "$fixture_unix/outside/precious.txt" ] && [ -f "$fixture_unix/outside/file-target.txt" ] &&
  [ -d "$fixture_unix/outside/empty" ] || ok=1
[ "$(ls "$fixture_unix/root-target")" = precious.txt ] || { echo "the linked root's target changed"; ok=1; }
rm -f "$programdata/ZarviSetup"
rm -rf "$programdata"/ZarviSetup.[0-9]
[ -n "$saved" ] && mv "$saved" "$programdata/ZarviSetup"
rm -rf "$fixture_unix"
if [ $rc -eq 0 ] && [ $ok -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"; exit 1
