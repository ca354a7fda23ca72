#include "skin/Png.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kMaxSide = 8192;

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    struct {
      uint32_t v[256];
    } t;
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n > 0) {
    // 5552 bytes is the most that cannot overflow b before the modulo.
    const size_t k = n < 5552 ? n : 5552;
    for (size_t i = 0; i < k; ++i) b += a += p[i];
    a %= 65521;
    b %= 65521;
    p += k;
    n -= k;
  }
  return (b << 16) | a;
}

// Inflates one zlib stream into exactly outSize bytes. Back references may reach anywhere into
// what this stream has produced, which is all the window a PNG needs.
class TInflater {
 public:
  TInflater(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize)
      : in_(in), inEnd_(in + inSize), out_(out), outBegin_(out), outEnd_(out + outSize) {}

  bool Run() {
    if (inEnd_ - in_ < 2) return false;
    const unsigned cmf = in_[0], flg = in_[1];
    // Deflate with a window of at most 32 KB, the check bits right, no preset dictionary.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return false;
    in_ += 2;
    bool last = false;
    while (!last) {
      last = Take(1);
      const uint32_t type = Take(2);
      bool ok = false;
      if (type == 0) {
        ok = Stored();
      } else if (type == 1) {
        ok = FixedTables() && Codes();
      } else if (type == 2) {
        ok = DynamicTables() && Codes();
      }
      if (!ok || Overrun()) return false;
    }
    if (out_ != outEnd_) return false;
    Take(count_ & 7);
    uint32_t adler = 0;
    for (int i = 0; i < 4; ++i) adler = (adler << 8) | Take(8);
    return !Overrun() && adler == Adler32(outBegin_, outEnd_ - outBegin_);
  }

 private:
  static constexpr int kFastBits = 9;
  // A canonical Huffman code: codes of up to kFastBits bits found in one look-up (entry: symbol
  // << 4 | length, 0 when longer), longer ones by walking the counts per length.
  struct THuffman {
    uint16_t fast[1 << kFastBits];
    uint16_t count[16];
    uint16_t symbol[288];
  };

  // Keeps at least 25 bits in the buffer. Past the end of the input it adds zero bytes and counts
  // them: Overrun() tells whether any of their bits were used.
  void Refill() {
    while (count_ <= 24) {
      uint32_t byte = 0;
      if (in_ < inEnd_) {
        byte = *in_++;
      } else {
        ++phantom_;
      }
      bits_ |= byte << count_;
      count_ += 8;
    }
  }
  bool Overrun() const { return phantom_ * 8 > count_; }
  // The next n (at most 16) bits, first bit lowest.
  uint32_t Take(int n) {
    if (count_ < n) Refill();
    const uint32_t v = bits_ & ((1u << n) - 1);
    bits_ >>= n;
    count_ -= n;
    return v;
  }

  static bool Build(THuffman& h, const uint8_t* lengths, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    h.count[0] = 0;
    int left = 1, used = 0;
    for (int len = 1; len < 16; ++len) {
      left = (left << 1) - h.count[len];
      if (left < 0) return false;  // more codes than the lengths allow
      used += h.count[len];
    }
    // An incomplete code is allowed only as a single code (or none), as zlib allows.
    if (left > 0 && used > 1) return false;
    uint16_t next[16];
    next[1] = 0;
    for (int len = 1; len < 15; ++len) next[len + 1] = next[len] + h.count[len];
    for (int i = 0; i < n; ++i)
      if (lengths[i]) h.symbol[next[lengths[i]]++] = static_cast<uint16_t>(i);
    std::memset(h.fast, 0, sizeof h.fast);
    unsigned code = 0, index = 0;
    for (int len = 1; len <= kFastBits; ++len, code <<= 1) {
      for (int k = 0; k < h.count[len]; ++k, ++code) {
        // Codes are sent first bit first: the table is indexed by the code reversed.
        unsigned rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
        const uint16_t entry = static_cast<uint16_t>(h.symbol[index++] << 4 | len);
        for (unsigned i = rev; i < (1u << kFastBits); i += 1u << len) h.fast[i] = entry;
      }
    }
    return true;
  }

  // The next symbol of h, or -1 for a code that is not in it.
  int Decode(const THuffman& h) {
    if (count_ < 15) Refill();
    const unsigned entry = h.fast[bits_ & ((1u << kFastBits) - 1)];
    if (entry) {
      bits_ >>= entry & 15;
      count_ -= entry & 15;
      return static_cast<int>(entry >> 4);
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= (bits_ >> (len - 1)) & 1;
      const int n = h.count[len];
      if (code - first < n) {
        bits_ >>= len;
        count_ -= len;
        return h.symbol[index + code - first];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool Stored() {
    Take(count_ & 7);
    const uint32_t len = Take(16);
    if (Take(16) != (~len & 0xFFFF) || len > static_cast<size_t>(outEnd_ - out_)) return false;
    uint32_t left = len;
    // Whole bytes already in the bit buffer first, then straight from the input.
    for (; left > 0 && count_ >= 8; --left) *out_++ = static_cast<uint8_t>(Take(8));
    if (left > static_cast<size_t>(inEnd_ - in_)) return false;
    std::memcpy(out_, in_, left);
    out_ += left;
    in_ += left;
    return true;
  }

  bool FixedTables() {
    // 288 literal/length and 32 distance codes, the last two of each never valid in data.
    uint8_t lengths[288 + 32];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    return Build(lit_, lengths, 288) && Build(dist_, lengths + 288, 32);
  }

  bool DynamicTables() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlit = static_cast<int>(Take(5)) + 257, ndist = static_cast<int>(Take(5)) + 1;
    const int ncode = static_cast<int>(Take(4)) + 4;
    if (nlit > 286 || ndist > 30) return false;
    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Take(3));
    THuffman& codes = lit_;  // free until the literal code is built from what it reads
    if (!Build(codes, lengths, 19)) return false;
    const int total = nlit + ndist;
    for (int i = 0; i < total;) {
      const int sym = Decode(codes);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0) return false;
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(Take(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(Take(3));
      } else {
        repeat = 11 + static_cast<int>(Take(7));
      }
      if (repeat > total - i) return false;
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    return Build(lit_, lengths, nlit) && Build(dist_, lengths + nlit, ndist);
  }

  bool Codes() {
    static constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (;;) {
      if (Overrun()) return false;
      const int sym = Decode(lit_);
      if (sym < 256) {
        if (sym < 0 || out_ == outEnd_) return false;
        *out_++ = static_cast<uint8_t>(sym);
        continue;
      }
      if (sym == 256) return true;
      const int l = sym - 257;
      if (l >= 29) return false;
      const size_t length = kLengthBase[l] + Take(l < 8 || l == 28 ? 0 : (l - 4) >> 2);
      const int d = Decode(dist_);
      if (d < 0 || d >= 30) return false;
      const size_t dist = kDistBase[d] + Take(d < 4 ? 0 : (d - 2) >> 1);
      if (dist > static_cast<size_t>(out_ - outBegin_) || length > static_cast<size_t>(outEnd_ - out_)) return false;
      // Byte by byte: the source may overlap what this copy writes.
      const uint8_t* from = out_ - dist;
      for (size_t i = 0; i < length; ++i) out_[i] = from[i];
      out_ += length;
    }
  }

  const uint8_t* in_;
  const uint8_t* inEnd_;
  uint8_t* out_;
  uint8_t* const outBegin_;
  uint8_t* const outEnd_;
  uint32_t bits_ = 0;
  int count_ = 0;
  int phantom_ = 0;
  THuffman lit_, dist_;
};

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the filters of h rows of n bytes (bpp per pixel), each after its filter byte, in place;
// rows[-stride..-1] is a row of zeros standing for the row above the first.
bool Unfilter(uint8_t* rows, int h, size_t n, int bpp) {
  const size_t stride = n + 1;
  for (int y = 0; y < h; ++y, rows += stride) {
    uint8_t* x = rows + 1;
    const uint8_t* b = x - stride;
    switch (rows[0]) {
      case 0:
        break;
      case 1:
        for (size_t i = bpp; i < n; ++i) x[i] += x[i - bpp];
        break;
      case 2:
        for (size_t i = 0; i < n; ++i) x[i] += b[i];
        break;
      case 3:
        for (size_t i = 0; i < static_cast<size_t>(bpp); ++i) x[i] += b[i] >> 1;
        for (size_t i = bpp; i < n; ++i) x[i] += (x[i - bpp] + b[i]) >> 1;
        break;
      case 4:
        for (size_t i = 0; i < static_cast<size_t>(bpp); ++i) x[i] += b[i];
        for (size_t i = bpp; i < n; ++i) x[i] += Paeth(x[i - bpp], b[i], b[i - bpp]);
        break;
      default:
        return false;
    }
  }
  return true;
}

// One pixel as WIC under Wine gives it in 32bppPBGRA: colour times alpha / 255, rounded.
uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a != 255) {
    r = (r * a + 127) / 255;
    g = (g * a + 127) / 255;
    b = (b * a + 127) / 255;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

bool DecodePng(const void* data, size_t size, const TPixelTarget& target) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const uint8_t* const file = static_cast<const uint8_t*>(data);
  if (!file || size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0) return false;

  // Walks the chunks: the header first, the palette, the image data (one run of IDAT chunks).
  int width = 0, height = 0, colour = 0, bpp = 0;
  uint32_t palette[256];
  int paletteSize = 0;
  size_t idatFirst = 0, idatBytes = 0, idatChunks = 0;
  bool idatEnded = false;
  for (size_t pos = 8;;) {
    if (size - pos < 12) {
      if (pos == size && idatChunks > 0) break;  // no IEND: what came is enough
      return false;
    }
    const uint32_t len = ReadBe32(file + pos);
    if (len > size - pos - 12) return false;
    const uint8_t* type = file + pos + 4;
    const uint8_t* body = type + 4;
    if (Crc32(type, len + 4) != ReadBe32(body + len)) return false;
    const bool first = pos == 8;
    pos += 12 + len;
    const bool isIhdr = std::memcmp(type, "IHDR", 4) == 0;
    if (first != isIhdr) return false;
    if (idatChunks > 0 && std::memcmp(type, "IDAT", 4) != 0) idatEnded = true;
    if (isIhdr) {
      if (len != 13) return false;
      const uint32_t w = ReadBe32(body), h = ReadBe32(body + 4);
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
      // Bit depth 8, no interlacing; compression and filter method 0.
      if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      colour = body[9];
      static constexpr int kBytesPerPixel[7] = {1, 0, 3, 1, 2, 0, 4};
      if (colour > 6 || kBytesPerPixel[colour] == 0) return false;
      bpp = kBytesPerPixel[colour];
      width = static_cast<int>(w);
      height = static_cast<int>(h);
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (colour != 3) continue;  // only a suggestion for RGB pictures
      if (len % 3 != 0 || len == 0 || len > 768 || paletteSize > 0 || idatChunks > 0) return false;
      paletteSize = static_cast<int>(len / 3);
      for (int i = 0; i < paletteSize; ++i)
        palette[i] = 0xFF000000u | (uint32_t{body[i * 3]} << 16) | (uint32_t{body[i * 3 + 1]} << 8) | body[i * 3 + 2];
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (colour == 0 || colour == 2) return false;  // a colour key: left to WIC
      if (colour != 3) continue;
      if (paletteSize == 0 || static_cast<int>(len) > paletteSize || idatChunks > 0) return false;
      for (uint32_t i = 0; i < len; ++i)
        palette[i] = Premultiplied((palette[i] >> 16) & 0xFF, (palette[i] >> 8) & 0xFF, palette[i] & 0xFF, body[i]);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idatEnded) return false;
      if (idatChunks++ == 0) idatFirst = pos - 12 - len;
      idatBytes += len;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    } else if (!(type[0] & 0x20)) {
      return false;  // a critical chunk we do not know
    }
  }
  if (idatChunks == 0 || (colour == 3 && paletteSize == 0)) return false;

  // One IDAT is read where it lies; several are joined first.
  const uint8_t* zlib = file + idatFirst + 8;
  std::unique_ptr<uint8_t[]> joined;
  if (idatChunks > 1) {
    joined.reset(new (std::nothrow) uint8_t[idatBytes]);
    if (!joined) return false;
    size_t at = 0;
    for (size_t pos = idatFirst, i = 0; i < idatChunks; ++i) {
      const uint32_t len = ReadBe32(file + pos);
      std::memcpy(joined.get() + at, file + pos + 8, len);
      at += len;
      pos += 12 + len;
    }
    zlib = joined.get();
  }

  // Rows of filter byte + pixels, after a row of zeros that stands for the row above the first.
  const size_t rowBytes = static_cast<size_t>(width) * bpp, stride = rowBytes + 1;
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[stride * (height + 1)]);
  if (!raw) return false;
  std::memset(raw.get(), 0, stride);
  uint8_t* const rows = raw.get() + stride;
  if (!TInflater(zlib, idatBytes, rows, stride * height).Run()) return false;
  joined.reset();
  if (!Unfilter(rows, height, rowBytes, bpp)) return false;
  if (colour == 3) {
    for (int y = 0; y < height; ++y)
      for (const uint8_t *p = rows + y * stride + 1, *end = p + rowBytes; p < end; ++p)
        if (*p >= paletteSize) return false;
  }

  uint32_t* out = target(width, height);
  if (!out) return false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = rows + y * stride + 1;
    uint32_t* o = out + static_cast<size_t>(y) * width;
    switch (colour) {
      case 0:
        for (int x = 0; x < width; ++x) o[x] = 0xFF000000u | p[x] * 0x010101u;
        break;
      case 2:
        for (int x = 0; x < width; ++x, p += 3)
          o[x] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        break;
      case 3:
        for (int x = 0; x < width; ++x) o[x] = palette[p[x]];
        break;
      case 4:
        for (int x = 0; x < width; ++x, p += 2) o[x] = Premultiplied(p[0], p[0], p[0], p[1]);
        break;
      default:
        for (int x = 0; x < width; ++x, p += 4) o[x] = Premultiplied(p[0], p[1], p[2], p[3]);
        break;
    }
  }
  return true;
}
