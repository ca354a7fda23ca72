/*
 * Exposes a TForm's client area and its controls to screen readers through Microsoft Active
 * Accessibility. TAccessibleClient answers IAccessible for the client and treats each control
 * whose role is not None as a simple child element named by its Id. It also answers IEnumVARIANT
 * so the children can be listed. CreateAccessibleClient makes one holding a single reference,
 * AnswerGetObject hands it out through LresultFromObject, and DetachAccessibleClient cuts it from
 * the form and drops that reference, after which calls that need the form fail with
 * CO_E_OBJNOTCONNECTED. Each call reads the form's controls afresh; only Clone keeps a fixed list
 * of ids.
 */
#include "win/Accessible.h"

#include <oleacc.h>

#include <string>
#include <vector>

#include "win/Form.h"

namespace win {

namespace {

// Role None, and any value not listed, falls back to the plain client role.
LONG SystemRole(TAccessibleRole r) {
  switch (r) {
    case TAccessibleRole::PushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case TAccessibleRole::CheckBox:
      return ROLE_SYSTEM_CHECKBUTTON;
    case TAccessibleRole::RadioButton:
      return ROLE_SYSTEM_RADIOBUTTON;
    case TAccessibleRole::Link:
      return ROLE_SYSTEM_LINK;
    case TAccessibleRole::Text:
      return ROLE_SYSTEM_TEXT;
    case TAccessibleRole::ProgressBar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case TAccessibleRole::StaticText:
      return ROLE_SYSTEM_STATICTEXT;
    case TAccessibleRole::None:
      break;
  }
  return ROLE_SYSTEM_CLIENT;
}

// The action a screen reader offers, in the program's language; null: none.
const wchar_t* DefaultAction(const TControl& c) {
  switch (c.Role()) {
    case TAccessibleRole::PushButton:
      return L"按下";
    case TAccessibleRole::CheckBox:
      return c.Checked() ? L"取消选中" : L"选中";
    case TAccessibleRole::RadioButton:
      return L"选中";
    case TAccessibleRole::Link:
      return L"跳转";
    default:
      return nullptr;
  }
}

// An empty string yields S_FALSE with a null BSTR rather than an empty BSTR; the explicit length
// keeps any embedded nulls.
HRESULT Text(const std::wstring& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (s.empty()) return S_FALSE;
  *out = ::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Child ids travel as VT_I4 values, the only type Find accepts back.
void SetChild(VARIANT* v, LONG id) {
  ::VariantInit(v);
  v->vt = VT_I4;
  v->lVal = id;
}

// A snapshot of child ids, for IEnumVARIANT::Clone; it knows no form and outlives any.
class TIdEnum final : public IEnumVARIANT {
 public:
  // The position is copied from the source, so a clone continues from where the original
  // enumeration stood.
  TIdEnum(std::vector<LONG> ids, size_t at) : ids_(std::move(ids)), at_(at) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != __uuidof(IUnknown) && riid != __uuidof(IEnumVARIANT)) return E_NOINTERFACE;
    *out = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG got = 0;
    // Fills at most n slots. For example, with 2 ids left and n = 4, it fills 2, reports 2 fetched
    // and returns S_FALSE.
    for (; got < n && at_ < ids_.size(); ++got) SetChild(&out[got], ids_[at_++]);
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // Overshooting clamps to the end. For example, with 3 ids, at_ = 2 and n = 5, at_ becomes 7,
    // is set back to 3, and S_FALSE is returned.
    at_ += n;
    if (at_ <= ids_.size()) return S_OK;
    at_ = ids_.size();
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = new TIdEnum(ids_, at_);
    return S_OK;
  }

 private:
  // Starts at 1: the object is born owning the reference it hands to the caller of Clone.
  LONG refs_ = 1;
  std::vector<LONG> ids_;
  size_t at_;
};

class TAccessibleClient final : public IAccessible, public IEnumVARIANT {
 public:
  // The form is not owned; Detach must clear this pointer before the form goes away.
  explicit TAccessibleClient(TForm* form) : form_(form) {}

  void Detach() {
    // Cleared first so every later call fails in Alive; CoDisconnectObject then drops the stubs
    // that out-of-process clients hold.
    form_ = nullptr;
    ::CoDisconnectObject(static_cast<IAccessible*>(this), 0);
  }

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IDispatch and IUnknown map to the IAccessible base, since IAccessible derives from
    // IDispatch; only IEnumVARIANT uses the second base.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible))
      *out = static_cast<IAccessible*>(this);
    else if (riid == __uuidof(IEnumVARIANT))
      *out = static_cast<IEnumVARIANT*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // ---- IDispatch: clients of IAccessible call its methods directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    // No type information is offered, so scripting clients cannot call by name.
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    // The parent is the standard accessible object of the form's window.
    return ::AccessibleObjectFromWindow(form_->Handle(), static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                        reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    *n = static_cast<LONG>(Children().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    // A valid child yields S_FALSE, meaning it has no object of its own; CHILDID_SELF leaves c
    // null and is refused.
    return c ? S_FALSE : E_INVALIDARG;  // simple elements, no objects of their own
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    return Text(c ? c->AccessibleName() : form_->AccessibleName(), out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    if (!c) return DISP_E_MEMBERNOTFOUND;
    const std::wstring value = c->AccessibleValue();
    // A Text control reports an empty value as an empty string; any other role with an empty value
    // reports that it has none. The client itself never has a value.
    if (value.empty() && c->Role() != TAccessibleRole::Text) return DISP_E_MEMBERNOTFOUND;
    if (!out) return E_POINTER;
    *out = ::SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    // Only the client has a description.
    if (c) return DISP_E_MEMBERNOTFOUND;
    return Text(form_->AccessibleDescription(), out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    out->vt = VT_I4;
    // The client is described as a dialog or a plain client, depending on the form.
    out->lVal = c ? SystemRole(c->Role()) : form_->AccessibleDialog() ? ROLE_SYSTEM_DIALOG : ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    out->vt = VT_I4;
    out->lVal = c ? StateOf(*c) : StateOfClient();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override {
    if (out) *out = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override {
    if (out) *out = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    const HWND focus = ::GetFocus();
    const TControl* f = form_->FocusedControl();
    // A child counts as focused only if it is visible and Win32 focus sits on its own window, or
    // on the form's window for a control without a window. Otherwise, the client counts when the
    // form's window has focus, and S_FALSE means focus is elsewhere.
    if (f && f->Visible() && focus == (f->Window() ? f->Window() : form_->Handle()))
      SetChild(out, f->Id());
    else if (focus == form_->Handle())
      SetChild(out, CHILDID_SELF);
    else
      return S_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    // There is never a selection, so a live client always returns S_FALSE.
    return Alive() ? S_FALSE : CO_E_OBJNOTCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
    if (out) *out = nullptr;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    const wchar_t* action = c ? DefaultAction(*c) : nullptr;
    if (!action) return DISP_E_MEMBERNOTFOUND;
    return Text(action, out);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    // Only taking focus is supported, and only for a visible, focusable child; the client itself
    // is refused.
    if (flags != SELFLAG_TAKEFOCUS || !c || !c->Visible() || !c->Focusable()) return E_INVALIDARG;
    form_->SetFocusedControl(c);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h, VARIANT child) override {
    if (!x || !y || !w || !h) return E_POINTER;
    *x = *y = *w = *h = 0;
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    // Bounds are in the form's own units. They are converted with ToPixels and then mapped from
    // client to screen coordinates, with the RECT treated as two POINTs. The client itself covers
    // the whole client area.
    RECT r = form_->ToPixels(c ? c->BoundsRect() : RECT{0, 0, form_->ClientWidth(), form_->ClientHeight()});
    ::MapWindowPoints(form_->Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
    *x = r.left;
    *y = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG dir, VARIANT start, VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    TControl* c = nullptr;
    if (HRESULT hr = Find(start, &c); FAILED(hr)) return hr;
    // Navigation sees only visible children. FIRSTCHILD and LASTCHILD work from the client, and
    // NEXT and PREVIOUS work from a child. For example, with visible [A, B, C], NEXT from B gives
    // C, NEXT from C gives S_FALSE, and a hidden start gives S_FALSE.
    std::vector<TControl*> seen;
    for (TControl* x : Children())
      if (x->Visible()) seen.push_back(x);
    TControl* to = nullptr;
    if (!c && dir == NAVDIR_FIRSTCHILD && !seen.empty()) to = seen.front();
    if (!c && dir == NAVDIR_LASTCHILD && !seen.empty()) to = seen.back();
    if (c && (dir == NAVDIR_NEXT || dir == NAVDIR_PREVIOUS)) {
      for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != c) continue;
        if (dir == NAVDIR_NEXT && i + 1 < seen.size()) to = seen[i + 1];
        if (dir == NAVDIR_PREVIOUS && i > 0) to = seen[i - 1];
      }
    }
    if (!to) return S_FALSE;
    SetChild(out, to->Id());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
    if (!out) return E_POINTER;
    ::VariantInit(out);
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    POINT p{x, y};
    ::ScreenToClient(form_->Handle(), &p);
    // The screen point is made client-relative and converted to the same units as ClientWidth and
    // BoundsRect.
    p = form_->ToUnits(p);
    if (p.x < 0 || p.y < 0 || p.x >= form_->ClientWidth() || p.y >= form_->ClientHeight()) return S_FALSE;
    // What the pointer reaches first, then what only describes the picture.
    TControl* hit = form_->ControlAt(p.x, p.y);
    if (!hit || hit->Role() == TAccessibleRole::None) {
      hit = nullptr;
      // The fallback takes the last visible child, in Children order, whose bounds hold the point,
      // so a later entry wins over an earlier one that overlaps it.
      for (TControl* c : Children()) {
        const RECT r = c->BoundsRect();
        if (c->Visible() && ::PtInRect(&r, p)) hit = c;
      }
    }
    // A point inside the client but over no child names the client itself.
    SetChild(out, hit ? hit->Id() : CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    TControl* c = nullptr;
    if (HRESULT hr = Find(child, &c); FAILED(hr)) return hr;
    if (!c || !DefaultAction(*c)) return DISP_E_MEMBERNOTFOUND;
    if (!c->Visible()) return E_FAIL;
    // The action is handed to ActivateLater, so this returns S_OK without the control having been
    // activated within the call.
    form_->ActivateLater(c);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // ---- IEnumVARIANT: the children, as AccessibleChildren asks for them.
  HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (fetched) *fetched = 0;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    // The ids are rebuilt on every call, so at_ indexes the list as it stands at that moment.
    const std::vector<LONG> ids = Ids();
    ULONG got = 0;
    for (; got < n && at_ < ids.size(); ++got) SetChild(&out[got], ids[at_++]);
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    // This clamps to the current child count, the same way TIdEnum::Skip does.
    const size_t count = Children().size();
    at_ += n;
    if (at_ <= count) return S_OK;
    at_ = count;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    *out = new TIdEnum(Ids(), at_);
    return S_OK;
  }

 private:
  // Needs both an attached form and a live window handle; every method that touches the form goes
  // through this, mostly by way of Find.
  bool Alive() const { return form_ && form_->Handle(); }

  // The controls that are children: the visible ones in the order they are seen, then the
  // hidden ones in the order they were made.
  std::vector<TControl*> Children() const {
    std::vector<TControl*> shown, hidden;
    for (TControl* c : form_->Controls()) {
      if (c->Role() == TAccessibleRole::None) continue;
      (c->Visible() ? shown : hidden).push_back(c);
    }
    // Hidden children come after the visible ones, so visible positions never shift when a control
    // is hidden.
    shown = InVisualOrder(std::move(shown));
    shown.insert(shown.end(), hidden.begin(), hidden.end());
    return shown;
  }
  std::vector<LONG> Ids() const {
    std::vector<LONG> ids;
    for (TControl* c : Children()) ids.push_back(c->Id());
    return ids;
  }

  // The child a VARIANT names: S_OK with *c null for the client itself.
  HRESULT Find(const VARIANT& child, TControl** c) const {
    *c = nullptr;
    // Checks, in order: a live form, a VT_I4 id, CHILDID_SELF for the client, then an existing
    // control with a role. An unknown id or a control with role None gives E_INVALIDARG.
    if (!Alive()) return CO_E_OBJNOTCONNECTED;
    if (child.vt != VT_I4) return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF) return S_OK;
    TControl* found = form_->ControlById(child.lVal);
    if (!found || found->Role() == TAccessibleRole::None) return E_INVALIDARG;
    *c = found;
    return S_OK;
  }

  LONG StateOf(const TControl& c) const {
    LONG s = 0;
    if (!c.Visible()) s |= STATE_SYSTEM_INVISIBLE;
    // Availability follows the form's window being enabled, not any state of the control itself.
    if (!::IsWindowEnabled(form_->Handle())) s |= STATE_SYSTEM_UNAVAILABLE;
    if (c.Focusable()) s |= STATE_SYSTEM_FOCUSABLE;
    const HWND focus = ::GetFocus();
    // The same focus rule as get_accFocus, so the focused state and get_accFocus always agree.
    if (form_->FocusedControl() == &c && c.Visible() && focus && focus == (c.Window() ? c.Window() : form_->Handle()))
      s |= STATE_SYSTEM_FOCUSED;
    if (c.Checked()) s |= STATE_SYSTEM_CHECKED;
    if (form_->DefaultControl() == &c) s |= STATE_SYSTEM_DEFAULT;
    if (c.Role() == TAccessibleRole::Link) s |= STATE_SYSTEM_LINKED;
    if (c.Role() == TAccessibleRole::ProgressBar || c.Role() == TAccessibleRole::StaticText) s |= STATE_SYSTEM_READONLY;
    return s;
  }
  LONG StateOfClient() const {
    const HWND h = form_->Handle();
    // The client is always reported as focusable; the other bits follow its window's focus,
    // visibility and enabled state.
    LONG s = STATE_SYSTEM_FOCUSABLE;
    if (::GetFocus() == h) s |= STATE_SYSTEM_FOCUSED;
    if (!::IsWindowVisible(h)) s |= STATE_SYSTEM_INVISIBLE;
    if (!::IsWindowEnabled(h)) s |= STATE_SYSTEM_UNAVAILABLE;
    return s;
  }

  LONG refs_ = 1;
  TForm* form_;
  // Shared by Next, Skip and Reset; Clone copies it.
  size_t at_ = 0;  // the enumeration's position
};

}  // namespace

// The caller owns the single starting reference and gives it back through DetachAccessibleClient.
IAccessible* CreateAccessibleClient(TForm& form) { return new TAccessibleClient(&form); }

LRESULT AnswerGetObject(IAccessible* client, WPARAM w) {
  if (!client) return 0;
  const LRESULT r = ::LresultFromObject(__uuidof(IAccessible), w, client);
  // LresultFromObject returns a negative HRESULT on failure. Those failures, and a null client,
  // turn into 0, which leaves the window to its default answer.
  return r > 0 ? r : 0;
}

void DetachAccessibleClient(IAccessible* client) {
  if (!client) return;
  // The cast holds only for pointers made by CreateAccessibleClient. Detach runs before Release so
  // that clients still holding references find the object disconnected rather than reading a
  // destroyed form.
  static_cast<TAccessibleClient*>(client)->Detach();
  client->Release();
}

}  // namespace win
