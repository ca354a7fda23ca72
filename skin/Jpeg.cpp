#include "skin/Jpeg.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kMaxSide = 8192;
constexpr int kFastBits = 9;

// Natural (row-major) position of each coefficient in the order the file gives them.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Canonical Huffman table: codes up to kFastBits long are looked up in one step.
struct THuffman {
  bool defined = false;
  uint16_t fast[1 << kFastBits];  // length << 8 | symbol by the next kFastBits bits; 0 for longer codes
  int32_t maxCode[17];            // largest code of each length, -1 when there is none
  int32_t offset[17];             // symbol index = code + offset[length]
  uint8_t symbols[256];

  bool Build(const uint8_t* counts, const uint8_t* values, int n) {
    std::memcpy(symbols, values, n);
    std::memset(fast, 0, sizeof fast);
    int32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len, code <<= 1) {
      offset[len] = k - code;
      for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
        if (code + 1 >= (1 << len)) return false;  // more codes than the length holds (all ones is reserved)
        if (len > kFastBits) continue;
        const int shift = kFastBits - len;
        for (int f = code << shift; f < (code + 1) << shift; ++f) fast[f] = static_cast<uint16_t>(len << 8 | values[k]);
      }
      maxCode[len] = counts[len - 1] ? code - 1 : -1;
    }
    defined = true;
    return true;
  }
};

// Entropy-coded bits, MSB first, with stuffed zero bytes removed. Stops at the next marker and
// appends zero bits from there on, counting them so that a scan cut short is noticed.
struct TBitReader {
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  uint32_t buf = 0;  // next bits at the top
  int count = 0;
  int padding = 0;  // zero bits appended past the data

  void Fill() {
    while (count <= 24) {
      uint32_t b = 0;
      if (pos < end && (*pos != 0xFF || (end - pos > 1 && pos[1] == 0))) {
        b = *pos;
        pos += b == 0xFF ? 2 : 1;
      } else {
        padding += 8;
      }
      buf |= b << (24 - count);
      count += 8;
    }
  }
  // 1..16 bits; needs a Fill since the last 16 bits taken.
  int Get(int n) {
    const int v = static_cast<int>(buf >> (32 - n));
    buf <<= n;
    count -= n;
    return v;
  }
  // The value of n bits in JPEG's sign convention, 0 for n = 0.
  int Receive(int n) {
    if (!n) return 0;
    Fill();
    const int v = Get(n);
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
  }
  // The next symbol, or -1 for a code the table does not have.
  int Decode(const THuffman& h) {
    Fill();
    if (const int f = h.fast[buf >> (32 - kFastBits)]) {
      Get(f >> 8);
      return f & 0xFF;
    }
    for (int len = kFastBits + 1; len <= 16; ++len) {
      const int32_t code = static_cast<int32_t>(buf >> (32 - len));
      if (code <= h.maxCode[len]) {
        Get(len);
        return h.symbols[code + h.offset[len]];
      }
    }
    return -1;
  }
  bool Overran() const { return padding > count; }
};

// One 8-point pass of the accurate integer IDCT (13 fractional bits) over in[0], in[step], ...,
// leaving the outputs undescaled. Unsigned, so that hostile coefficients wrap instead of overflowing.
void Idct8(const uint32_t* in, int step, uint32_t* out) {
  uint32_t z2 = in[2 * step], z3 = in[6 * step];
  uint32_t z1 = (z2 + z3) * 4433;
  uint32_t tmp2 = z1 - z3 * 15137, tmp3 = z1 + z2 * 6270;
  z2 = in[0];
  z3 = in[4 * step];
  uint32_t tmp0 = (z2 + z3) << 13, tmp1 = (z2 - z3) << 13;
  const uint32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;

  tmp0 = in[7 * step];
  tmp1 = in[5 * step];
  tmp2 = in[3 * step];
  tmp3 = in[step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  uint32_t z4 = tmp1 + tmp3;
  const uint32_t z5 = (z3 + z4) * 9633;
  tmp0 *= 2446;
  tmp1 *= 16819;
  tmp2 *= 25172;
  tmp3 *= 12299;
  z1 *= 7373;
  z2 *= 20995;
  z3 = z5 - z3 * 16069;
  z4 = z5 - z4 * 3196;
  tmp0 += z3 - z1;
  tmp1 += z4 - z2;
  tmp2 += z3 - z2;
  tmp3 += z4 - z1;

  out[0] = t10 + tmp3;
  out[7] = t10 - tmp3;
  out[1] = t11 + tmp2;
  out[6] = t11 - tmp2;
  out[2] = t12 + tmp1;
  out[5] = t12 - tmp1;
  out[3] = t13 + tmp0;
  out[4] = t13 - tmp0;
}

int32_t Descale(uint32_t v, int n) { return static_cast<int32_t>(v + (1u << (n - 1))) >> n; }

// Dequantized coefficients (natural order) to 8x8 samples at dst.
void Idct(const uint32_t* coef, uint8_t* dst, int stride) {
  uint32_t ws[64], out[8];
  for (int c = 0; c < 8; ++c) {
    const uint32_t* in = coef + c;
    if (!(in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56])) {
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = in[0] << 2;
      continue;
    }
    Idct8(in, 8, out);
    for (int r = 0; r < 8; ++r) ws[r * 8 + c] = static_cast<uint32_t>(Descale(out[r], 11));
  }
  for (int r = 0; r < 8; ++r, dst += stride) {
    Idct8(ws + r * 8, 1, out);
    for (int c = 0; c < 8; ++c) dst[c] = Clamp(Descale(out[c], 18) + 128);
  }
}

struct TComponent {
  int id, h, v, quant;
  int dc, ac, pred;  // tables and DC prediction in the scan
  uint8_t* plane;
};

class TDecoder {
 public:
  TDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool Run(const TPixelTarget& target) {
    if (end_ - p_ < 2 || p_[0] != 0xFF || p_[1] != 0xD8) return false;
    p_ += 2;
    for (;;) {
      const int m = NextMarker();
      if (m < 0 || m == 0xD9) break;
      if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;  // markers without a length
      if (end_ - p_ < 2) return false;
      const size_t len = p_[0] << 8 | p_[1];
      if (len < 2 || len > static_cast<size_t>(end_ - p_)) return false;
      const uint8_t* s = p_ + 2;
      const int n = static_cast<int>(len - 2);
      p_ += len;
      bool ok = true;
      if (m == 0xC0 || m == 0xC1) {
        ok = ReadFrame(s, n);
      } else if (m == 0xC4) {
        ok = ReadHuffman(s, n);
      } else if (m == 0xDB) {
        ok = ReadQuant(s, n);
      } else if (m == 0xDD) {
        ok = n == 2;
        if (ok) restartInterval_ = s[0] << 8 | s[1];
      } else if (m == 0xDA) {
        ok = ReadScan(s, n) && DecodeScan();
      } else if (m == 0xE0) {
        jfif_ = jfif_ || (n >= 5 && std::memcmp(s, "JFIF", 5) == 0);
      } else if (m == 0xEE) {
        if (n >= 12 && std::memcmp(s, "Adobe", 5) == 0) adobeTransform_ = s[11];
      } else {
        // Other frame types (progressive, lossless, arithmetic, hierarchical) are not ours.
        ok = !((m >= 0xC2 && m <= 0xCF) || m == 0xDE || m == 0xDF);
      }
      if (!ok) return false;
    }
    return scanned_ && Output(target);
  }

 private:
  // The code of the next marker, p_ past it; garbage before it is skipped. -1 at the end.
  int NextMarker() {
    for (; end_ - p_ > 1; ++p_) {
      if (p_[0] == 0xFF && p_[1] != 0 && p_[1] != 0xFF) {
        p_ += 2;
        return p_[-1];
      }
    }
    return -1;
  }

  bool ReadFrame(const uint8_t* s, int n) {
    if (count_ || n < 6 || s[0] != 8) return false;
    height_ = s[1] << 8 | s[2];
    width_ = s[3] << 8 | s[4];
    count_ = s[5];
    if (!width_ || !height_ || width_ > kMaxSide || height_ > kMaxSide) return false;
    if ((count_ != 1 && count_ != 3) || n != 6 + 3 * count_) return false;
    for (int i = 0; i < count_; ++i) {
      TComponent& c = comp_[i];
      c.id = s[6 + 3 * i];
      c.h = s[7 + 3 * i] >> 4;
      c.v = s[7 + 3 * i] & 15;
      c.quant = s[8 + 3 * i];
      // Chroma smaller than luma is left to WIC: its libjpeg makes it with scaled IDCTs.
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3 || c.h != comp_[0].h || c.v != comp_[0].v)
        return false;
    }
    // Three components are YCbCr unless the file says RGB, the way libjpeg decides.
    const bool rgb = !jfif_ && (adobeTransform_ >= 0 ? adobeTransform_ == 0
                                                     : comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B');
    if (count_ == 3 && rgb) return false;
    const int h = comp_[0].h, v = comp_[0].v;
    stride_ = (width_ + 8 * h - 1) / (8 * h) * h * 8;
    const size_t plane = static_cast<size_t>(stride_) * ((height_ + 8 * v - 1) / (8 * v) * v * 8);
    planes_.reset(new (std::nothrow) uint8_t[plane * count_]);
    if (!planes_) return false;
    for (int i = 0; i < count_; ++i) comp_[i].plane = planes_.get() + plane * i;
    return true;
  }

  bool ReadHuffman(const uint8_t* s, int n) {
    while (n > 0) {
      if (n < 17) return false;
      const int cls = s[0] >> 4, slot = s[0] & 15;
      int values = 0;
      for (int i = 1; i <= 16; ++i) values += s[i];
      if (cls > 1 || slot > 3 || values > 256 || n < 17 + values) return false;
      if (!huff_[cls][slot].Build(s + 1, s + 17, values)) return false;
      s += 17 + values;
      n -= 17 + values;
    }
    return true;
  }

  bool ReadQuant(const uint8_t* s, int n) {
    while (n > 0) {
      const int wide = s[0] >> 4, slot = s[0] & 15, len = 1 + 64 * (wide + 1);
      if (wide > 1 || slot > 3 || n < len) return false;
      for (int k = 0; k < 64; ++k) quant_[slot][k] = wide ? s[1 + 2 * k] << 8 | s[2 + 2 * k] : s[1 + k];
      quantDefined_[slot] = true;
      s += len;
      n -= len;
    }
    return true;
  }

  bool ReadScan(const uint8_t* s, int n) {
    if (!count_ || scanned_ || n < 1 || s[0] != count_ || n != 4 + 2 * count_) return false;
    int seen = 0, blocks = 0;
    for (int i = 0; i < count_; ++i) {
      int j = 0;
      while (j < count_ && comp_[j].id != s[1 + 2 * i]) ++j;
      if (j == count_ || (seen & 1 << j)) return false;
      seen |= 1 << j;
      TComponent& c = comp_[j];
      c.dc = s[2 + 2 * i] >> 4;
      c.ac = s[2 + 2 * i] & 15;
      if (c.dc > 3 || c.ac > 3 || !huff_[0][c.dc].defined || !huff_[1][c.ac].defined || !quantDefined_[c.quant])
        return false;
      order_[i] = &c;
      blocks += c.h * c.v;
    }
    return count_ == 1 || blocks <= 10;
  }

  bool DecodeScan() {
    scanned_ = true;
    // A scan of one component has one block per MCU, over the component's own size.
    const bool single = count_ == 1;
    const int mcuW = single ? 8 : 8 * comp_[0].h, mcuH = single ? 8 : 8 * comp_[0].v;
    const int mcusX = (width_ + mcuW - 1) / mcuW, mcusY = (height_ + mcuH - 1) / mcuH;
    ResetEntropy();
    int left = restartInterval_, nextRestart = 0;
    for (int my = 0; my < mcusY; ++my) {
      for (int mx = 0; mx < mcusX; ++mx) {
        if (restartInterval_ && !left) {
          if (bits_.Overran()) return false;
          p_ = bits_.pos;
          if (NextMarker() != 0xD0 + nextRestart) return false;
          nextRestart = (nextRestart + 1) & 7;
          ResetEntropy();
          left = restartInterval_;
        }
        for (int i = 0; i < count_; ++i) {
          TComponent& c = *order_[i];
          const int bw = single ? 1 : c.h, bh = single ? 1 : c.v;
          for (int by = 0; by < bh; ++by) {
            for (int bx = 0; bx < bw; ++bx) {
              uint8_t* dst = c.plane + static_cast<size_t>((my * bh + by) * 8) * stride_ + (mx * bw + bx) * 8;
              if (!DecodeBlock(c, dst)) return false;
            }
          }
        }
        --left;
      }
      if (bits_.Overran()) return false;
    }
    p_ = bits_.pos;
    return true;
  }

  void ResetEntropy() {
    bits_ = TBitReader{p_, end_};
    for (int i = 0; i < count_; ++i) comp_[i].pred = 0;
  }

  bool DecodeBlock(TComponent& c, uint8_t* dst) {
    const uint16_t* q = quant_[c.quant];
    const int t = bits_.Decode(huff_[0][c.dc]);
    if (t < 0 || t > 11) return false;
    c.pred = static_cast<int16_t>(c.pred + bits_.Receive(t));
    uint32_t coef[64] = {static_cast<uint32_t>(c.pred) * q[0]};
    bool ac = false;
    for (int k = 1; k < 64;) {
      const int rs = bits_.Decode(huff_[1][c.ac]);
      if (rs < 0) return false;
      const int run = rs >> 4, size = rs & 15;
      if (!size) {
        if (run != 15) break;  // end of block; otherwise sixteen zeros
        k += 16;
        continue;
      }
      k += run;
      if (k > 63 || size > 10) return false;
      coef[kZigzag[k]] = static_cast<uint32_t>(bits_.Receive(size)) * q[k];
      ++k;
      ac = true;
    }
    if (ac) {
      Idct(coef, dst, stride_);
      return true;
    }
    // Only the DC term: the IDCT gives one flat value.
    const uint8_t v = Clamp((static_cast<int32_t>(coef[0] + 4) >> 3) + 128);
    for (int r = 0; r < 8; ++r, dst += stride_) std::memset(dst, v, 8);
    return true;
  }

  bool Output(const TPixelTarget& target) {
    uint32_t* out = target(width_, height_);
    if (!out) return false;
    for (int y = 0; y < height_; ++y, out += width_) {
      const size_t row = static_cast<size_t>(y) * stride_;
      const uint8_t* luma = comp_[0].plane + row;
      if (count_ == 1) {
        for (int x = 0; x < width_; ++x) out[x] = 0xFF000000u | luma[x] * 0x010101u;
        continue;
      }
      const uint8_t *cb = comp_[1].plane + row, *cr = comp_[2].plane + row;
      for (int x = 0; x < width_; ++x) {
        // libjpeg 9's fixed-point factors (16 fractional bits) and rounding; its G factor for Cb is
        // 22553, where libjpeg-turbo has 22554.
        const int l = luma[x], u = cb[x] - 128, v = cr[x] - 128;
        const int r = l + ((91881 * v + 32768) >> 16);
        const int g = l + ((-46802 * v - 22553 * u + 32768) >> 16);
        const int b = l + ((116130 * u + 32768) >> 16);
        out[x] = 0xFF000000u | Clamp(r) << 16 | Clamp(g) << 8 | Clamp(b);
      }
    }
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  int width_ = 0, height_ = 0, count_ = 0, stride_ = 0;  // stride_: of every plane, which holds whole MCUs
  int restartInterval_ = 0, adobeTransform_ = -1;
  bool jfif_ = false, scanned_ = false;
  bool quantDefined_[4] = {};
  uint16_t quant_[4][64];  // in the file's (zigzag) order
  THuffman huff_[2][4];    // DC, AC
  TComponent comp_[3] = {};
  TComponent* order_[3] = {};
  TBitReader bits_;
  std::unique_ptr<uint8_t[]> planes_;
};

}  // namespace

bool DecodeJpeg(const void* data, size_t size, const TPixelTarget& target) {
  if (!data) return false;
  auto decoder = std::make_unique<TDecoder>(static_cast<const uint8_t*>(data), size);
  return decoder->Run(target);
}
