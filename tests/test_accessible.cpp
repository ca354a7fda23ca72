// What a screen reader finds: the accessible tree of both wizards on each page and of both
// questions, read the way screen readers read it (AccessibleObjectFromWindow, AccessibleChildren),
// the events raised as the focus and the progress bars move, and default actions.
#include <oleacc.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Questions.h"
#include "app/UninstallView.h"
#include "base/Handles.h"
#include "dialogs/ConfirmDialog.h"
#include "win/App.h"

using namespace testsupport;

namespace {

// Deleter that lets unique_ptr hold COM pointers: it calls Release instead of delete and skips
// null.
struct Releaser {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
using AccPtr = std::unique_ptr<IAccessible, Releaser>;

// Builds the VT_I4 VARIANT that every IAccessible call takes to name a child. CHILDID_SELF names
// the object itself. An I4 variant owns nothing, so it needs no clearing.
VARIANT Child(LONG id) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// Takes ownership of a BSTR: it copies the string by its stored length, then frees it. A null
// BSTR, as a failed getter leaves it, gives an empty string.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
  ::SysFreeString(b);
  return s;
}

// One element as a screen reader reads it.
struct Element {
  LONG id = 0;
  std::wstring name;
  LONG role = 0;
  LONG state = 0;
  std::wstring value;
};

// Fetches each property separately, so a failing getter leaves only its own field at the default.
// Role and state count only when they come back as VT_I4. The value is taken only on S_OK.
Element Read(IAccessible* acc, LONG id) {
  Element e;
  e.id = id;
  const VARIANT c = Child(id);
  BSTR b = nullptr;
  acc->get_accName(c, &b);
  e.name = Take(b);
  VARIANT v;
  ::VariantInit(&v);
  if (SUCCEEDED(acc->get_accRole(c, &v)) && v.vt == VT_I4) e.role = v.lVal;
  ::VariantInit(&v);
  if (SUCCEEDED(acc->get_accState(c, &v)) && v.vt == VT_I4) e.state = v.lVal;
  b = nullptr;
  if (acc->get_accValue(c, &b) == S_OK) e.value = Take(b);
  return e;
}

// OBJID_CLIENT is a negative constant, hence the cast to the DWORD parameter. Returns null when no
// object is returned.
AccPtr ClientOf(HWND h) {
  IAccessible* acc = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&acc))))
    return nullptr;
  return AccPtr(acc);
}

// The client object and its children in the order AccessibleChildren gives them.
struct Tree {
  Element client;
  std::vector<Element> children;
  // Hidden controls stay in the tree with STATE_SYSTEM_INVISIBLE, so each page is compared on this
  // filtered list only.
  std::vector<Element> Visible() const {
    std::vector<Element> v;
    for (const Element& e : children)
      if (!(e.state & STATE_SYSTEM_INVISIBLE)) v.push_back(e);
    return v;
  }
  // Returns the first visible child with exactly that name. Hidden ones are skipped, so a name
  // shared by several pages finds the control on show. Null when none is visible.
  const Element* Named(const std::wstring& name) const {
    for (const Element& e : children)
      if (e.name == name && !(e.state & STATE_SYSTEM_INVISIBLE)) return &e;
    return nullptr;
  }
};

Tree ReadTree(HWND h) {
  Tree t;
  AccPtr acc = ClientOf(h);
  // Returns an empty Tree with no children when the window gives no object.
  if (!acc) return t;
  t.client = Read(acc.get(), CHILDID_SELF);
  LONG count = 0;
  acc->get_accChildCount(&count);
  // The count may be larger than what AccessibleChildren fills in, so only the first got entries
  // are read.
  std::vector<VARIANT> kids(static_cast<size_t>(count));
  LONG got = 0;
  if (count > 0 && SUCCEEDED(::AccessibleChildren(acc.get(), 0, count, kids.data(), &got))) {
    for (LONG i = 0; i < got; ++i) {
      // Only plain child ids are read. Children returned as IDispatch objects are skipped, and
      // VariantClear releases them.
      if (kids[i].vt == VT_I4) t.children.push_back(Read(acc.get(), kids[i].lVal));
      ::VariantClear(&kids[i]);
    }
  }
  return t;
}

// What a page must show a screen reader: the visible children in order, by role and name.
struct Expected {
  LONG role;
  const wchar_t* name;
};

// Order, role and name must all match; state is not compared. On a mismatch both lists are
// printed, roles as numbers and names in UTF-8.
testing::AssertionResult SameChildren(const Tree& t, const std::vector<Expected>& want) {
  const auto got = t.Visible();
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = got[i].role == want[i].role && got[i].name == want[i].name;
  if (same) return testing::AssertionSuccess();
  auto out = testing::AssertionFailure() << "got:";
  for (const Element& e : got) out << " [" << e.role << " " << Narrow(e.name) << "]";
  out << "\n want:";
  for (const Expected& e : want) out << " [" << e.role << " " << Narrow(e.name) << "]";
  return out;
}

// Short role names for the expected lists.
constexpr LONG kButton = ROLE_SYSTEM_PUSHBUTTON, kCheck = ROLE_SYSTEM_CHECKBUTTON, kRadio = ROLE_SYSTEM_RADIOBUTTON,
               kLink = ROLE_SYSTEM_LINK, kText = ROLE_SYSTEM_STATICTEXT, kBar = ROLE_SYSTEM_PROGRESSBAR,
               kEdit = ROLE_SYSTEM_TEXT;

// Win events out of context, as a screen reader in another process receives them.
struct Event {
  DWORD event;
  HWND hwnd;
  LONG object, child;
};
// The hook callback gets no context pointer, so this static routes events to the one live
// EventHook's list. While it is null, events are dropped.
std::vector<Event>* events = nullptr;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (events) events->push_back({event, hwnd, object, child});
}

class EventHook {
 public:
  EventHook() {
    events = &seen;
    // Listens to the whole event range from focus to value change. Out of context, the callbacks
    // arrive through this thread's message loop, so events are only collected while the test
    // pumps.
    hook_ =
        ::SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
  }
  ~EventHook() {
    if (hook_) ::UnhookWinEvent(hook_);
    events = nullptr;
  }
  bool Ok() const { return hook_ != nullptr; }
  // Pumps until an event of that kind for (hwnd, client, child) arrived.
  bool WaitFor(DWORD event, HWND hwnd, LONG child, DWORD ms = 5000) {
    // Matches only events on the client object, so events on the window itself do not count.
    // Events collected earlier also count, so clear seen before waiting for a new one.
    return PumpUntil(
        [&] {
          for (const Event& e : seen)
            if (e.event == event && e.hwnd == hwnd && e.object == OBJID_CLIENT && e.child == child) return true;
          return false;
        },
        ms);
  }
  std::vector<Event> seen;

 private:
  HWINEVENTHOOK hook_ = nullptr;
};

// Sent straight to the window with a repeat count of 1 in lParam, so the key is handled before Key
// returns, without going through the input queue.
void Key(HWND h, UINT vk) { ::SendMessageW(h, WM_KEYDOWN, vk, 1); }

class Accessible : public testing::Test {
 protected:
  // Turns off the flows' worker setting and keeps the previous values, which TearDown restores.
  void SetUp() override {
    win::Application().ResetForTesting();
    previousWorkers_ = SetInstallWorkersForTesting(false);
    previousRemoval_ = SetUninstallWorkerForTesting(false);
  }
  void TearDown() override {
    // The window is destroyed first, while the test settings are still in place.
    window.reset();
    SetInstallWorkersForTesting(previousWorkers_);
    SetUninstallWorkerForTesting(previousRemoval_);
    SetConfirmAnswerForTesting(0);
    win::Application().ResetForTesting();
  }
  TInstallView& OpenInstall() {
    window = std::make_unique<TMainWindow>();
    // Port 1 on localhost. The tests call the flow's progress and end handlers themselves instead
    // of waiting on a download.
    TInstallSettings settings{dir / L"ZarviSetup.exe", L"http://127.0.0.1:1/down/setup_new.exe", "", L"", L""};
    window->SetWizard(std::make_unique<TInstallView>(*window, settings, package, L""));
    window->EndFadeIn();
    window->Show();
    return *static_cast<TInstallView*>(window->Wizard());
  }
  // The uninstall wizard of an install into folder whose uninstaller is recorded, the question
  // answered yes.
  TUninstallView& OpenUninstall() {
    const std::wstring folder = dir / L"Zarvi\\";
    WriteFileText(folder + L"uninstall.exe", "the package's uninstaller");
    EXPECT_TRUE(package.WriteInstallRecord({folder, true, folder + L"uninstall.exe", {L"unins000.exe"}}));
    SetConfirmAnswerForTesting(win::mrYes);
    window = std::make_unique<TMainWindow>();
    window->SetWizard(std::make_unique<TUninstallView>(
        *window, TUninstallSettings{folder + L"unins000.exe", work.path()}, package, L""));
    // Started moves the flow to its first step, which the uninstall test expects to be Choice.
    window->Wizard()->Started();
    return *static_cast<TUninstallView*>(window->Wizard());
  }
  HWND Handle() const { return window->Handle(); }

  TempDir dir{L"accessible"};
  TempDir work{L"accessible work"};
  // Declared before package, which is built from it, because members are initialised in
  // declaration order.
  ScratchKey key;
  TPlayerPackage package{ScratchRegistry(key)};
  std::unique_ptr<TMainWindow> window;

 private:
  bool previousWorkers_ = true, previousRemoval_ = true;
};

TEST_F(Accessible, InstallPagesReadAsTheyShow) {
  TInstallView& view = OpenInstall();
  TInstallFlow& flow = view.Flow();

  Tree t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"澜星影音");
  EXPECT_EQ(t.client.role, ROLE_SYSTEM_CLIENT);
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"},
                               {kButton, L"关闭"},
                               {kText, L"澜星影音"},
                               {kButton, L"立即安装"},
                               {kCheck, L"设置青禾上网导航"},
                               {kLink, L"自定义安装"}}));
  ASSERT_TRUE(t.Named(L"立即安装"));
  // The mask selects just these two bits, so other state bits such as focus do not affect the
  // comparison.
  EXPECT_EQ(t.Named(L"立即安装")->state & (STATE_SYSTEM_DEFAULT | STATE_SYSTEM_FOCUSABLE),
            STATE_SYSTEM_DEFAULT | STATE_SYSTEM_FOCUSABLE);
  EXPECT_TRUE(t.Named(L"设置青禾上网导航")->state & STATE_SYSTEM_CHECKED);
  EXPECT_TRUE(t.Named(L"自定义安装")->state & STATE_SYSTEM_LINKED);
  EXPECT_FALSE(t.Named(L"澜星影音")->state & STATE_SYSTEM_FOCUSABLE);
  // The controls of the other pages are there, hidden.
  int hidden = 0;
  // Counts hidden children over the full list rather than Visible.
  for (const Element& e : t.children) hidden += (e.state & STATE_SYSTEM_INVISIBLE) != 0;
  EXPECT_EQ(hidden, 8) << "立即体验, 更改目录, three options, 恢复默认, the folder box, the progress bar";

  flow.ChooseCustom();
  // The tree is read again after each step, since a page change shows and hides controls.
  t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"自定义安装");
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"},
                               {kButton, L"关闭"},
                               {kText, L"自定义安装"},
                               {kEdit, L"安装位置"},
                               {kButton, L"更改目录"},
                               {kLink, L"恢复默认"},
                               {kButton, L"立即安装"},
                               {kCheck, L"创建桌面快捷方式"},
                               {kCheck, L"关联常见视频文件"},
                               {kCheck, L"开机启动运行播放器"},
                               {kLink, L"返回"}}));
  EXPECT_EQ(t.Named(L"安装位置")->value, package.InstallDir());
  view.FolderBox().SetText(L"D:\\Player");
  // A text set in code shows up as the edit's value when the tree is read again.
  EXPECT_EQ(ReadTree(Handle()).Named(L"安装位置")->value, L"D:\\Player");

  view.FolderBox().SetText(dir / L"player\\");
  flow.StartInstall();
  ASSERT_EQ(flow.Step(), TInstallStep::Installing);
  t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"正在安装澜星影音，请稍候...");
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"}, {kBar, L"安装进度"}, {kText, L"正在安装澜星影音，请稍候..."}}));
  EXPECT_EQ(t.Named(L"安装进度")->value, L"0%");
  // While installing, no visible control may claim to be the default.
  for (const Element& e : t.Visible()) EXPECT_FALSE(e.state & STATE_SYSTEM_DEFAULT) << Narrow(e.name);

  WriteFileText(dir / L"player\\ZarviPlayer.exe", "the player");
  flow.PackageEnded({TOutcome::Ok, 0});
  ASSERT_EQ(flow.Step(), TInstallStep::Finished);
  t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"安装完成");
  EXPECT_TRUE(
      SameChildren(t, {{kButton, L"最小化"}, {kButton, L"关闭"}, {kText, L"安装完成"}, {kButton, L"立即体验"}}));
  EXPECT_TRUE(t.Named(L"立即体验")->state & STATE_SYSTEM_DEFAULT);
}

TEST_F(Accessible, UninstallPagesReadAsTheyShow) {
  TUninstallView& view = OpenUninstall();
  TUninstallFlow& flow = view.Flow();
  ASSERT_EQ(flow.Step(), TUninstallStep::Choice);
  Tree t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"卸载澜星影音");
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"},
                               {kButton, L"关闭"},
                               {kText, L"卸载澜星影音"},
                               {kRadio, L"使用遇到问题我要修复"},
                               {kRadio, L"直接卸载澜星影音播放器"},
                               {kButton, L"继续"},
                               {kButton, L"取消"}}));
  const Element* repair = t.Named(L"使用遇到问题我要修复");
  const Element* remove = t.Named(L"直接卸载澜星影音播放器");
  // Repair starts checked. Both radios are focusable, and Remove is not checked.
  EXPECT_EQ(repair->state & (STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE),
            STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE);
  EXPECT_EQ(remove->state & (STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE), STATE_SYSTEM_FOCUSABLE);
  EXPECT_TRUE(t.Named(L"继续")->state & STATE_SYSTEM_DEFAULT);

  // The Remove radio is set directly before Continue(false) moves the flow on to Removing.
  static_cast<TRadioButton*>(view.Control(TUninstallControl::Remove))->SetDown(true);
  flow.Continue(false);
  ASSERT_EQ(flow.Step(), TUninstallStep::Removing);
  t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"正在卸载中");
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"}, {kButton, L"关闭"}, {kText, L"正在卸载中"}, {kBar, L"卸载进度"}}));

  // The bar moves: its value follows, and each step is announced.
  EventHook hook;
  ASSERT_TRUE(hook.Ok());
  // One tick moves the uninstall bar; the event names the bar by its child id.
  flow.CreepTick();
  const LONG bar = t.Named(L"卸载进度")->id;
  EXPECT_TRUE(hook.WaitFor(EVENT_OBJECT_VALUECHANGE, Handle(), bar));
  // The bar's value is read back as the flow's Progress followed by a percent sign.
  EXPECT_EQ(ReadTree(Handle()).Named(L"卸载进度")->value, std::to_wstring(flow.Progress()) + L"%");

  // A successful end of the uninstaller leads to the questionnaire, with the checked reason left
  // unchecked.
  flow.UninstallerEnded({TOutcome::Ok, 0});
  ASSERT_EQ(flow.Step(), TUninstallStep::Questionnaire);
  t = ReadTree(Handle());
  EXPECT_EQ(t.client.name, L"澜星影音已成功卸载");
  EXPECT_TRUE(SameChildren(t, {{kButton, L"最小化"},
                               {kButton, L"关闭"},
                               {kText, L"澜星影音已成功卸载"},
                               {kCheck, L"播放器不稳定"},
                               {kCheck, L"内容不够丰富"},
                               {kCheck, L"功能不完善"},
                               {kCheck, L"播放不流畅"},
                               {kCheck, L"就是不想用"},
                               {kCheck, L"安装新版本"},
                               {kButton, L"卸载完成"}}));
  EXPECT_TRUE(t.Named(L"卸载完成")->state & STATE_SYSTEM_DEFAULT);
  EXPECT_FALSE(t.Named(L"就是不想用")->state & STATE_SYSTEM_CHECKED);
}

// The install bar while the package downloads: the value and its events, as a reader out of the
// process receives them.
TEST_F(Accessible, TheInstallBarAnnouncesEveryMove) {
  TInstallView& view = OpenInstall();
  view.FolderBox().SetText(dir / L"player\\");
  view.Flow().StartInstall();
  const Element* bar = nullptr;
  Tree t = ReadTree(Handle());
  ASSERT_TRUE(bar = t.Named(L"安装进度"));
  EventHook hook;
  ASSERT_TRUE(hook.Ok());
  view.Flow().DownloadProgress(50);
  EXPECT_TRUE(hook.WaitFor(EVENT_OBJECT_VALUECHANGE, Handle(), bar->id));
  // A download at 50 shows 45% on the bar, and 100 shows 89%, so the bar does not follow the
  // download percent one to one.
  EXPECT_EQ(ReadTree(Handle()).Named(L"安装进度")->value, L"45%");
  hook.seen.clear();
  view.Flow().DownloadProgress(50);  // no move, no event
  view.Flow().DownloadProgress(100);
  EXPECT_TRUE(hook.WaitFor(EVENT_OBJECT_VALUECHANGE, Handle(), bar->id));
  int changes = 0;
  for (const Event& e : hook.seen) changes += e.event == EVENT_OBJECT_VALUECHANGE;
  // After the clear, only the move to 89% may have raised a value event.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ReadTree(Handle()).Named(L"安装进度")->value, L"89%");
}

// Tab moves the focus a reader follows; the focused element says so; a default action from the
// reader acts as a click once the loop gets to it; locations and hit tests are on the screen.
TEST_F(Accessible, FocusDefaultActionLocationAndHitTest) {
  TInstallView& view = OpenInstall();
  ::SetFocus(Handle());
  ASSERT_EQ(::GetFocus(), Handle());
  EventHook hook;
  ASSERT_TRUE(hook.Ok());
  for (int i = 0; i < 3; ++i) Key(Handle(), VK_TAB);  // 最小化, 关闭, 立即安装
  const int install = view.Control(TInstallControl::Install)->Id();
  // The focus event must name the install button's child id, not the window.
  EXPECT_TRUE(hook.WaitFor(EVENT_OBJECT_FOCUS, Handle(), install));
  AccPtr acc = ClientOf(Handle());
  ASSERT_TRUE(acc);
  VARIANT focus;
  ::VariantInit(&focus);
  ASSERT_EQ(acc->get_accFocus(&focus), S_OK);
  EXPECT_EQ(focus.vt, VT_I4);
  EXPECT_EQ(focus.lVal, install);
  EXPECT_TRUE(Read(acc.get(), install).state & STATE_SYSTEM_FOCUSED);

  LONG x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(acc->accLocation(&x, &y, &w, &h, Child(install)), S_OK);
  // The install button's top-left corner in client coordinates, turned into screen coordinates
  // because accLocation reports them that way. The button measures 182 by 70.
  POINT origin{185, 197};
  ::ClientToScreen(Handle(), &origin);
  EXPECT_EQ(x, origin.x);
  EXPECT_EQ(y, origin.y);
  EXPECT_EQ(w, 182);
  EXPECT_EQ(h, 70);
  VARIANT hit;
  ::VariantInit(&hit);
  // A point 10 pixels inside the button hits it.
  ASSERT_EQ(acc->accHitTest(x + 10, y + 10, &hit), S_OK);
  EXPECT_EQ(hit.lVal, install);
  ::VariantInit(&hit);
  ASSERT_EQ(acc->accHitTest(origin.x - 150, origin.y, &hit), S_OK);  // the picture's bare ground
  EXPECT_EQ(hit.lVal, CHILDID_SELF);

  BSTR action = nullptr;
  const int link = view.Control(TInstallControl::Link)->Id();
  ASSERT_EQ(acc->get_accDefaultAction(Child(link), &action), S_OK);
  EXPECT_EQ(Take(action), L"跳转");
  // accDoDefaultAction returns S_OK before acting; the click only takes effect once the loop is
  // pumped.
  ASSERT_EQ(acc->accDoDefaultAction(Child(link)), S_OK);
  EXPECT_EQ(view.Flow().Step(), TInstallStep::Welcome) << "not inside the reader's call";
  EXPECT_TRUE(PumpUntil([&] { return view.Flow().Step() == TInstallStep::Custom; }, 5000));

  VARIANT next;
  ::VariantInit(&next);
  // Navigation starts from the client object. Its first child is Minimise, and Close comes next.
  ASSERT_EQ(acc->accNavigate(NAVDIR_FIRSTCHILD, Child(CHILDID_SELF), &next), S_OK);
  EXPECT_EQ(next.lVal, view.Control(TInstallControl::Minimise)->Id());
  ::VariantInit(&next);
  ASSERT_EQ(acc->accNavigate(NAVDIR_NEXT, Child(view.Control(TInstallControl::Minimise)->Id()), &next), S_OK);
  EXPECT_EQ(next.lVal, view.Control(TInstallControl::Close)->Id());
  // x is reused here only as the out-variable for the count.
  EXPECT_EQ(acc->get_accChildCount(&x), S_OK);
  // An id that names no child is rejected with E_INVALIDARG.
  EXPECT_EQ(acc->accNavigate(NAVDIR_NEXT, Child(9999), &next), E_INVALIDARG);
}

// An object a reader still holds after the window went answers that it is gone.
TEST_F(Accessible, AnObjectOutlivingItsWindowFailsCleanly) {
  OpenInstall();
  AccPtr acc = ClientOf(Handle());
  ASSERT_TRUE(acc);
  // Destroys the window while the test still holds the accessible object.
  window.reset();
  BSTR name = nullptr;
  EXPECT_TRUE(FAILED(acc->get_accName(Child(CHILDID_SELF), &name)));
  // The failed call leaves the name null, so a caller has nothing to free.
  EXPECT_EQ(name, nullptr);
  LONG n = -1;
  EXPECT_TRUE(FAILED(acc->get_accChildCount(&n)));
}

// The same through COM's marshalling, as a screen reader in a process of its own gets it: the
// tree of the installing page, and the bar's move heard out of context.
TEST_F(Accessible, AReaderInAnotherProcessReadsTheTreeAndHearsTheBar) {
  TInstallView& view = OpenInstall();
  view.FolderBox().SetText(dir / L"player\\");
  view.Flow().StartInstall();
  const std::wstring out = dir / L"reader.txt";
  const int bar = ReadTree(Handle()).Named(L"安装进度")->id;
  // The reader gets the output file, the window handle as a decimal number and one more argument,
  // and writes what it finds into that file.
  base::UniqueHandle reader(StartProcess(L"\"" + BuildDir() + L"fixtures\\acc_reader.exe\" \"" + out + L"\" " +
                                         std::to_wstring(reinterpret_cast<INT_PTR>(Handle())) + L" 4000"));
  ASSERT_TRUE(reader);
  // Its calls arrive through this thread's messages: pump while it reads; move the bar once it
  // listens (Wine tells this thread of the new hook only with a later message, so the bar moves
  // on until the reader has heard it).
  auto wrote = [&](const char* what) { return ReadFileBytes(out).find(what) != std::string::npos; };
  // The reader writes listening once its hook is in place; only then is it worth moving the bar.
  ASSERT_TRUE(PumpUntil([&] { return wrote("listening"); }, 30000)) << ReadFileBytes(out);
  int percent = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        // percent runs 10, 20, ... 100, then back to 10, so every call moves the bar and can raise
        // an event.
        view.Flow().DownloadProgress(percent = percent % 100 + 10);
        return wrote("event value");
      },
      3000));
  // Waits for the reader to exit so that its file is complete before it is parsed.
  ASSERT_TRUE(PumpUntil([&] { return ::WaitForSingleObject(reader.get(), 0) == WAIT_OBJECT_0; }, 30000));
  const std::vector<std::string> lines = FileLines(out);
  auto has = [&](const std::wstring& line) {
    for (const std::string& l : lines)
      if (l == Narrow(line)) return true;
    return false;
  };
  ASSERT_FALSE(lines.empty());
  // The first line describes the client object, with its name after a space and ending at the bar
  // character.
  EXPECT_EQ(lines[0].rfind("client client ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(Narrow(L" 正在安装澜星影音，请稍候...|")), std::string::npos) << lines[0];
  const std::wstring id = std::to_wstring(bar);
  EXPECT_TRUE(has(L"child " + id + L" progressbar readonly 安装进度|0%"));
  EXPECT_TRUE(has(L"child " + std::to_wstring(view.Control(TInstallControl::Minimise)->Id()) +
                  L" pushbutton focusable 最小化|"));
  // The welcome page's install button is still listed, with invisible among its states.
  EXPECT_TRUE(has(L"child " + std::to_wstring(view.Control(TInstallControl::Install)->Id()) +
                  L" pushbutton focusable,invisible 立即安装|"));
  // Every move it heard names the bar and its value then.
  int heard = 0;
  // Checks each event line: the bar's id and name before the bar character, and a non-zero percent
  // after it.
  for (const std::string& l : lines) {
    if (l.rfind("event value ", 0) != 0) continue;
    ++heard;
    const std::string value = l.substr(l.find('|') + 1);
    EXPECT_EQ(l.substr(0, l.find('|')), Narrow(L"event value " + id + L" 安装进度")) << l;
    // 0% is excluded because events come only from moves, and every move here lands above zero.
    EXPECT_TRUE(value.size() >= 2 && value.back() == '%' && value != "0%") << l;
  }
  EXPECT_GT(heard, 0);
  EXPECT_TRUE(has(L"end"));
}

// One kind of question: its text, its buttons in order, and the one button that must be the
// default.
struct DialogCase {
  const char* name;
  const wchar_t* kind;
  const wchar_t* question;
  std::vector<Expected> buttons;
  const wchar_t* blue;  // the default
};

class AccessibleDialog : public testing::TestWithParam<DialogCase> {};

TEST_P(AccessibleDialog, ReadsTheQuestionAndTheButtons) {
  const DialogCase& c = GetParam();
  TConfirmDialog dlg(c.kind, L"", nullptr);
  Tree t = ReadTree(dlg.Handle());
  EXPECT_EQ(t.client.name, c.question);
  EXPECT_EQ(t.client.role, ROLE_SYSTEM_DIALOG);
  EXPECT_TRUE(SameChildren(t, c.buttons));
  ASSERT_TRUE(t.Named(c.blue));
  EXPECT_TRUE(t.Named(c.blue)->state & STATE_SYSTEM_DEFAULT);
  // Every other child, including the close button, must not claim the default.
  for (const Element& e : t.children) {
    if (e.name == c.blue) continue;
    EXPECT_FALSE(e.state & STATE_SYSTEM_DEFAULT) << Narrow(e.name);
  }

  // While it asks, the window behind says it takes no input.
  win::TForm main;
  // A separate window, disabled by hand, stands in for the window behind the question. Its
  // children must then report STATE_SYSTEM_UNAVAILABLE.
  main.CreateWindowed(L"main", 200, 100);
  auto* area = new win::TClickArea(&main, 0, 0, 50, 20);
  area->SetAccessibleName(L"behind");
  ::EnableWindow(main.Handle(), FALSE);
  EXPECT_TRUE(ReadTree(main.Handle()).Named(L"behind")->state & STATE_SYSTEM_UNAVAILABLE);
}

// Each case's name field names the test, so a failure shows which kind of question broke.
INSTANTIATE_TEST_SUITE_P(Kinds, AccessibleDialog,
                         testing::Values(DialogCase{"install",
                                                    L"install",
                                                    L"确定要放弃安装澜星影音吗？",
                                                    {{kButton, L"关闭"}, {kButton, L"取消安装"}, {kButton, L"确定"}},
                                                    L"确定"},
                                         DialogCase{"uninstall",
                                                    L"uninstall",
                                                    L"你真的确定不要我了吗?",
                                                    {{kButton, L"关闭"}, {kButton, L"再了解下"}, {kButton, L"不要了"}},
                                                    L"再了解下"}),
                         [](const testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

}  // namespace
