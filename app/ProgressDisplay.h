#pragma once
// The progress display both wizards draw over their page: a bar of the strip picture and a
// bubble with the percentage above the bar's head.
#include <windows.h>

#include <memory>

#include "base/Handles.h"
#include "skin/Picture.h"
#include "win/Canvas.h"

// Geometry in 96-dpi units, for a window W units wide and a value v in 1..100:
//   bar at y 317, 10 high: left cap (strip 0..4) at x 10, body (strip column 5 stretched) from
//   x 15, P = (W − 28) × v ÷ 100 wide, right cap (the strip's last 5 columns) at x 15 + P;
//   bubble at (P' + 18 − bubble width ÷ 2, 317 − bubble height) with P' = min(P, W − 40);
//   text "v%" in "宋体" 12 px bold, colour 0xFE01245A, centred in the bubble moved 2 pixels up.
class TProgressDisplay {
 public:
  TProgressDisplay();
  // Draws the display for value onto the canvas; nothing for values outside 1..100.
  void Draw(win::TCanvas& c, int windowWidth, int value);

 private:
  void DrawLabel(win::TCanvas& c, int x, int y, int value);

  SkinImagePtr strip_, bubble_;
  // Drawing the percentage's text with GDI+ costs more than all the rest of a paint, so the
  // label (bubble and text) is kept as last drawn together with the pixels it was drawn over. A
  // paint that finds the same value over the same pixels copies it; any other draws it anew.
  struct LabelCache {
    LabelCache(int w, int h) : work(w, h), label(w, h) {}
    base::TDibSection work;             // the pixels found under the label, then the label drawn over them
    base::TDibSection label;            // the label as last drawn
    std::unique_ptr<uint32_t[]> under;  // what lay under it then
    int value = -1;
    int dpi = 0;
  };
  std::unique_ptr<LabelCache> cache_;
};
