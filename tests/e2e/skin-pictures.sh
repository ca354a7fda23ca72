#!/usr/bin/env bash
# Every skin picture under its name, in its format and at its size (alpha where asked for), in
# the set for 100 % and at twice the size in the other, and
# the contact sheet of every page with its controls in build/skin/.
set -u
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
/usr/bin/python3 - "$ROOT/resources/skin" <<'PY'
import os, sys
from PIL import Image
skin = sys.argv[1]
catalogue = [  # name, format, width, height, alpha
    ("bg_step1", "JPEG", 552, 365, None), ("bg_step2", "JPEG", 552, 365, None),
    ("bg_step3_1", "JPEG", 552, 365, None), ("bg_step3_2", "JPEG", 552, 365, None),
    ("bg_step3_3", "JPEG", 552, 365, None), ("bg_step4", "JPEG", 552, 365, None),
    ("bg_uninstall_step1", "JPEG", 552, 365, None), ("bg_uninstall_step2", "JPEG", 552, 365, None),
    ("bg_uninstall_step3", "JPEG", 552, 365, None), ("bg_confirm", "JPEG", 442, 193, None),
    ("bg_confirm_uninstall", "JPEG", 552, 200, None), ("progress", "PNG", 11, 10, True),
    ("progress_hint", "PNG", 37, 23, True), ("btn_close_h", "PNG", 18, 18, True),
    ("btn_close_light", "PNG", 18, 18, True),
    ("btn_min_h", "PNG", 18, 18, True), ("btn_install_h", "PNG", 182, 70, True),
    ("btn_run_h", "PNG", 182, 70, True), ("btn_viewpath_h", "PNG", 82, 32, True),
    ("btn_uninstall_h", "PNG", 182, 70, True), ("btn_goon", "JPEG", 76, 26, None),
    ("btn_cancel2_h", "PNG", 87, 37, False), ("btn_uninstall_tryagain", "JPEG", 94, 26, None),
    ("checkbg_n", "PNG", 23, 23, True), ("checkbg_h", "PNG", 23, 23, True),
    ("checkcheck", "PNG", 23, 23, True), ("rdunc", "PNG", 20, 20, True), ("rdc", "PNG", 20, 20, True),
    ("btn_cancel_h", "PNG", 82, 32, True), ("btn_ok_h", "PNG", 82, 32, True),
]
passed = failed = 0
# The set for 100 %, and the one at twice the size in skin/2x under the same names.
for folder, zoom in ((skin, 1), (os.path.join(skin, "2x"), 2)):
    files = {os.path.splitext(f)[0].lower(): f for f in os.listdir(folder) if "." in f}
    for name, fmt, w, h, alpha in catalogue:
        w, h = w * zoom, h * zoom
        f = files.pop(name, None)
        ok = f is not None
        if ok:
            im = Image.open(os.path.join(folder, f))
            ok = im.format == fmt and im.size == (w, h)
            if alpha is not None:
                ok = ok and (("A" in im.mode) == alpha)
        print(("ok   - " if ok else "FAIL - ") + f"{zoom}x {name} {fmt} {w}x{h}")
        passed += ok
        failed += not ok
    absent = "btn_ok2_h" not in files
    print(("ok   - " if absent and not files else "FAIL - ") +
          f"{zoom}x: no other pictures (btn_ok2_h stays absent): {sorted(files)}")
    passed += absent and not files
    failed += not (absent and not files)
open("/tmp/zarvi-skin-count", "w").write(f"{passed} {failed}")
PY
read -r passed failed < /tmp/zarvi-skin-count
rm -f /tmp/zarvi-skin-count
if "$ROOT/scripts/contact-sheet" "$BUILD/skin" >/dev/null 2>&1 && [ "$(ls "$BUILD/skin"/*.png 2>/dev/null | wc -l)" -ge 13 ]; then
  echo "ok   - contact sheets in $BUILD/skin"; passed=$((passed + 1))
else
  echo "FAIL - contact sheets"; failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
