#include "skin/Picture.h"

#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/Com.h"
#include "skin/Jpeg.h"
#include "skin/Png.h"

namespace {

TPictureDecoder decoder = TPictureDecoder::Own;

struct ReleaseFn {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ReleaseFn>;

// The picture in data as a premultiplied DIB of its size, through WIC; null when it does not
// decode.
std::unique_ptr<base::TDibSection> DecodeWithWic(const void* data, DWORD size) {
  base::EnsureCom();
  IWICImagingFactory* rawFactory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&rawFactory))))
    return nullptr;
  ComPtr<IWICImagingFactory> factory(rawFactory);
  IWICStream* rawStream = nullptr;
  if (FAILED(factory->CreateStream(&rawStream))) return nullptr;
  ComPtr<IWICStream> stream(rawStream);
  // Reads the resource where it lies: no copy of the compressed data.
  if (FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size))) return nullptr;
  IWICBitmapDecoder* rawDecoder = nullptr;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &rawDecoder)))
    return nullptr;
  ComPtr<IWICBitmapDecoder> decoder(rawDecoder);
  IWICBitmapFrameDecode* rawFrame = nullptr;
  if (FAILED(decoder->GetFrame(0, &rawFrame))) return nullptr;
  ComPtr<IWICBitmapFrameDecode> frame(rawFrame);
  IWICFormatConverter* rawConverter = nullptr;
  if (FAILED(factory->CreateFormatConverter(&rawConverter))) return nullptr;
  ComPtr<IWICFormatConverter> converter(rawConverter);
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return nullptr;
  UINT w = 0, h = 0;
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 8192 || h > 8192) return nullptr;
  auto dib = std::make_unique<base::TDibSection>(static_cast<int>(w), static_cast<int>(h));
  if (!dib->ok()) return nullptr;
  // Decoded straight into the DIB.
  if (FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(dib->bits())))) return nullptr;
  return dib;
}

// The picture in data as a premultiplied DIB of its size, through our own decoders: the skin's
// JPEG and PNG files decode without loading WIC, its codecs and the libraries behind them (about
// 20 ms of the start-up under Wine). Null for a file they do not take; WIC then decodes it.
std::unique_ptr<base::TDibSection> DecodeOwn(const void* data, DWORD size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::unique_ptr<base::TDibSection> dib;
  const TPixelTarget target = [&dib](int w, int h) -> uint32_t* {
    dib = std::make_unique<base::TDibSection>(w, h);
    return dib->ok() ? dib->bits() : nullptr;
  };
  bool ok = false;
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    ok = DecodeJpeg(data, size, target);
  else if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
    ok = DecodePng(data, size, target);
  if (!ok) return nullptr;
  return dib;
}

// The pixels of a GDI+ bitmap, premultiplied, in a DIB of its size; null when they cannot be had.
std::unique_ptr<base::TDibSection> CopyFromGdiPlus(Gdiplus::Image* image) {
  if (!image || image->GetType() != Gdiplus::ImageTypeBitmap) return nullptr;
  const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
  auto dib = std::make_unique<base::TDibSection>(w, h);
  if (!dib->ok()) return nullptr;
  // GDI+ writes the pixels, premultiplied, straight into the DIB.
  Gdiplus::BitmapData data{};
  data.Width = static_cast<UINT>(w);
  data.Height = static_cast<UINT>(h);
  data.Stride = w * 4;
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = dib->bits();
  Gdiplus::Rect all(0, 0, w, h);
  auto* bitmap = static_cast<Gdiplus::Bitmap*>(image);
  if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB,
                       &data) != Gdiplus::Ok)
    return nullptr;
  bitmap->UnlockBits(&data);
  return dib;
}

}  // namespace

TPictureDecoder SetPictureDecoderForTesting(TPictureDecoder d) {
  std::swap(decoder, d);
  return d;
}

TSkinImage::TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block)
    : block_(block), image_(std::move(image)) {}

TSkinImage::TSkinImage(const void* data, DWORD size) : data_(data), size_(size) {}

TSkinImage::~TSkinImage() = default;

int TSkinImage::Width() const { return GdiDC() ? gdi_->width() : 0; }

int TSkinImage::Height() const { return GdiDC() ? gdi_->height() : 0; }

Gdiplus::Image* TSkinImage::get() const {
  if (!GdiDC()) return nullptr;
  if (!image_) {
    try {
      image_ = std::make_unique<Gdiplus::Bitmap>(gdi_->width(), gdi_->height(), gdi_->width() * 4,
                                                 PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(gdi_->bits()));
    } catch (...) {
    }
  }
  return image_.get();
}

HDC TSkinImage::GdiDC() const {
  if (!tried_) Decode();
  return gdi_ ? gdi_->dc() : nullptr;
}

void TSkinImage::Drop() {
  if (!data_) return;
  image_.reset();
  block_.reset();
  gdi_.reset();
  opaque_ = false;
  tried_ = false;
}

void TSkinImage::SetPixels(std::unique_ptr<base::TDibSection> dib) const {
  if (!dib) return;
  const uint32_t* px = dib->bits();
  opaque_ = true;
  for (size_t i = 0, n = static_cast<size_t>(dib->width()) * static_cast<size_t>(dib->height()); i < n && opaque_; ++i)
    opaque_ = (px[i] >> 24) == 0xFF;
  gdi_ = std::move(dib);
}

void TSkinImage::Decode() const {
  tried_ = true;
  try {
    if (!data_) {
      // A given GDI+ image: its pixels go into the DIB, and the image itself is kept for get().
      SetPixels(CopyFromGdiPlus(image_.get()));
      return;
    }
    if (decoder == TPictureDecoder::GdiPlus) {
      DecodeWithGdiPlus();
      return;
    }
    std::unique_ptr<base::TDibSection> dib;
    if (decoder == TPictureDecoder::Own) dib = DecodeOwn(data_, size_);
    SetPixels(dib ? std::move(dib) : DecodeWithWic(data_, size_));
  } catch (...) {
    gdi_.reset();
  }
}

void TSkinImage::DecodeWithGdiPlus() const {
  base::UniqueHGlobal block(::GlobalAlloc(GMEM_MOVEABLE, size_));
  if (!block) return;
  void* dst = ::GlobalLock(block.get());
  if (!dst) return;
  std::memcpy(dst, data_, size_);
  ::GlobalUnlock(block.get());
  IStream* raw = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(block.get(), FALSE, &raw)) || !raw) return;
  ComPtr<IStream> stream(raw);
  // The image keeps its own reference to the stream, and reads the block lazily.
  std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream.get(), FALSE));
  if (!image || image->GetLastStatus() != Gdiplus::Ok) return;
  SetPixels(CopyFromGdiPlus(image.get()));
  if (!gdi_) return;
  block_ = std::move(block);
  image_ = std::move(image);
}

bool DrawSkinImage(HDC dc, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                   BYTE alpha) {
  HDC src = img.GdiDC();
  if (!src) return false;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || alpha == 0) return true;
  if (alpha == 255 && img.Opaque()) {
    if (dw == sw && dh == sh) return ::BitBlt(dc, dx, dy, dw, dh, src, sx, sy, SRCCOPY);
    const int old = ::SetStretchBltMode(dc, COLORONCOLOR);
    const BOOL ok = ::StretchBlt(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, SRCCOPY);
    ::SetStretchBltMode(dc, old);
    return ok;
  }
  // gdi32's own entry of AlphaBlend: no msimg32.dll to load.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, static_cast<BYTE>(img.Opaque() ? 0 : AC_SRC_ALPHA)};
  return ::GdiAlphaBlend(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, blend);
}

bool DrawSkinImage(HDC dc, const TSkinImage& img, int x, int y, BYTE alpha) {
  return DrawSkinImage(dc, img, x, y, img.Width(), img.Height(), 0, 0, img.Width(), img.Height(), alpha);
}

void DrawPicture(HDC dc, const TSkinImage* img, int x, int y, BYTE alpha) {
  if (!img || !img->GdiDC() || DrawSkinImage(dc, *img, x, y, alpha)) return;
  Gdiplus::Graphics g(dc);
  Gdiplus::ColorMatrix m = AlphaMatrix(alpha / 255.0f);
  Gdiplus::ImageAttributes attr;
  attr.SetColorMatrix(&m);
  g.DrawImage(img->get(), Gdiplus::Rect(x, y, img->Width(), img->Height()), 0, 0, img->Width(), img->Height(),
              Gdiplus::UnitPixel, &attr);
}

SkinImagePtr LoadResImage(const std::wstring& name) {
  if (name.empty()) return nullptr;
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC res = ::FindResourceW(module, name.c_str(), RT_RCDATA);
  if (!res) return nullptr;
  const DWORD size = ::SizeofResource(module, res);
  HGLOBAL loaded = ::LoadResource(module, res);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data || size == 0) return nullptr;
  try {
    return std::make_unique<TSkinImage>(data, size);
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

void GPDrawTextInRect(Gdiplus::Graphics& g, const std::wstring& family, const std::wstring& text, Gdiplus::ARGB color,
                      int style, float size, Gdiplus::RectF rect) {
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
