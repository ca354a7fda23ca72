// Our JPEG decoder against WIC (under Wine 8 that is IJG libjpeg 9, built into windowscodecs): the same
// bytes for every JPEG the program embeds and for small pictures of ours in the other layouts the
// decoder takes. Also: what it refuses, tables written differently, and input of any shape read and
// written only in bounds.
#include <windows.h>

#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "skin/Jpeg.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Small pictures drawn by a script of ours (gradients, a disc, stripes). kGrey: 45 x 27, saved by
// Pillow with optimised tables. kRestarts: 37 x 21 from our own small encoder, a restart every 3 MCUs
// (so in mid-row), 16-bit quantisation tables, one DHT segment after SOF.
const char kGrey[] =
    "ffd8ffe000104a46494600010100000100010000ffdb0043000503040404030504040405050506070c08070707070f0b0b090c110f121211"
    "0f111113161c1713141a1511111821181a1d1d1f1f1f13172224221e241c1e1f1effc0000b08001b002d01011100ffc40018000101010101"
    "00000000000000000000000506070408ffc400301000010203030b0402030000000000000001020300040511224106121421232431324271"
    "c1075261b113a1334351ffda0008010100003f00f35c851772e5e9387785d9a2ee42e748f10dcae4fbafbf2cc30c2dd75c7928421092a529"
    "44d80003892708d095e8de5b4b80fb94151434952959930d2d560182428927e00260795a2ef62e7f5f9852528bb576efb7ea266428bb9727"
    "49f30b3345dc85ce94e1da36af4172764995ced5de6a5dc9a69496a5ed36b8c820e72acc3381001e3a94385b6eb78c65bea3e4f4aa72a513"
    "92cdb08332c153a841bc5615ad64616da35e242b1e22ca5176aedcf6fd44d4851772e4e938778599a2ee42e748c3b4596493b31429ace435"
    "9ec3ea4a5e459af55b6107fd169eff00b1786a9244809714a241b0042b5fea019b947aa556d25e4007f166a401ca9b787cf18e994a2ed5db"
    "9edc3e22264196b42e41ca7cc2ccb2d6842e0e54f88612cb5b2b83f9042ccb2d690cdc18fd42f28cb5a58b8393cc2926cb5f95db83a7ea3f"
    "ffd9";
const char kRestarts[] =
    "ffd8ffe000104a46494600010100000100010000ffdb010410000400050006000700080009000a000b00050006000700080009000a000b00"
    "0c0006000700080009000a000b000c000d000700080009000a000b000c000d000e00080009000a000b000c000d000e000f0009000a000b00"
    "0c000d000e000f0010000a000b000c000d000e000f00100011000b000c000d000e000f0010001100121100060008000a000c000e00100012"
    "00140008000a000c000e0010001200140016000a000c000e00100012001400160018000c000e00100012001400160018001a000e00100012"
    "001400160018001a001c00100012001400160018001a001c001e0012001400160018001a001c001e0020001400160018001a001c001e0020"
    "0022ffc00011080015002503011100021101031101ffc4004c000000000c000000000000000000000000000102030405060708090a0b1000"
    "0000000000001c000000000000000000010203040506071112131421222324313241425161717281b1b2c1ffdd00040003ffda000c030100"
    "02000300003f0085604405407311448031b803420681203d006191300b1981400ad0300941b0083228006840d02a03980835120123600430"
    "4b0480f4010644c02066048034c08c0941b08401f282941db82d41380d0100780802011c1180d8141281d03405024816050120303c0400c2"
    "60c8100401b0200e014020106004030100c0a02408010140201808060404c0201844019605c83420880680b020080980b038058100700405"
    "01d0101b01008061204a210100c0a028060480806030c84020020180c20030100c04050400600d081804c0944211018604801fffd0670168"
    "0c882502b41200d81b04d020080184c020181406c0e81b0880c0803a02080082212014030240901844080180c2005008060480806020c00c"
    "201280c090180d5c06016e06012c0b032050230140301040060700902c080282002028080184a1809804020180c300500832020180806030"
    "100c52110100c04027b408409a0202804030800c50110100c48008e0582a032020d4483701802b41700901d40419130043501400d5823025"
    "06a2100300880a80e6228900637005b81a0480f4018644c02c66050041781804a0d8041914007fffd15781a0540730106a240246c00a704b"
    "0480f4010644c02066048033408c0941b084022d015a030360304603016e040080803602034040120401b010140302829008090240402090"
    "27018640614c201280c06030c84404190c803960580120581207c0e0080f014030280a0a80500c0a028060484a1380c060500c061304a240"
    "9c22110109020030c06001bd032058080a0200901810200180804030106422101504454200066c1a803006c0f8080c01003020040501c010"
    "160303a048141001044080361200c04050082221010080b028060480c20200184a190c8080400b905000c0a0200f81205064040480c04050"
    "10250800c0a01012111606a0218808222b004d030074240180c3224100c403ffd27980582a032020d4483701803af05c024075010644c010"
    "d405003cc04604a0d44200ae04404103414c60031b802ec0d01d0282d0062e01633028020d00c01e02826010c001a2034082068298085804"
    "8d8010c12c0e81416802170081981200d302301e0282600fffd388703008c02020201480e016040440a010080a09406030104c2110840061"
    "90076a0b3018080a0a4150080240a0ea04812190100806180184422020c8a42002088031c086092070090884805014020880832100180c04"
    "1108002fc080430200a02c08018160301814030184422030186406030c0a406008807c0a0940e8180101b0240902404020a8100100804100"
    "10083512008042b0069011c0f816030100c060500c060301860320301802cc0b04103411010b06e03006701700740a0aa02170043501400d"
    "282301e0282500ffd9";

// Reads two hex digits at a time, so "ffd8" gives {0xFF, 0xD8}; a final odd digit is dropped
// because the loop needs both characters of a pair.
TBytes FromHex(const char* hex) {
  TBytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Looks the name up among the RCDATA resources of the executable that started the process (module
// nullptr); a name that is not there gives an empty vector.
TBytes Resource(const std::wstring& name) {
  HRSRC res = ::FindResourceW(nullptr, name.c_str(), RT_RCDATA);
  if (!res) return {};
  const auto* p = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, res)));
  return TBytes(p, p + ::SizeofResource(nullptr, res));
}

// Callback for EnumResourceNamesW: list carries the address of the caller's name vector, and
// returning TRUE keeps the enumeration going. Resources with integer ids are passed over, and a
// string-named one is kept only if it starts with the JPEG start-of-image bytes FF D8.
BOOL CALLBACK AddJpegName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) return TRUE;
  const TBytes data = Resource(name);
  if (data.size() > 2 && data[0] == 0xFF && data[1] == 0xD8)
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(name);
  return TRUE;
}

// Every embedded resource that is a JPEG: the skin's resources/skin/*.jpg.
std::vector<std::wstring> JpegResources() {
  // The names come in the order the enumeration yields them.
  std::vector<std::wstring> names;
  ::EnumResourceNamesW(nullptr, RT_RCDATA, AddJpegName, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

// size bytes whose end touches an inaccessible page, so that reading or writing one byte past them
// faults at once.
class TFenced {
 public:
  // Rounds size up to whole 4096-byte pages, reserves one page more, makes that last page
  // inaccessible and places data_ so its last byte lies just before it. For size 10000: span is
  // 12288, 16384 bytes are allocated, data_ is base_ + 2288 and the guard starts at base_ + 12288.
  // For size 0 data_ points straight at the guard page, so any read faults. If the guard cannot be
  // set, everything is released and data() is null.
  explicit TFenced(size_t size) : size_(size) {
    const size_t page = 4096, span = (size + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(::VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ && !::VirtualProtect(base_ + span, page, PAGE_NOACCESS, &old)) Free();
    data_ = base_ ? base_ + span - size : nullptr;
  }
  // Copies would release the same allocation twice.
  TFenced(const TFenced&) = delete;
  TFenced& operator=(const TFenced&) = delete;
  ~TFenced() { Free(); }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  // MEM_RELEASE with size 0 frees the whole reservation, guard page included; only base_ is ever
  // passed here, never data_.
  void Free() {
    if (base_) ::VirtualFree(base_, 0, MEM_RELEASE);
    base_ = nullptr;
  }
  size_t size_;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// calls counts how often the decoder asked for a pixel buffer; pixels holds width * height values
// as 0xAARRGGBB.
struct TDecoded {
  bool ok = false;
  int calls = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Our decoder with the input and the pixel buffer fenced; checks what holds for any input.
TDecoded DecodeOurs(const TBytes& file) {
  // The input is copied so that its end meets a guard page; the memcpy is skipped for an empty
  // file, whose data() may be null.
  TDecoded d;
  TFenced input(file.size());
  if (!file.empty()) std::memcpy(input.data(), file.data(), file.size());
  std::unique_ptr<TFenced> buffer;
  // The target callback refuses sizes that are non-positive or above 8192 by returning nullptr.
  // Otherwise it gives a fenced w * h * 4 byte buffer, zeroed so that an unwritten pixel keeps
  // alpha 0.
  d.ok = DecodeJpeg(input.data(), input.size(), [&](int w, int h) -> uint32_t* {
    ++d.calls;
    d.width = w;
    d.height = h;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return nullptr;
    buffer = std::make_unique<TFenced>(static_cast<size_t>(w) * h * 4);
    if (buffer->data()) std::memset(buffer->data(), 0, buffer->size());
    return reinterpret_cast<uint32_t*>(buffer->data());
  });
  // The decoder may ask for its buffer at most once, on success or failure.
  EXPECT_LE(d.calls, 1);
  if (d.ok) {
    EXPECT_EQ(d.calls, 1);
    const auto* px = reinterpret_cast<const uint32_t*>(buffer->data());
    d.pixels.assign(px, px + static_cast<size_t>(d.width) * d.height);
    // Every pixel written: each one is opaque.
    size_t unwritten = 0;
    // The buffer started at zero, so any pixel whose top byte is not 0xFF was never written.
    for (uint32_t p : d.pixels) unwritten += (p >> 24) != 0xFF;
    EXPECT_EQ(unwritten, 0u);
  }
  return d;
}

// Deleter that drops one COM reference, so TCom owns exactly the reference the creating call
// returned.
template <typename T>
struct TRelease {
  void operator()(T* p) const { p->Release(); }
};
template <typename T>
using TCom = std::unique_ptr<T, TRelease<T>>;

// As skin/Picture.cpp decodes through WIC: premultiplied BGRA, which is 0xAARRGGBB.
TDecoded DecodeWic(const TBytes& file) {
  TDecoded d;
  IWICImagingFactory* f = nullptr;
  IWICStream* s = nullptr;
  IWICBitmapDecoder* dec = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* conv = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&f))))
    return d;
  TCom<IWICImagingFactory> factory(f);
  if (FAILED(factory->CreateStream(&s))) return d;
  TCom<IWICStream> stream(s);
  if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size())))) return d;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &dec))) return d;
  TCom<IWICBitmapDecoder> decoder(dec);
  if (FAILED(decoder->GetFrame(0, &frame))) return d;
  TCom<IWICBitmapFrameDecode> fr(frame);
  if (FAILED(factory->CreateFormatConverter(&conv))) return d;
  TCom<IWICFormatConverter> converter(conv);
  // Converts whatever format the frame decodes to into premultiplied 32-bit BGRA, the layout
  // DecodeOurs produces, so the two can be compared word for word.
  if (FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return d;
  UINT w = 0, h = 0;
  if (FAILED(converter->GetSize(&w, &h))) return d;
  d.width = static_cast<int>(w);
  d.height = static_cast<int>(h);
  d.pixels.resize(static_cast<size_t>(w) * h);
  // Stride is w * 4 bytes and the whole buffer w * h * 4; width and height are set even when this
  // copy fails.
  d.ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(d.pixels.data())));
  return d;
}

// Pixels equal, or a summary of how they differ.
std::string Compare(const TDecoded& ours, const TDecoded& wic) {
  if (ours.width != wic.width || ours.height != wic.height)
    return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " vs " +
           std::to_string(wic.width) + "x" + std::to_string(wic.height);
  size_t differ = 0;
  int maxStep = 0;
  std::string first;
  for (size_t i = 0; i < ours.pixels.size(); ++i) {
    if (ours.pixels[i] == wic.pixels[i]) continue;
    for (int shift = 0; shift < 32; shift += 8)
      maxStep = std::max(maxStep, std::abs(int(ours.pixels[i] >> shift & 0xFF) - int(wic.pixels[i] >> shift & 0xFF)));
    if (differ++ < 5) {
      char line[80];
      std::snprintf(line, sizeof line, " (%d,%d) %08x vs %08x", int(i % ours.width), int(i / ours.width),
                    unsigned(ours.pixels[i]), unsigned(wic.pixels[i]));
      first += line;
    }
  }
  if (!differ) return "";
  return std::to_string(differ) + " pixels differ, by up to " + std::to_string(maxStep) + ":" + first;
}

struct TPicture {
  std::string name;
  TBytes data;
};

// Resource names are narrowed one wide character per char, which keeps ASCII names such as
// BG_STEP1 as they are, giving skin_BG_STEP1; the two hex pictures follow.
std::vector<TPicture> Pictures() {
  std::vector<TPicture> all;
  for (const std::wstring& n : JpegResources()) all.push_back({"skin_" + std::string(n.begin(), n.end()), Resource(n)});
  all.push_back({"grey", FromHex(kGrey)});
  all.push_back({"restarts", FromHex(kRestarts)});
  return all;
}

class JpegMatchesWic : public testing::TestWithParam<TPicture> {};

// WIC is asserted first: without it there is no reference to compare with.
TEST_P(JpegMatchesWic, SameBytes) {
  const TDecoded wic = DecodeWic(GetParam().data);
  ASSERT_TRUE(wic.ok);
  const TDecoded ours = DecodeOurs(GetParam().data);
  ASSERT_TRUE(ours.ok);
  EXPECT_EQ(Compare(ours, wic), "");
}

// Each picture's name becomes the test name, so names must be unique and usable as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(All, JpegMatchesWic, testing::ValuesIn(Pictures()),
                         [](const testing::TestParamInfo<TPicture>& i) { return i.param.name; });

// Without this test, a build whose resources enumerate to nothing would still pass the suite above
// on the two hex pictures alone.
TEST(Jpeg, EmbedsTheSkinPictures) {
  // Guards the table above against finding nothing.
  const std::vector<std::wstring> names = JpegResources();
  EXPECT_GE(names.size(), 13u);
  EXPECT_NE(std::find(names.begin(), names.end(), L"BG_STEP1"), names.end());
}

// The header segments of a file (marker, body) and everything from SOS on, for rewriting.
struct TParts {
  std::vector<std::pair<uint8_t, TBytes>> segments;
  TBytes rest;

  // Skips the FF D8 start marker and reads segments as FF, marker, two-byte big-endian length
  // counting itself, body. A DQT length of 0x0043 = 67 gives a 65-byte body: one id byte and 64
  // values. Parsing stops at SOS (0xDA) or when fewer than 4 bytes remain; rest keeps everything
  // from there, end marker included. Lengths are taken as written and fill bytes between segments
  // are not expected.
  explicit TParts(const TBytes& f) {
    size_t p = 2;
    while (p + 4 <= f.size() && f[p + 1] != 0xDA) {
      const size_t len = f[p + 2] << 8 | f[p + 3];
      segments.push_back({f[p + 1], TBytes(f.begin() + p + 4, f.begin() + p + 2 + len)});
      p += 2 + len;
    }
    rest.assign(f.begin() + p, f.end());
  }
  // beforeMarker is inserted before every segment and before SOS, and each length is recomputed as
  // body size + 2, so bodies may be resized freely.
  TBytes Join(const TBytes& beforeMarker = {}) const {
    TBytes f = {0xFF, 0xD8};
    for (const auto& [m, body] : segments) {
      f.insert(f.end(), beforeMarker.begin(), beforeMarker.end());
      f.insert(f.end(), {0xFF, m, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
      f.insert(f.end(), body.begin(), body.end());
    }
    f.insert(f.end(), beforeMarker.begin(), beforeMarker.end());
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
  }
  // Returns the first segment with that marker. When there is none it records a failure and
  // returns one shared static empty vector.
  TBytes& Body(uint8_t marker) {
    for (auto& s : segments)
      if (s.first == marker) return s.second;
    ADD_FAILURE() << "no segment " << int(marker);
    static TBytes none;
    return none;
  }
};

TBytes BgStep1() { return Resource(L"BG_STEP1"); }

// The same picture written in the other ways the format allows decodes to the same pixels.
TEST(Jpeg, TablesAndSegmentsWrittenOtherwise) {
  const TBytes original = BgStep1();
  const TDecoded reference = DecodeOurs(original);
  ASSERT_TRUE(reference.ok);
  const std::vector<std::pair<const char*, std::function<TBytes()>>> cases = {
      {"16-bit quantisation tables",
       [&] {
         // Each DQT body is read as one 8-bit table: body[0] holds precision and id, body[1..64]
         // the values. Setting the precision nibble to 1 and writing each value as a big-endian
         // pair (high byte 0) keeps the same table.
         TParts parts(original);
         for (auto& [m, body] : parts.segments) {
           if (m != 0xDB) continue;
           TBytes wide = {uint8_t(0x10 | body[0])};
           for (int k = 0; k < 64; ++k) wide.insert(wide.end(), {0, body[1 + k]});
           body = wide;
         }
         return parts.Join();
       }},
      {"all tables in one segment each, Huffman first",
       [&] {
         // out starts as a copy to keep rest; its segments are rebuilt so that every Huffman table
         // comes first in one DHT, then every quantisation table in one DQT, then all other
         // segments, APP0 among them, in their old order.
         TParts parts(original), out(original);
         out.segments.clear();
         TBytes dht, dqt;
         for (const auto& [m, body] : parts.segments) {
           if (m == 0xC4) dht.insert(dht.end(), body.begin(), body.end());
           if (m == 0xDB) dqt.insert(dqt.end(), body.begin(), body.end());
         }
         out.segments.push_back({0xC4, dht});
         out.segments.push_back({0xDB, dqt});
         for (const auto& s : parts.segments)
           if (s.first != 0xC4 && s.first != 0xDB) out.segments.push_back(s);
         return out.Join();
       }},
      {"fill bytes before every marker, comment and APP1 segments",
       [&] {
         // The APP1 body is all 0xFF bytes, so it only skips cleanly if segments are passed over
         // by their length. Join then puts three more FF bytes before each marker, giving FF FF FF
         // FF and the marker code.
         TParts parts(original);
         parts.segments.insert(parts.segments.begin() + 1, {0xFE, TBytes{'d', 'r', 'a', 'w', 'n'}});
         parts.segments.insert(parts.segments.begin(), {0xE1, TBytes(300, 0xFF)});
         return parts.Join({0xFF, 0xFF, 0xFF});
       }},
      {"no end marker", [&] { return TBytes(original.begin(), original.end() - 2); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const TDecoded d = DecodeOurs(make());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(Compare(d, reference), "");
  }
}

// What the decoder does not take is refused, so that the caller falls back to WIC.
TEST(Jpeg, RefusesWhatItDoesNotTake) {
  const TBytes original = BgStep1();
  // Renames the baseline frame (SOF0, 0xC0) to marker and, unless at is SIZE_MAX, sets one byte of
  // its body. Body byte 0 is the sample precision, and byte 7 the first component's sampling
  // factors: 0x21 is 2 across by 1 down, and 0x22 is 2 by 2.
  auto withFrame = [&](size_t at, uint8_t value, uint8_t marker = 0xC0) {
    TParts parts(original);
    for (auto& s : parts.segments)
      if (s.first == 0xC0) s.first = marker;
    if (at != SIZE_MAX) parts.Body(marker)[at] = value;
    return parts.Join();
  };
  TBytes wrongRestart = FromHex(kRestarts);
  // Starts at the second-to-last byte so that i + 1 stays in bounds, and renames the last FF D1
  // restart marker to D2, breaking the required D0 to D7 order. Entropy-coded data stuffs a 00
  // after each FF, so FF D1 occurs there only as a marker.
  for (size_t i = wrongRestart.size() - 1; i-- > 0;)
    if (wrongRestart[i] == 0xFF && wrongRestart[i + 1] == 0xD1) {
      wrongRestart[i + 1] = 0xD2;
      break;
    }
  TParts adobe(original);
  // Replaces the first segment with an APP14 Adobe segment whose last byte, the transform flag, is
  // 0.
  adobe.segments[0] = {0xEE, TBytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}};  // instead of JFIF; RGB
  const std::vector<std::pair<const char*, TBytes>> cases = {
      {"progressive", withFrame(SIZE_MAX, 0, 0xC2)},
      {"lossless", withFrame(SIZE_MAX, 0, 0xC3)},
      {"arithmetic", withFrame(SIZE_MAX, 0, 0xC9)},
      {"12-bit samples", withFrame(0, 12)},
      {"chroma at half width (4:2:2)", withFrame(7, 0x21)},
      {"chroma at half size (4:2:0)", withFrame(7, 0x22)},
      {"Adobe RGB", adobe.Join()},
      {"restart markers out of order", wrongRestart},
  };
  // Each refusal must come before the buffer is asked for (calls 0), so the caller can fall back
  // with nothing half-written.
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const TDecoded d = DecodeOurs(file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.calls, 0);
  }
}

// Input of any shape: read only inside, write only inside the buffer of the size asked for, end soon.
TEST(Jpeg, SurvivesBrokenInput) {
  // The small button picture keeps the 3000 one-byte changes quick to decode.
  const TBytes big = BgStep1(), small = Resource(L"BTN_GOON");
  ASSERT_FALSE(small.empty());
  // kFalse cases must be refused; kEither cases may decode either way, but DecodeOurs's fencing,
  // single-call and all-opaque checks still apply.
  enum TExpect { kFalse, kEither };
  std::vector<std::tuple<std::string, TBytes, TExpect>> cases = {
      {"empty", {}, kFalse},
      {"start marker only", {0xFF, 0xD8}, kFalse},
      {"start and end", {0xFF, 0xD8, 0xFF, 0xD9}, kFalse},
      {"cut in a marker", {0xFF, 0xD8, 0xFF}, kFalse},
      {"cut in a length", {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, kFalse},
  };
  // SOF body bytes 1-2 hold the height and 3-4 the width, both big-endian.
  auto withSize = [&](int w, int h) {
    TParts parts(big);
    TBytes& sof = parts.Body(0xC0);
    sof[1] = uint8_t(h >> 8), sof[2] = uint8_t(h), sof[3] = uint8_t(w >> 8), sof[4] = uint8_t(w);
    return parts.Join();
  };
  // Both of the first two sizes exceed the callback's 8192 limit, so at the latest the null buffer
  // must end the decode.
  cases.push_back({"65535 x 65535", withSize(65535, 65535), kFalse});
  cases.push_back({"8193 wide", withSize(8193, 365), kFalse});
  // Passes the size check and gets a 256 MiB fenced buffer (8192 * 8192 * 4 bytes), but the data
  // runs out long before it is filled.
  cases.push_back({"8192 x 8192 with too little data", withSize(8192, 8192), kFalse});
  // A zero height is refused by the callback if the decoder asks at all.
  cases.push_back({"zero high", withSize(552, 0), kFalse});
  {
    TParts parts(big);  // the first Huffman table claims five codes of one bit
    // body[0] is the table's class and id and body[1] its count of one-bit codes; only two one-bit
    // codes exist, so five cannot be built.
    parts.Body(0xC4)[1] = 5;
    cases.push_back({"overfull Huffman table", parts.Join(), kFalse});
  }
  // Cuts every 97 bytes, stopping before the last two, because a file missing only its end marker
  // decodes (see the test above).
  for (size_t cut = 97; cut < big.size() - 2; cut += 97)
    cases.push_back({"cut at " + std::to_string(cut), TBytes(big.begin(), big.begin() + cut), kFalse});
  uint32_t seed = 12345;
  // A linear congruential generator with wraparound in uint32_t; the fixed seed makes the same
  // 3000 cases every run, and the shift drops the weakest low bits.
  auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 8; };
  for (int i = 0; i < 3000; ++i) {
    TBytes f = small;
    const size_t at = next() % f.size();
    // The new byte can equal the old one, so some cases are the unchanged file; kEither allows
    // that.
    f[at] = uint8_t(next());
    cases.push_back({"byte " + std::to_string(at) + " changed", f, kEither});
  }
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [name, file, expect] : cases) {
    SCOPED_TRACE(name);
    const TDecoded d = DecodeOurs(file);  // checks the target and the pixels it is given
    if (expect == kFalse) {
      EXPECT_FALSE(d.ok);
    }
  }
  // Only printed, not checked.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu broken inputs in %.2f s\n", cases.size(), seconds);
}

// For information: 20 decodes of the largest background each way.
TEST(Jpeg, DecodeTime) {
  // Our decoder writes into a plain reused vector, so no fencing costs enter its time; each WIC
  // decode also creates its factory, stream and converter.
  const TBytes file = BgStep1();
  std::vector<uint32_t> pixels;
  auto time = [&](const std::function<bool()>& decode) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    // decode() is called before && ok so that a failure does not skip the remaining decodes.
    for (int i = 0; i < 20; ++i) ok = decode() && ok;
    EXPECT_TRUE(ok);
    // Average milliseconds per decode over the 20 runs.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 20;
  };
  const double ours = time([&] {
    return DecodeJpeg(file.data(), file.size(), [&](int w, int h) {
      pixels.resize(static_cast<size_t>(w) * h);
      return pixels.data();
    });
  });
  const double wic = time([&] { return DecodeWic(file).ok; });
  std::printf("BG_STEP1 (552 x 365), ms per decode: ours %.2f, WIC %.2f\n", ours, wic);
}

}  // namespace
