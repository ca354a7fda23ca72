#pragma once
// The posters of the installing page: three pictures shown in turn, a change every 5 s that
// cross-fades the incoming poster over the outgoing one in eight 50 ms frames.
#include <windows.h>

#include <functional>

#include "skin/Picture.h"
#include "win/Timer.h"

class TPosterRotation {
 public:
  static constexpr int kCount = 3;
  static constexpr int kFrames = 8;
  // repaint is called on every frame of a change.
  explicit TPosterRotation(std::function<void()> repaint);

  // Changes start every 5 s from now on; nothing when they already do (a change under way is
  // not started again).
  void Start();
  // No further change starts; one that runs finishes and still advances the poster. Posters
  // hold their pixels only while shown: the current one and, during a change, the incoming one.
  void Stop();
  // The current poster at (0, 0), and while a change runs the next one over it at frame × 1/8 of
  // its alpha.
  void Draw(win::TCanvas& c) const;

  int Index() const { return index_; }
  int Frame() const { return frame_; }
  bool Changing() const { return frames_.Enabled(); }
  // The two timers, for tests to drive: the 5 s one starts a change, the 50 ms one runs it.
  win::TTimer& ChangeTimer() { return interval_; }
  win::TTimer& FrameTimer() { return frames_; }

 private:
  void BeginChange();
  void NextFrame();

  std::function<void()> repaint_;
  SkinImagePtr posters_[kCount];
  int index_ = 0;
  int frame_ = 0;
  win::TTimer interval_{5000, false};
  win::TTimer frames_{50, false};
};
