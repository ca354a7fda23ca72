#pragma once
// Pages as data: a wizard step is one table entry naming its background picture, its heading,
// the controls it shows with their rectangles and the control Enter presses; a control the entry
// does not name is hidden.
#include <windows.h>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "skin/Controls.h"
#include "win/Form.h"

// The title-bar marks every page of both wizards shows, top right.
constexpr RECT kCloseButtonRect{525, 8, 543, 26};
constexpr RECT kMinimiseButtonRect{494, 8, 512, 26};

// An image button on form, without a normal picture (the page's background shows it), fading in
// its hover picture over frames; a click runs onClick. name: the text the background shows on
// it, for screen readers. Owned by the form.
inline TImageButton* AddImageButton(win::TForm& form, RECT bounds, int frames, const wchar_t* hover,
                                    const wchar_t* name, std::function<void()> onClick) {
  auto* b = new TImageButton(bounds, &form, frames, L"", hover);
  b->SetAccessibleName(name);
  b->OnClick = [onClick = std::move(onClick)](void*) { onClick(); };
  return b;
}

template <typename Control>
struct TPlacement {
  Control control;
  RECT bounds;                    // left, top, right, bottom in client pixels
  const wchar_t* name = nullptr;  // what the control is called on this page; null: its own name
};

// The title of a page as its picture shows it, and where.
struct THeading {
  const wchar_t* text;
  RECT bounds;
};

template <typename Step, typename Control>
struct TPage {
  Step step;
  const wchar_t* background;  // resource name; null where the view draws something else
  THeading heading;           // names the window for screen readers while the page shows
  std::vector<TPlacement<Control>> controls;
  Control defaultControl = Control::Count;  // what Enter presses when nothing has the focus; Count: nothing
};

// The page of step in the table (the first page when none matches).
template <typename Step, typename Control, size_t N>
const TPage<Step, Control>& FindPage(const TPage<Step, Control> (&pages)[N], Step step) {
  for (const auto& page : pages)
    if (page.step == step) return page;
  return pages[0];
}

// Where a control sits on the first page that shows it; controls are made there.
template <typename Step, typename Control, size_t N>
RECT HomeOf(const TPage<Step, Control> (&pages)[N], Control c) {
  for (const auto& page : pages)
    for (const auto& p : page.controls)
      if (p.control == c) return p.bounds;
  return {};
}

// Shows the controls the page names, at their rectangles, and hides the others. controls is
// indexed by the Control enumeration; null entries (controls that are not windowless) are
// skipped. Returns, per control, whether the page shows it.
template <typename Step, typename Control, size_t N>
std::array<bool, N> ApplyPlacements(const TPage<Step, Control>& page, const std::array<win::TControl*, N>& controls) {
  std::array<bool, N> shown{};
  std::array<const RECT*, N> where{};
  for (const auto& p : page.controls) {
    shown[static_cast<size_t>(p.control)] = true;
    where[static_cast<size_t>(p.control)] = &p.bounds;
  }
  for (size_t i = 0; i < N; ++i) {
    win::TControl* c = controls[i];
    if (!c) continue;
    if (const RECT* r = where[i]) {
      c->SetBounds(r->left, r->top, r->right - r->left, r->bottom - r->top);
      c->Show();
    } else {
      c->Hide();
    }
  }
  for (const auto& p : page.controls)
    if (win::TControl* c = controls[static_cast<size_t>(p.control)]; c && p.name) c->SetAccessibleName(p.name);
  return shown;
}

// What the page tells screen readers and the keyboard, once its controls show: the heading
// names the form and the heading area, the page's default control is the form's.
template <typename Step, typename Control, size_t N>
void ApplyPageDescription(const TPage<Step, Control>& page, const std::array<win::TControl*, N>& controls,
                          win::TForm& form, win::TDescribedArea& heading) {
  const RECT& r = page.heading.bounds;
  heading.SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  heading.SetAccessibleName(page.heading.text);
  form.SetAccessibleName(page.heading.text);
  const auto d = static_cast<size_t>(page.defaultControl);
  form.SetDefaultControl(d < N ? controls[d] : nullptr);
}
