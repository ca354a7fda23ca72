#include "app/Posters.h"

#include <algorithm>

TPosterRotation::TPosterRotation(std::function<void()> repaint)
    : repaint_(std::move(repaint)),
      posters_{LoadResImage(L"Bg_Step3_1"), LoadResImage(L"Bg_Step3_2"), LoadResImage(L"Bg_Step3_3")} {
  interval_.OnTimer = [this] { BeginChange(); };
  frames_.OnTimer = [this] { NextFrame(); };
}

void TPosterRotation::Start() {
  // Already turning (the page applied again): a change under way runs on from its frame.
  if (interval_.Enabled()) return;
  if (!Changing()) frame_ = 0;
  interval_.SetEnabled(true);
}

void TPosterRotation::Stop() {
  interval_.SetEnabled(false);
  // Off the screen: none needs its pixels (a change still running decodes what it draws).
  if (!Changing())
    for (auto& p : posters_)
      if (p) p->Drop();
}

void TPosterRotation::BeginChange() {
  frame_ = 0;
  frames_.SetEnabled(true);
}

void TPosterRotation::NextFrame() {
  if (frame_ < kFrames) {
    ++frame_;
    if (repaint_) repaint_();
    return;
  }
  // The new poster shows from the next paint on; the outgoing one is not needed until two
  // changes later.
  frames_.SetEnabled(false);
  if (const auto& outgoing = posters_[index_]) outgoing->Drop();
  index_ = (index_ + 1) % kCount;
}

void TPosterRotation::Draw(win::TCanvas& c) const {
  DrawPicture(c, posters_[index_].get(), 0, 0);
  if (!Changing() || frame_ <= 0) return;
  DrawPicture(c, posters_[(index_ + 1) % kCount].get(), 0, 0,
              static_cast<BYTE>((std::min(frame_, kFrames) * 255 + kFrames / 2) / kFrames));
}
