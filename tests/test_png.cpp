// Our PNG decoder against WIC under Wine, the decoder the program used before: every PNG of the
// skin and a few hand-made files must give the same bytes. Then what it refuses, and that no input
// makes it read or write outside its buffers (guard pages right after the input and the output).
//
// Our skin files use only dynamic Huffman blocks; every one of them has Sub, Up and Paeth rows,
// a few also None and Average rows. The hand-made files add stored and fixed Huffman blocks,
// several IDAT chunks, every filter type on a first row, and the other colour types.
#include <wincodec.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "skin/Png.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// The picture as WIC gives it in 32bppPBGRA, as skin/Picture.cpp asks for it; false when WIC
// cannot decode it.
bool DecodeWithWic(const std::string& file, Picture& out) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
    return false;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                                   static_cast<DWORD>(file.size()))) &&
            SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                            WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(converter->GetSize(&w, &h));
  if (ok) {
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.pixels.assign(static_cast<size_t>(w) * h, 0);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(out.pixels.data())));
  }
  for (IUnknown* p : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory})
    if (p) p->Release();
  return ok;
}

bool DecodeWithOurs(const std::string& file, Picture& out) {
  return DecodePng(file.data(), file.size(), [&](int w, int h) {
    out.width = w;
    out.height = h;
    out.pixels.assign(static_cast<size_t>(w) * h, 0xDEADBEEF);
    return out.pixels.data();
  });
}

// Requires both decoders to give the same picture, and tells how far apart they are when not.
void ExpectSameAsWic(const std::string& file) {
  Picture wic, ours;
  ASSERT_TRUE(DecodeWithWic(file, wic));
  ASSERT_TRUE(DecodeWithOurs(file, ours));
  ASSERT_EQ(ours.width, wic.width);
  ASSERT_EQ(ours.height, wic.height);
  int differ = 0, worst = 0, first = -1;
  for (size_t i = 0; i < wic.pixels.size(); ++i) {
    if (ours.pixels[i] == wic.pixels[i]) continue;
    if (first < 0) first = static_cast<int>(i);
    ++differ;
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(static_cast<int>((ours.pixels[i] >> shift) & 0xFF) -
                                       static_cast<int>((wic.pixels[i] >> shift) & 0xFF)));
  }
  EXPECT_EQ(differ, 0) << "largest channel difference " << worst << "; first at " << first % wic.width << ","
                       << first / wic.width << ": ours " << std::hex << ours.pixels[first] << ", WIC "
                       << wic.pixels[first];
}

std::string Resource(const std::wstring& name) {
  HRSRC res = ::FindResourceW(nullptr, name.c_str(), RT_RCDATA);
  if (!res) return {};
  const void* p = ::LockResource(::LoadResource(nullptr, res));
  return p ? std::string(static_cast<const char*>(p), ::SizeofResource(nullptr, res)) : std::string();
}

const char kSignature[] = "\x89PNG\r\n\x1A\n";

BOOL CALLBACK AddIfPng(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (!IS_INTRESOURCE(name) && Resource(name).compare(0, 8, kSignature) == 0)
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(name);
  return TRUE;
}

// Every RCDATA resource of this program that is a PNG file: the skin's PNG pictures.
std::vector<std::wstring> PngResources() {
  std::vector<std::wstring> names;
  ::EnumResourceNamesW(nullptr, RT_RCDATA, AddIfPng, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

// --- A small PNG writer for hand-made files -------------------------------------------------

uint32_t Crc(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& body) {
  return Be32(static_cast<uint32_t>(body.size())) + type + body + Be32(Crc(type + body));
}

std::string Ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0) {
  return Chunk("IHDR", Be32(w) + Be32(h) + std::string{char(depth), char(colour), 0, 0, char(interlace)});
}

// Rewrites every chunk's CRC that lies inside the file (after a test changed its bytes).
void FixCrcs(std::string& file) {
  for (size_t pos = 8; file.size() - pos >= 12;) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len = len << 8 | static_cast<unsigned char>(file[pos + i]);
    if (len > file.size() - pos - 12) break;
    file.replace(pos + 8 + len, 4, Be32(Crc(file.substr(pos + 4, len + 4))));
    pos += 12 + len;
  }
}

// Deflate bits, first bit lowest; Huffman codes go in most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  void Byte(uint8_t b) { out_ += static_cast<char>(b); }
  const std::string& bytes() const { return out_; }

 private:
  void Bit(uint32_t b) {
    if (used_ == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (b << used_));
    used_ = (used_ + 1) & 7;
  }
  std::string out_;
  int used_ = 0;
};

void Stored(BitWriter& w, const std::string& data, bool last) {
  w.Bits(last, 1);
  w.Bits(0, 2);
  w.Align();
  const uint16_t n = static_cast<uint16_t>(data.size());
  w.Bits(n, 16);
  w.Bits(static_cast<uint16_t>(~n), 16);
  for (char c : data) w.Byte(static_cast<uint8_t>(c));
}

// Deflate data in stored blocks of at most block bytes.
std::string DeflateStored(const std::string& data, size_t block) {
  BitWriter w;
  for (size_t at = 0; at < data.size() || at == 0; at += block)
    Stored(w, data.substr(at, block), at + block >= data.size());
  return w.bytes();
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

void FixedSymbol(BitWriter& w, int sym) {
  if (sym < 144) {
    w.Code(0x30 + sym, 8);
  } else if (sym < 256) {
    w.Code(0x190 + sym - 144, 9);
  } else if (sym < 280) {
    w.Code(sym - 256, 7);
  } else {
    w.Code(0xC0 + sym - 280, 8);
  }
}

void FixedMatch(BitWriter& w, int length, int dist) {
  int l = 28;
  while (kLengthBase[l] > length) --l;
  FixedSymbol(w, 257 + l);
  w.Bits(length - kLengthBase[l], l < 8 || l == 28 ? 0 : (l - 4) / 4);
  int d = 29;
  while (kDistBase[d] > dist) --d;
  w.Code(d, 5);
  w.Bits(dist - kDistBase[d], d < 4 ? 0 : (d - 2) / 2);
}

// Deflate data in one fixed Huffman block: the longest match at one of the given distances,
// else a literal.
std::string DeflateFixed(const std::string& data, std::vector<int> distances) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (size_t i = 0; i < data.size();) {
    int best = 0, bestDist = 0;
    for (int d : distances) {
      if (static_cast<size_t>(d) > i) continue;
      int n = 0;
      while (n < 258 && i + n < data.size() && data[i + n] == data[i + n - d]) ++n;
      if (n > best) best = n, bestDist = d;
    }
    if (best >= 3) {
      FixedMatch(w, best, bestDist);
      i += best;
    } else {
      FixedSymbol(w, static_cast<unsigned char>(data[i++]));
    }
  }
  FixedSymbol(w, 256);
  return w.bytes();
}

uint32_t Adler(const std::string& s) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : s) a = (a + c) % 65521, b = (b + a) % 65521;
  return b << 16 | a;
}

std::string Zlib(const std::string& deflate, const std::string& raw) { return "\x78\x01" + deflate + Be32(Adler(raw)); }

// The file around a zlib stream: header, chunks before the image data, the stream in IDAT
// chunks of at most split bytes, IEND.
std::string PngFile(const std::string& ihdr, const std::string& before, const std::string& zlib,
                    size_t split = 1 << 30) {
  std::string file = std::string(kSignature, 8) + ihdr + before;
  for (size_t at = 0; at < zlib.size(); at += split) file += Chunk("IDAT", zlib.substr(at, split));
  return file + Chunk("IEND", "");
}

// Rows of w pixels of bpp bytes (h * w * bpp bytes, unfiltered), filtered with filter f(y) and
// each preceded by its filter byte.
std::string Filter(const std::string& pixels, int w, int h, int bpp, const std::function<int(int)>& f) {
  const size_t n = static_cast<size_t>(w) * bpp;
  std::string out;
  for (int y = 0; y < h; ++y) {
    out += static_cast<char>(f(y));
    for (size_t i = 0; i < n; ++i) {
      const int x = static_cast<unsigned char>(pixels[y * n + i]);
      const int a = i >= static_cast<size_t>(bpp) ? static_cast<unsigned char>(pixels[y * n + i - bpp]) : 0;
      const int b = y > 0 ? static_cast<unsigned char>(pixels[(y - 1) * n + i]) : 0;
      const int c =
          y > 0 && i >= static_cast<size_t>(bpp) ? static_cast<unsigned char>(pixels[(y - 1) * n + i - bpp]) : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predictor[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      out += static_cast<char>(x - predictor[f(y) % 5]);
    }
  }
  return out;
}

// Pixels with flat runs (for matches) and every alpha and colour step somewhere.
std::string TestPixels(int w, int h, int bpp) {
  std::string s;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>(x < w / 3 ? (y * 16 + k * 40) : (seed >> 16));
      }
  return s;
}

// Filter types 0-4 in turn, starting with first.
std::function<int(int)> EveryFilter(int first = 0) {
  return [first](int y) { return (first + y) % 5; };
}

struct HandMade {
  std::string name;
  std::string file;
};

const std::string& Named(const std::vector<HandMade>& files, const std::string& name) {
  for (const HandMade& f : files)
    if (f.name == name) return f.file;
  static const std::string none;
  ADD_FAILURE() << "no hand-made file " << name;
  return none;
}

// Every colour type with every filter type (the first five rows have one each), in stored
// blocks over several IDAT chunks and in a fixed Huffman block.
std::vector<HandMade> HandMadeFiles() {
  struct Kind {
    const char* name;
    int colour, bpp;
  };
  const Kind kinds[] = {{"grey", 0, 1}, {"rgb", 2, 3}, {"palette", 3, 1}, {"grey_alpha", 4, 2}, {"rgba", 6, 4}};
  const int w = 37, h = 15;
  std::vector<HandMade> files;
  for (const Kind& k : kinds) {
    std::string pixels = TestPixels(w, h, k.bpp), before;
    if (k.colour == 3) {
      std::string plte, trns;
      for (int i = 0; i < 256; ++i) plte += {char(i * 7), char(255 - i), char(i * 13)}, trns += char(i * 5 + 3);
      before = Chunk("PLTE", plte) + Chunk("tRNS", trns.substr(0, 200));
    }
    // Each kind starts with another filter type: each one has to do without a row above.
    const std::string rows = Filter(pixels, w, h, k.bpp, EveryFilter(k.colour % 5));
    const std::string ihdr = Ihdr(w, h, 8, k.colour);
    files.push_back({std::string(k.name) + "_stored", PngFile(ihdr, before, Zlib(DeflateStored(rows, 100), rows), 77)});
    const int stride = w * k.bpp + 1;
    files.push_back(
        {std::string(k.name) + "_fixed", PngFile(ihdr, before, Zlib(DeflateFixed(rows, {1, stride}), rows))});
  }
  // Every colour with every alpha: how each pair is premultiplied (stored blocks near their
  // largest size).
  std::string pairs;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) pairs += {char(c), char(255 - c), char(c * 7), char(a)};
  const std::string pairRows = Filter(pairs, 256, 256, 4, EveryFilter());
  files.push_back({"every_colour_alpha",
                   PngFile(Ihdr(256, 256, 8, 6), "", Zlib(DeflateStored(pairRows, 65535), pairRows), 100000)});
  // Long runs: the longest matches.
  const std::string blank = Filter(std::string(100 * 10 * 4, '\0'), 100, 10, 4, EveryFilter());
  files.push_back({"blank_fixed", PngFile(Ihdr(100, 10, 8, 6), "", Zlib(DeflateFixed(blank, {1}), blank))});
  return files;
}

// --- Guarded memory: the last byte of a block is followed by a page that faults on any access.

class Guarded {
 public:
  explicit Guarded(size_t bytes) {
    const size_t page = 4096, pages = (bytes + page - 1) / page;
    base_ = static_cast<uint8_t*>(::VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ && pages > 0) ::VirtualAlloc(base_, pages * page, MEM_COMMIT, PAGE_READWRITE);
    data_ = base_ ? base_ + pages * page - bytes : nullptr;
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  ~Guarded() {
    if (base_) ::VirtualFree(base_, 0, MEM_RELEASE);
  }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// Decodes file from guarded memory into a guarded buffer of exactly the size asked for; checks
// the target is asked at most once (and once when the decoder succeeds).
bool DecodeGuarded(const std::string& file) {
  Guarded input(file.size());
  if (!file.empty()) std::memcpy(input.data(), file.data(), file.size());
  int calls = 0;
  std::unique_ptr<Guarded> output;
  const bool ok = DecodePng(input.data(), file.size(), [&](int w, int h) -> uint32_t* {
    ++calls;
    EXPECT_TRUE(w > 0 && h > 0 && w <= 8192 && h <= 8192) << w << " x " << h;
    output = std::make_unique<Guarded>(static_cast<size_t>(w) * h * 4);
    return reinterpret_cast<uint32_t*>(output->data());
  });
  EXPECT_LE(calls, 1);
  if (ok) {
    EXPECT_EQ(calls, 1);
  }
  return ok;
}

TEST(Png, SkinPicturesDecodeAsWicDecodesThem) {
  const std::vector<std::wstring> names = PngResources();
  ASSERT_GE(names.size(), 17u);
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()));
    ExpectSameAsWic(Resource(name));
  }
}

TEST(Png, HandMadeFilesDecodeAsWicDecodesThem) {
  for (const HandMade& f : HandMadeFiles()) {
    SCOPED_TRACE(f.name);
    ExpectSameAsWic(f.file);
  }
  // Ancillary chunks are skipped, known or not; WIC under Wine ignores a gamma of 0.2 too.
  const std::string rows = Filter(TestPixels(5, 4, 4), 5, 4, 4, EveryFilter());
  ExpectSameAsWic(PngFile(Ihdr(5, 4, 8, 6), Chunk("zzZz", "whatever") + Chunk("gAMA", Be32(20000)),
                          Zlib(DeflateStored(rows, 1000), rows)));
}

TEST(Png, RefusesWhatItDoesNotTake) {
  const std::string real = Resource(L"BTN_CLOSE_H");
  ASSERT_EQ(real.compare(0, 8, kSignature), 0);
  // A copy of the real file with byte at changed to value and the CRCs fixed.
  auto patched = [&](size_t at, char value) {
    std::string f = real;
    f[at] = value;
    FixCrcs(f);
    return f;
  };
  const size_t ihdr = 16, idat = 8 + 25 + 8;  // first body byte of IHDR and of IDAT
  const std::string rows = Filter(TestPixels(4, 4, 3), 4, 4, 3, [](int) { return 0; });
  auto rgb = [&](const std::string& rowBytes, const std::string& before = "") {
    return PngFile(Ihdr(4, 4, 8, 2), before, Zlib(DeflateStored(rowBytes, 1000), rowBytes));
  };
  // A transparent row of w pixels, whole and right.
  auto row = [](uint32_t w) {
    const std::string zeros(1 + w * 4, '\0');
    return PngFile(Ihdr(w, 1, 8, 6), "", Zlib(DeflateFixed(zeros, {1}), zeros));
  };
  // A fixed block with one literal, then a match two bytes back: one before the start.
  BitWriter farBack;
  farBack.Bits(1, 1);
  farBack.Bits(1, 2);
  FixedSymbol(farBack, 0);
  FixedMatch(farBack, 3, 2);
  FixedSymbol(farBack, 256);
  std::string badCrc = real;
  badCrc[idat + 5] ^= 1;
  std::string badAdler = rgb(rows);
  badAdler[badAdler.size() - 12 - 5] ^= 1;
  FixCrcs(badAdler);
  std::string indices(20, '\0');
  indices[7] = 2;  // the palette has two colours
  const std::string pal = Chunk("PLTE", std::string(6, '\x40'));

  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"interlaced", patched(ihdr + 12, 1)},
      {"16 bits", patched(ihdr + 8, 16)},
      {"4 bits", PngFile(Ihdr(4, 4, 4, 0), "", Zlib(DeflateStored(std::string(12, '\0'), 100), std::string(12, '\0')))},
      {"colour type 5", patched(ihdr + 9, 5)},
      {"width 0", patched(ihdr + 3, 0)},
      {"zlib method 7", patched(idat, 0x77)},
      {"zlib check bits", patched(idat + 1, 0xDB)},
      {"zlib preset dictionary", patched(idat + 1, 0xF9)},
      {"bad CRC", badCrc},
      {"bad Adler-32", badAdler},
      {"filter type 5", rgb(Filter(TestPixels(4, 4, 3), 4, 4, 3, [](int y) { return y == 2 ? 5 : 0; }))},
      {"too few bytes", rgb(rows.substr(0, rows.size() - 1))},
      {"too many bytes", rgb(rows + '\0')},
      {"reference before the start", PngFile(Ihdr(3, 1, 8, 0), "", Zlib(farBack.bytes(), std::string(4, '\0')))},
      {"colour key on RGB", rgb(rows, Chunk("tRNS", std::string(6, '\0')))},
      {"palette index past the palette", PngFile(Ihdr(4, 4, 8, 3), pal, Zlib(DeflateStored(indices, 100), indices))},
      {"palette missing",
       PngFile(Ihdr(4, 4, 8, 3), "", Zlib(DeflateStored(std::string(20, '\0'), 100), std::string(20, '\0')))},
      {"unknown critical chunk", rgb(rows, Chunk("ZZZZ", ""))},
      {"no image data", std::string(kSignature, 8) + Ihdr(4, 4, 8, 2) + Chunk("IEND", "")},
      {"header not first", std::string(kSignature, 8) + Chunk("tEXt", "a") + real.substr(8)},
      {"8193 pixels wide", row(8193)},
  };
  for (const auto& c : cases) {
    bool asked = false;
    EXPECT_FALSE(DecodePng(c.file.data(), c.file.size(), [&](int w, int h) {
      asked = true;
      static std::vector<uint32_t> buffer;
      buffer.assign(static_cast<size_t>(w) * h, 0);
      return buffer.data();
    })) << c.name;
    EXPECT_FALSE(asked) << c.name;
  }
  // The same stored file is taken as it is, so the refusals above come from the one change each.
  Picture p;
  EXPECT_TRUE(DecodeWithOurs(rgb(rows), p));
  EXPECT_TRUE(DecodeWithOurs(real, p));
  EXPECT_TRUE(DecodeWithOurs(row(8192), p));
  // A target that gives up.
  EXPECT_FALSE(DecodePng(real.data(), real.size(), [](int, int) -> uint32_t* { return nullptr; }));
}

TEST(Png, NoInputMakesItReachOutsideItsBuffers) {
  const std::string real = Resource(L"BTN_INSTALL_H");
  ASSERT_FALSE(real.empty());
  std::vector<std::string> inputs = {"",
                                     "\x89",
                                     std::string(kSignature, 8),
                                     real.substr(0, 40),
                                     std::string(kSignature, 8) + Ihdr(100000, 100000, 8, 6) + real.substr(33),
                                     std::string(kSignature, 8) + Ihdr(8193, 1, 8, 6) + real.substr(33)};
  const std::vector<HandMade> handMade = HandMadeFiles();
  const std::string& greyFixed = Named(handMade, "grey_fixed");
  const std::string& rgbaFixed = Named(handMade, "rgba_fixed");
  const std::string& rgbaStored = Named(handMade, "rgba_stored");
  for (const std::string* f : {&real, &greyFixed, &rgbaStored}) {
    for (size_t n = 0; n < f->size(); n += 97) inputs.push_back(f->substr(0, n));
  }
  // Single changed bytes, most with the CRCs made right again so the change reaches the inflater.
  uint32_t seed = 2024;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const std::string* f : {&real, &rgbaFixed, &rgbaStored}) {
    const int count = f == &real ? 3000 : 500;
    for (int i = 0; i < count; ++i) {
      std::string g = *f;
      g[next() % g.size()] ^= static_cast<char>(1 + next() % 255);
      if (i % 8 != 0) FixCrcs(g);
      inputs.push_back(std::move(g));
    }
  }
  int decoded = 0;
  for (const std::string& in : inputs) decoded += DecodeGuarded(in);
  EXPECT_TRUE(DecodeGuarded(real));
  std::printf("%d of %zu damaged inputs still decoded\n", decoded, inputs.size());
}

TEST(Png, DecodeTime) {
  const std::string file = Resource(L"BTN_INSTALL_H");
  Picture p;
  using Clock = std::chrono::steady_clock;
  auto time = [&](bool (*decode)(const std::string&, Picture&)) {
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(decode(file, p));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const double ours = time(DecodeWithOurs), wic = time(DecodeWithWic);
  std::printf("200 decodes of btn_install_h.png: ours %.1f ms, WIC %.1f ms\n", ours, wic);
}

}  // namespace
