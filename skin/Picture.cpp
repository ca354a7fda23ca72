#include "skin/Picture.h"

#include <cstring>

TSkinImage::TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block)
    : image_(std::move(image)), block_(block) {}

TSkinImage::~TSkinImage() {
  image_.reset();
  if (block_) ::GlobalFree(block_);
}

SkinImagePtr LoadResImage(const std::wstring& name) {
  if (name.empty()) return nullptr;
  try {
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC res = ::FindResourceW(module, name.c_str(), RT_RCDATA);
    if (!res) return nullptr;
    DWORD size = ::SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data || size == 0) return nullptr;

    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* dst = ::GlobalLock(block);
    if (!dst) {
      ::GlobalFree(block);
      return nullptr;
    }
    std::memcpy(dst, data, size);
    ::GlobalUnlock(block);

    IStream* stream = nullptr;
    if (FAILED(::CreateStreamOnHGlobal(block, FALSE, &stream)) || !stream) {
      ::GlobalFree(block);
      return nullptr;
    }
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream, FALSE));
    stream->Release();  // the image keeps its own reference
    if (!image || image->GetLastStatus() != Gdiplus::Ok) {
      image.reset();
      ::GlobalFree(block);
      return nullptr;
    }
    return std::make_unique<TSkinImage>(std::move(image), block);
  } catch (...) {
    return nullptr;
  }
}

namespace {
void DrawTextImpl(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                  int style, float size, Gdiplus::RectF rect, bool centred) {
  if (text.empty()) return;
  Gdiplus::FontFamily ff(family.c_str());
  if (ff.GetLastStatus() != Gdiplus::Ok) return;
  Gdiplus::Font font(&ff, size, style, Gdiplus::UnitPixel);
  Gdiplus::StringFormat fmt(0, LANG_NEUTRAL);
  fmt.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  if (centred) fmt.SetAlignment(Gdiplus::StringAlignmentCenter);
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  if (!centred && family == L"宋体") rect.Y += 1.0f;
  g.DrawString(text.c_str(), static_cast<INT>(text.size()), &font, rect, &fmt, &brush);
}
}  // namespace

void GPDrawText(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                int style, float size, Gdiplus::RectF rect) {
  DrawTextImpl(g, family, text, color, style, size, rect, false);
}

void GPDrawTextInRect(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text,
                      Gdiplus::ARGB color, int style, float size, Gdiplus::RectF rect) {
  DrawTextImpl(g, family, text, color, style, size, rect, true);
}

Gdiplus::ColorMatrix AlphaMatrix(float alpha) {
  Gdiplus::ColorMatrix m{};
  for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
  m.m[3][3] = alpha;
  return m;
}

GdiPlusSession::GdiPlusSession() {
  Gdiplus::GdiplusStartupInput in;
  if (Gdiplus::GdiplusStartup(&token_, &in, nullptr) != Gdiplus::Ok) token_ = 0;
}

GdiPlusSession::~GdiPlusSession() {
  if (token_) Gdiplus::GdiplusShutdown(token_);
}
