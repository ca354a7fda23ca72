// Where the start-up's time and memory go, one process per run:
//
//   startup_phases gdiplus   the pictures through GDI+ (its start-up, its decoder, a copy into a
//                            DIB) and the captions through GDI+
//   startup_phases wic       the pictures through WIC straight into the DIB, the captions
//                            through GDI
//   startup_phases program   as the program starts: GDI+ for the captions, then the window (it
//                            starts COM once its first frame is on the screen)
//   startup_phases wicnocom  the WIC path without starting COM first (the factory through
//                            WICCreateImagingFactory_Proxy): what WIC costs when it brings COM up
//
// Each run then makes the program's own main window and waits for its first paint. Every step
// prints its time and what it added to the working set:
//   phase.<path>.<step>.ms / phase.<path>.<step>.kb
// Steps: loader (process creation to the entry point), ole (OLE; COM alone on the WIC path), start (GDI+ start-up or
// the WIC factory), first_decode (the first picture: loads the codec), decode (the same picture again: decoding alone),
// dib (copy into a DIB; WIC decodes into it), text (the first caption, which loads the font), window (the main window
// and its wizard), first_paint. Also phase.<path>.peak_kb.
#include <windows.h>
// After windows.h, whose types they use.
#include <objidl.h>
#include <psapi.h>
#include <wincodec.h>

#include <gdiplus.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "BenchCommon.h"
#include "app/InstallView.h"
#include "app/MainWindow.h"
#include "app/Package.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "base/Com.h"
#include "base/Handles.h"
#include "common/Paths.h"
#include "win/App.h"

using namespace bench;

namespace {

std::string g_path;
double g_last = 0;
SIZE_T g_lastWs = 0;

SIZE_T WorkingSet(SIZE_T* peak = nullptr) {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof(pmc));
  if (peak) *peak = pmc.PeakWorkingSetSize;
  return pmc.WorkingSetSize;
}

void Mark(const char* step) {
  const double now = Now();
  const SIZE_T ws = WorkingSet();
  Sample(("phase." + g_path + "." + step + ".ms").c_str(), (now - g_last) * 1000);
  Sample(("phase." + g_path + "." + step + ".kb").c_str(),
         (static_cast<double>(ws) - static_cast<double>(g_lastWs)) / 1024);
  g_last = Now();
  g_lastWs = WorkingSet();
}

struct Resource {
  const void* data = nullptr;
  DWORD size = 0;
};

Resource FindPicture(const wchar_t* name) {
  HMODULE m = ::GetModuleHandleW(nullptr);
  HRSRC r = ::FindResourceW(m, name, RT_RCDATA);
  Resource res;
  if (!r) return res;
  res.size = ::SizeofResource(m, r);
  res.data = ::LockResource(::LoadResource(m, r));
  return res;
}

// ---- GDI+

std::unique_ptr<Gdiplus::Bitmap> GdiplusDecode(const Resource& res, HGLOBAL& block) {
  block = ::GlobalAlloc(GMEM_MOVEABLE, res.size);
  std::memcpy(::GlobalLock(block), res.data, res.size);
  ::GlobalUnlock(block);
  IStream* stream = nullptr;
  ::CreateStreamOnHGlobal(block, FALSE, &stream);
  std::unique_ptr<Gdiplus::Bitmap> b(Gdiplus::Bitmap::FromStream(stream, FALSE));
  stream->Release();
  if (b) b->GetWidth();
  return b;
}

// ---- WIC

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

bool WicDecode(IWICImagingFactory* f, const Resource& res, std::unique_ptr<base::TDibSection>& dib) {
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> conv;
  if (FAILED(f->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(res.data)), res.size)) ||
      FAILED(f->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())) || FAILED(f->CreateFormatConverter(conv.put())) ||
      FAILED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                              WICBitmapPaletteTypeCustom)))
    return false;
  UINT w = 0, h = 0;
  conv->GetSize(&w, &h);
  dib = std::make_unique<base::TDibSection>(static_cast<int>(w), static_cast<int>(h));
  return SUCCEEDED(conv->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(dib->bits())));
}

const wchar_t kCaption[] = L"设置青禾上网导航";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const double entered = Now();
  FILETIME created{}, e{}, k{}, u{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &e, &k, &u);
  ::GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  if (argc != 2) return 2;
  g_path = Narrow(argv[1]);
  const bool gdiplus = g_path == "gdiplus";
  Sample(("phase." + g_path + ".loader.ms").c_str(), (ticks(now) - ticks(created)) / 1e4);
  g_last = entered;
  g_lastWs = WorkingSet();
  Sample(("phase." + g_path + ".entry_kb").c_str(), static_cast<double>(g_lastWs) / 1024);

  // OLE as the program started first, COM alone as it started next; the program itself now
  // starts COM only once its first frame is on the screen.
  if (gdiplus)
    ::OleInitialize(nullptr);
  else if (g_path == "wic")
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Mark("ole");
  const Resource bg = FindPicture(L"Bg_Step1");
  base::TDibSection text(200, 23);
  ULONG_PTR token = 0;
  if (g_path == "program") {
    // As the program starts (app/WinMain.cpp): GDI+, then its window.
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&token, &in, nullptr);
    Mark("start");
  } else {
    std::unique_ptr<Gdiplus::Bitmap> image;
    HGLOBAL block = nullptr;
    ComPtr<IWICImagingFactory> factory;
    std::unique_ptr<base::TDibSection> dib;
    if (gdiplus) {
      Gdiplus::GdiplusStartupInput in;
      Gdiplus::GdiplusStartup(&token, &in, nullptr);
      Mark("start");
      image = GdiplusDecode(bg, block);
      Mark("first_decode");
      image.reset();
      ::GlobalFree(block);
      image = GdiplusDecode(bg, block);
      Mark("decode");
      const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
      dib = std::make_unique<base::TDibSection>(w, h);
      Gdiplus::BitmapData data{};
      data.Width = w;
      data.Height = h;
      data.Stride = w * 4;
      data.PixelFormat = PixelFormat32bppPARGB;
      data.Scan0 = dib->bits();
      Gdiplus::Rect all(0, 0, w, h);
      image->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB,
                      &data);
      image->UnlockBits(&data);
      Mark("dib");
      {
        Gdiplus::Graphics g(text.dc());
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        Gdiplus::FontFamily ff(L"宋体");
        Gdiplus::Font font(&ff, 12.0f, 0, Gdiplus::UnitPixel);
        Gdiplus::SolidBrush brush{Gdiplus::Color(0xFF666666)};
        g.DrawString(kCaption, -1, &font, Gdiplus::RectF(0, 0, 200, 23), nullptr, &brush);
      }
      Mark("text");
    } else {
      if (g_path == "wic") {
        ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
      } else {
        using Create = HRESULT(WINAPI*)(UINT, IWICImagingFactory**);
        auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
            ::GetProcAddress(::LoadLibraryW(L"windowscodecs.dll"), "WICCreateImagingFactory_Proxy")));
        if (create) create(WINCODEC_SDK_VERSION, factory.put());
      }
      Mark("start");
      if (!factory.p || !WicDecode(factory.p, bg, dib)) Note("WIC decode failed");
      Mark("first_decode");
      dib.reset();
      WicDecode(factory.p, bg, dib);
      Mark("decode");
      Mark("dib");
      LOGFONTW lf{};
      lf.lfHeight = -12;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfQuality = ANTIALIASED_QUALITY;
      wcscpy(lf.lfFaceName, L"宋体");
      base::UniqueFont font(::CreateFontIndirectW(&lf));
      base::SelectGuard sel(text.dc(), font.get());
      ::SetBkMode(text.dc(), TRANSPARENT);
      ::TextOutW(text.dc(), 0, 0, kCaption, static_cast<int>(wcslen(kCaption)));
      ::GdiFlush();
      Mark("text");
    }
    image.reset();
    if (block) ::GlobalFree(block);
  }

  auto& app = win::Application();
  app.Initialize();
  {
    const TPlayerPackage package;
    auto window = CreateMainWindow(TStartInfo{{}, ProgramPath()}, TSettings::Built(), package);
    Mark("window");
    PumpUntil(
        [&] {
          RECT r;
          return window && !::GetUpdateRect(window->Handle(), &r, FALSE);
        },
        5000);
    Mark("first_paint");
    SIZE_T peak = 0;
    WorkingSet(&peak);
    Sample(("phase." + g_path + ".peak_kb").c_str(), static_cast<double>(peak) / 1024);
    Sample(("phase." + g_path + ".total.ms").c_str(), (Now() - entered) * 1000 + (ticks(now) - ticks(created)) / 1e4);
  }
  app.Shutdown();
  if (token) Gdiplus::GdiplusShutdown(token);
  if (gdiplus)
    ::OleUninitialize();
  else if (g_path == "wic")
    ::CoUninitialize();
  base::EndCom();  // what the program's window started
  return 0;
}
