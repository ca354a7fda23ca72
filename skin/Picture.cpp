#include "skin/Picture.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/Com.h"
#include "skin/StbImage.h"
#include "win/Canvas.h"

namespace {

TPictureDecoder decoder = TPictureDecoder::Stb;
TPictureDecodeFn otherDecoder = nullptr;

struct ReleaseFn {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ReleaseFn>;

// WIC's imaging factory and the pixel format asked for; named here, as the interfaces are through
// __uuidof: the import library's copies bring every WIC identifier along.
constexpr CLSID kWicImagingFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr GUID kWicPremultipliedBgra = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

// The picture in data as a premultiplied DIB of its size, through WIC; null when it does not
// decode.
std::unique_ptr<base::TDibSection> DecodeWithWic(const void* data, DWORD size) {
  base::EnsureCom();
  IWICImagingFactory* rawFactory = nullptr;
  if (FAILED(::CoCreateInstance(kWicImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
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
  if (FAILED(converter->Initialize(frame.get(), kWicPremultipliedBgra, WICBitmapDitherTypeNone, nullptr, 0,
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

// The pixels of data as the chosen decoder gives them; null when they do not decode.
std::unique_ptr<base::TDibSection> DecodeData(const void* data, DWORD size) {
  std::unique_ptr<base::TDibSection> dib;
  // stb_image loads nothing: WIC would first load its codecs and the libraries behind them
  // (about 20 ms of the start-up under Wine).
  if (decoder == TPictureDecoder::Stb) dib = DecodeWithStb(data, size);
  if (decoder == TPictureDecoder::Other && otherDecoder) dib = otherDecoder(data, size);
  return dib ? std::move(dib) : DecodeWithWic(data, size);
}

// One output pixel's share of the input along one axis: the inputs from first on, with weights
// in 1/16384 that add up to 16384.
struct TTaps {
  int first = 0;
  std::vector<int> weights;
};

// Catmull-Rom, the bicubic that keeps edges sharp.
double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// The taps for resampling n pixels to m: the filter is widened by the shrink factor, so that every
// input pixel counts when drawing down (no pixel is skipped as a plain bilinear shrink would).
std::vector<TTaps> Taps(int n, int m) {
  const double scale = static_cast<double>(m) / n;
  const double widen = scale < 1 ? 1 / scale : 1;
  const double radius = 2 * widen;
  std::vector<TTaps> taps(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const int first = static_cast<int>(std::ceil(centre - radius)),
              last = static_cast<int>(std::floor(centre + radius));
    std::vector<double> w;
    double sum = 0;
    for (int j = first; j <= last; ++j) {
      w.push_back(CatmullRom((j - centre) / widen));
      sum += w.back();
    }
    // Inputs past the edges count as the edge pixel.
    TTaps& t = taps[static_cast<size_t>(i)];
    t.first = std::clamp(first, 0, n - 1);
    const int end = std::clamp(last, 0, n - 1);
    t.weights.assign(static_cast<size_t>(end - t.first + 1), 0);
    int given = 0;
    for (int j = first; j <= last; ++j) {
      const int at = std::clamp(j, 0, n - 1) - t.first;
      const int v = static_cast<int>(std::lround(w[static_cast<size_t>(j - first)] / sum * 16384));
      t.weights[static_cast<size_t>(at)] += v;
      given += v;
    }
    // Rounding: the largest weight takes what is left, so that a flat area stays flat.
    *std::max_element(t.weights.begin(), t.weights.end()) += 16384 - given;
  }
  return taps;
}

uint32_t Clamp255(int v) { return static_cast<uint32_t>(std::clamp((v + 8192) >> 14, 0, 255)); }

// src (premultiplied) resampled to w x h; null when that cannot be made.
std::unique_ptr<base::TDibSection> Resample(const base::TDibSection& src, int w, int h) {
  const int sw = src.width(), sh = src.height();
  auto dst = std::make_unique<base::TDibSection>(w, h);
  if (!dst->ok()) return nullptr;
  const std::vector<TTaps> across = Taps(sw, w), down = Taps(sh, h);
  // Across first, into rows of the output's width.
  std::vector<uint32_t> mid(static_cast<size_t>(w) * static_cast<size_t>(sh));
  const uint32_t* in = src.bits();
  for (int y = 0; y < sh; ++y) {
    const uint32_t* row = in + static_cast<size_t>(y) * sw;
    for (int x = 0; x < w; ++x) {
      const TTaps& t = across[static_cast<size_t>(x)];
      int c[4] = {};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint32_t p = row[static_cast<size_t>(t.first) + k];
        const int wt = t.weights[k];
        for (int ch = 0; ch < 4; ++ch) c[ch] += static_cast<int>((p >> (ch * 8)) & 0xFF) * wt;
      }
      mid[static_cast<size_t>(y) * w + x] =
          Clamp255(c[0]) | Clamp255(c[1]) << 8 | Clamp255(c[2]) << 16 | Clamp255(c[3]) << 24;
    }
  }
  uint32_t* out = dst->bits();
  for (int y = 0; y < h; ++y) {
    const TTaps& t = down[static_cast<size_t>(y)];
    for (int x = 0; x < w; ++x) {
      int c[4] = {};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint32_t p = mid[(static_cast<size_t>(t.first) + k) * w + x];
        const int wt = t.weights[k];
        for (int ch = 0; ch < 4; ++ch) c[ch] += static_cast<int>((p >> (ch * 8)) & 0xFF) * wt;
      }
      // Premultiplied: no colour above its alpha (the filter's overshoot would otherwise glow).
      const uint32_t a = Clamp255(c[3]);
      out[static_cast<size_t>(y) * w + x] =
          std::min(Clamp255(c[0]), a) | std::min(Clamp255(c[1]), a) << 8 | std::min(Clamp255(c[2]), a) << 16 | a << 24;
    }
  }
  return dst;
}

bool AllOpaque(const base::TDibSection& dib) {
  const uint32_t* px = dib.bits();
  for (size_t i = 0, n = static_cast<size_t>(dib.width()) * static_cast<size_t>(dib.height()); i < n; ++i)
    if ((px[i] >> 24) != 0xFF) return false;
  return true;
}

// Draws (sx, sy, sw, sh) of the pixels over (dx, dy, dw, dh) of dc, blended with their own alpha
// times alpha / 255; a different size is stretched without smoothing.
bool Blend(HDC dc, const TSkinImage::TPixels& px, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
           BYTE alpha) {
  if (!px.dib) return false;
  HDC src = px.dib->dc();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || alpha == 0) return true;
  if (alpha == 255 && px.opaque) {
    if (dw == sw && dh == sh) return ::BitBlt(dc, dx, dy, dw, dh, src, sx, sy, SRCCOPY);
    const int old = ::SetStretchBltMode(dc, COLORONCOLOR);
    const BOOL ok = ::StretchBlt(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, SRCCOPY);
    ::SetStretchBltMode(dc, old);
    return ok;
  }
  // gdi32's own entry of AlphaBlend: no msimg32.dll to load.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, static_cast<BYTE>(px.opaque ? 0 : AC_SRC_ALPHA)};
  return ::GdiAlphaBlend(dc, dx, dy, dw, dh, src, sx, sy, sw, sh, blend);
}

}  // namespace

TPictureDecoder SetPictureDecoderForTesting(TPictureDecoder d, TPictureDecodeFn decode) {
  otherDecoder = decode;
  std::swap(decoder, d);
  return d;
}

TSkinImage::TSkinImage(std::unique_ptr<Gdiplus::Image> image, HGLOBAL block)
    : block_(block), image_(std::move(image)) {}

TSkinImage::TSkinImage(const void* data, DWORD size, const void* data2x, DWORD size2x)
    : data_(data), size_(size), data2x_(data2x), size2x_(size2x) {}

TSkinImage::~TSkinImage() = default;

int TSkinImage::Width() const {
  if (width_ < 0) {
    // The header tells the size without decoding the picture at a scale where it is not drawn;
    // a file it does not describe is decoded.
    if (!data_ || !PictureSize(data_, size_, width_, height_)) {
      width_ = GdiDC() ? base_.dib->width() : 0;
      height_ = GdiDC() ? base_.dib->height() : 0;
    }
  }
  return width_;
}

int TSkinImage::Height() const {
  Width();
  return height_;
}

bool TSkinImage::DecodedAt(int dpi) const {
  return dpi == win::kBaseDpi ? Decoded() : scaled_.dib && scaledDpi_ == dpi;
}

const TSkinImage::TPixels* TSkinImage::PixelsAt(int dpi) const {
  if (dpi == win::kBaseDpi || dpi <= 0 || !data_) return GdiDC() ? &base_ : nullptr;
  if (scaledDpi_ != dpi) MakeScaled(dpi);
  return scaled_.dib ? &scaled_ : nullptr;
}

void TSkinImage::MakeScaled(int dpi) const {
  scaled_ = {};
  scaledDpi_ = dpi;
  const int w = win::Scaled(Width(), dpi), h = win::Scaled(Height(), dpi);
  if (w <= 0 || h <= 0) return;
  try {
    // The set at twice the size for every scale above 100 %: drawing down keeps it sharp.
    std::unique_ptr<base::TDibSection> src;
    if (data2x_) src = DecodeData(data2x_, size2x_);
    if (!src) src = DecodeData(data_, size_);
    if (!src) return;
    if (src->width() != w || src->height() != h) src = Resample(*src, w, h);
    if (!src) return;
    scaled_.opaque = AllOpaque(*src);
    scaled_.dib = std::move(src);
  } catch (...) {
    scaled_ = {};
  }
}

Gdiplus::Image* TSkinImage::get() const {
  if (!GdiDC()) return nullptr;
  if (!image_) {
    try {
      image_ = std::make_unique<Gdiplus::Bitmap>(base_.dib->width(), base_.dib->height(), base_.dib->width() * 4,
                                                 PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(base_.dib->bits()));
    } catch (...) {
    }
  }
  return image_.get();
}

HDC TSkinImage::GdiDC() const {
  if (!tried_) Decode();
  return base_.dib ? base_.dib->dc() : nullptr;
}

void TSkinImage::Drop() {
  if (!data_) return;
  scaled_ = {};
  scaledDpi_ = 0;
  image_.reset();
  block_.reset();
  base_.dib.reset();
  base_.opaque = false;
  tried_ = false;
}

void TSkinImage::SetPixels(std::unique_ptr<base::TDibSection> dib) const {
  if (!dib) return;
  base_.opaque = AllOpaque(*dib);
  base_.dib = std::move(dib);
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
    SetPixels(DecodeData(data_, size_));
  } catch (...) {
    base_.dib.reset();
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
  if (!base_.dib) return;
  block_ = std::move(block);
  image_ = std::move(image);
}

bool DrawSkinImage(HDC dc, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                   BYTE alpha) {
  const TSkinImage::TPixels* px = img.PixelsAt(win::kBaseDpi);
  return px && Blend(dc, *px, dx, dy, dw, dh, sx, sy, sw, sh, alpha);
}

bool DrawSkinImage(HDC dc, const TSkinImage& img, int x, int y, BYTE alpha) {
  return DrawSkinImage(dc, img, x, y, img.Width(), img.Height(), 0, 0, img.Width(), img.Height(), alpha);
}

void DrawPicture(win::TCanvas& canvas, const TSkinImage* img, int x, int y, BYTE alpha) {
  if (!img) return;
  DrawPicturePart(canvas, *img, x, y, img->Width(), img->Height(), 0, 0, img->Width(), img->Height(), alpha);
}

void DrawPicturePart(win::TCanvas& canvas, const TSkinImage& img, int dx, int dy, int dw, int dh, int sx, int sy,
                     int sw, int sh, BYTE alpha) {
  const int dpi = canvas.Dpi();
  canvas.Flush();
  if (dpi == win::kBaseDpi) {
    DrawSkinImage(canvas.Dc(), img, canvas.X(dx), canvas.Y(dy), dw, dh, sx, sy, sw, sh, alpha);
    return;
  }
  const TSkinImage::TPixels* px = img.PixelsAt(dpi);
  if (!px || img.Width() <= 0 || img.Height() <= 0) return;
  const RECT d = canvas.Pixels(dx, dy, dw, dh);
  // The source in the pixels at hand, whatever their scale (a picture given as a GDI+ image has
  // only its own).
  const int pw = px->dib->width(), ph = px->dib->height(), W = img.Width(), H = img.Height();
  const int l = ::MulDiv(sx, pw, W), t = ::MulDiv(sy, ph, H);
  Blend(canvas.Dc(), *px, d.left, d.top, d.right - d.left, d.bottom - d.top, l, t, ::MulDiv(sx + sw, pw, W) - l,
        ::MulDiv(sy + sh, ph, H) - t, alpha);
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
  const void* data2x = nullptr;
  DWORD size2x = 0;
  if (HRSRC res2x = ::FindResourceW(module, (name + L"_2X").c_str(), RT_RCDATA)) {
    HGLOBAL loaded2x = ::LoadResource(module, res2x);
    data2x = loaded2x ? ::LockResource(loaded2x) : nullptr;
    size2x = data2x ? ::SizeofResource(module, res2x) : 0;
  }
  try {
    return std::make_unique<TSkinImage>(data, size, data2x, size2x);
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
