// The raw loaders against writers of their stored layouts: a known pattern
// in, exactly that pattern out, one row of the table per loader (or per
// layout of a loader); and hand-computed byte vectors, so that a writer and
// a loader sharing a misreading still fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "raw_loader_writers.h"
#include "rawdecode/raw_bits.h"
#include "rawdecode/raw_loaders.h"

using namespace rawtest;

namespace {

struct Case {
  const char* name;
  std::function<void()> run;
};

// Every visible CFA sample equals want(row, col).
void ExpectCfa(Frame& f, const std::function<unsigned(int, int)>& want) {
  int bad = 0;
  for (int r = 0; r < f->image_height; ++r)
    for (int c = 0; c < f->image_width; ++c)
      if (f.At(r, c) != want(r, c) && bad++ < 5) ADD_FAILURE() << "at " << r << "," << c << ": " << f.At(r, c) << " != " << want(r, c);
  EXPECT_EQ(bad, 0);
}

void ExpectRgb(Frame& f, int colours, const std::function<unsigned(int, int, int)>& want) {
  int bad = 0;
  for (int r = 0; r < f->image_height; ++r)
    for (int c = 0; c < f->image_width; ++c)
      for (int k = 0; k < colours; ++k)
        if (f.Pixel(r, c)[k] != want(r, c, k) && bad++ < 5)
          ADD_FAILURE() << "at " << r << "," << c << "[" << k << "]: " << f.Pixel(r, c)[k] << " != " << want(r, c, k);
  EXPECT_EQ(bad, 0);
}

// ---- writers -------------------------------------------------------------------

// 10-bit samples, most significant bit first, in little-endian 16-bit words.
Bytes Canon10Row(const std::vector<unsigned>& samples) {
  BitWriter bw(false);
  for (unsigned s : samples) bw.Put(s, 10);
  bw.PadWithOnes();
  Bytes& b = bw.bytes();
  if (b.size() & 1) b.push_back(0);
  for (size_t i = 0; i < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// Eight 10-bit samples in ten bytes, the PowerShot 600 way.
void Canon600Group(Bytes& out, const unsigned* s) {
  out.insert(out.end(), {uint8_t(s[0] >> 2), uint8_t((s[0] & 3) << 6 | (s[1] & 3) << 4 | (s[2] & 3) << 2 | (s[3] & 3)),
                         uint8_t(s[1] >> 2), uint8_t(s[2] >> 2), uint8_t(s[3] >> 2), uint8_t(s[4] >> 2),
                         uint8_t(s[5] >> 2), uint8_t(s[6] >> 2), uint8_t(s[7] >> 2),
                         uint8_t((s[4] & 3) | (s[5] & 3) << 2 | (s[6] & 3) << 4 | (s[7] & 3) << 6)});
}

// Differences of the Pentax/Nikon kind: first two columns predicted from the
// same columns two rows up (starting at `initial`), the rest from two columns left.
template <class Emit>
void TwoColumnDifferences(int rows, int cols, const std::function<unsigned(int, int)>& value, int initial, Emit emit) {
  int vpred[2][2] = {{initial, initial}, {initial, initial}}, hpred[2] = {0, 0};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int v = int(value(r, c));
      int pred = c < 2 ? vpred[r & 1][c] : hpred[c & 1];
      emit(r, c, v - pred);
      if (c < 2) vpred[r & 1][c] = v;
      hpred[c & 1] = v;
    }
}

void PutDifference(BitWriter& bw, const HuffCodes& codes, int diff) {
  int len = DiffLength(diff);
  auto code = codes.code.at(len);
  bw.Put(code.first, code.second);
  if (len) bw.Put(DiffBits(diff, len), len);
}

// ---- Canon -----------------------------------------------------------------------

void Canon10Bit() {
  Geometry g{4, 16, 3, 11, 1, 2};
  Bytes file;
  for (int r = 0; r < g.sensor_height; ++r) {
    std::vector<unsigned> row;
    for (int c = 0; c < g.sensor_width; ++c)
      row.push_back(c >= g.left + g.image_width ? (c == 14 ? 40 : 44) : Pattern(r, c, 10));
    Bytes b = Canon10Row(row);
    file.insert(file.end(), b.begin(), b.end());
  }
  Frame f(file, g);
  canon_10bit_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return Pattern(r + 1, c + 2, 10); });
  // The black level is the mean of every sample outside the picture from
  // stored column 2 on, except column 13 (x = 11 = image width): in the
  // masked row 0, columns 2..12 (269 400 531 662 793 924 31 162 293 424 555)
  // and 14, 15 (40 44); in rows 1..3 columns 14 and 15. 5377 / 19 = 283.
  EXPECT_EQ(f->black_level, 283u);
  EXPECT_EQ(f->white_level, 1023u);
  EXPECT_EQ(f->byte_order, 0x4949);
  EXPECT_EQ(f->data_error_reported, 0);
  // Wider than 1600: zero samples are filled from their neighbours of the same colour.
  Geometry wide{5, 1608, 5, 1608, 0, 0};
  Bytes file2;
  for (int r = 0; r < 5; ++r) {
    Bytes b = Canon10Row(std::vector<unsigned>(1608, r == 2 ? 0 : 500));
    file2.insert(file2.end(), b.begin(), b.end());
  }
  Frame w(file2, wide);
  canon_10bit_load_raw(w.get());
  EXPECT_EQ(w.At(2, 800), 500u);
  EXPECT_EQ(w.At(1, 800), 500u);
}

void Canon600() {
  Geometry g{4, 16, 4, 12, 0, 0};
  // Stored rows land on visible rows 0, 2, 1, 3.
  const int visible_of_stored[4] = {0, 2, 1, 3};
  Bytes file;
  for (int k = 0; k < 4; ++k) {
    unsigned s[16];
    for (int c = 0; c < 16; ++c) s[c] = c < 12 ? 300 + Pattern(visible_of_stored[k], c, 9) : 104;
    Canon600Group(file, s);
    Canon600Group(file, s + 8);
  }
  for (bool flash : {false, true}) {
    Frame f(file, g, 0xE1E4E1E4);
    f->colour_count = 4;
    f->flash_fired = flash ? 1.0f : 0.0f;
    canon_600_load_raw(f.get());
    const int gains[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};
    // black = mean of the margin (104) less 4
    ExpectCfa(f, [&](int r, int c) { return unsigned((300 + Pattern(r, c, 9) - 100) * gains[r & 3][c & 1] >> 9); });
    EXPECT_EQ(f->white_level, unsigned((1023 - 100) * 1109 >> 9));  // 1999
    EXPECT_EQ(f->black_level, 0u);
    // Daylight at 1311 lies between the rows for 1119 and 1399: frac 192/280.
    const double frac = 192.0 / 280;
    EXPECT_NEAR(f->pre_multipliers[0], 1 / (frac * 485 + (1 - frac) * 396), 1e-9);
    EXPECT_NEAR(f->pre_multipliers[3], 1 / (frac * 688 + (1 - frac) * 537), 1e-9);
    // mc = 1.208, yc = 0.7635: matrix 1; the flash always takes matrix 5.
    EXPECT_FLOAT_EQ(f->rgb_from_camera[0][0], (flash ? -807 : -1203) / 1024.0f);
    EXPECT_FLOAT_EQ(f->rgb_from_camera[2][3], (flash ? -1555 : -3409) / 1024.0f);
  }
}

void Canon600Ratio() {
  auto ctx = raw_context_create();
  int a[2] = {-100, 100};  // target -38 - (398 * 100 >> 10) = -76
  EXPECT_EQ(canon_600_check_ratio(ctx.get(), a, 150), 0);
  int b[2] = {-300, 100};  // miss 223, below 4 x 150: clamped to the margin 150
  EXPECT_EQ(canon_600_check_ratio(ctx.get(), b, 150), 1);
  EXPECT_EQ(b[0], -226);
  int e[2] = {-200, 100};  // miss 123, at least 4 x 20
  EXPECT_EQ(canon_600_check_ratio(ctx.get(), e, 20), 2);
  int c[2] = {0, 500};  // beyond 461
  EXPECT_EQ(canon_600_check_ratio(ctx.get(), c, 150), 2);
  ctx->flash_fired = 1;
  int d[2] = {-40, 100};  // clamped to 12, target -38 - (4776 >> 10) = -42; miss -2
  EXPECT_EQ(canon_600_check_ratio(ctx.get(), d, 80), 1);
  EXPECT_EQ(d[1], 12);
  EXPECT_EQ(d[0], -40);
}

// Lossless-JPEG raw data in Canon slices, with black from the margins.
void LjpegSlices() {
  Geometry g{4, 12, 3, 8, 1, 2};
  auto stored = [](int r, int c) -> unsigned { return c == 10 ? 200 : c == 11 ? 210 : 1000 + Pattern(r, c, 11); };
  // Slices of 4, 4 and a last of 4 columns, each stored whole, one after another.
  std::vector<uint16_t> samples;
  for (int s = 0; s < 3; ++s)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) samples.push_back(uint16_t(stored(r, s * 4 + c)));
  LjpegParams p;
  p.width = 6, p.height = 4, p.components = 2, p.precision = 12;
  Frame f(EncodeLjpeg(p, samples), g);
  f->canon_slices[0] = 2, f->canon_slices[1] = 4, f->canon_slices[2] = 4;
  ljpeg_load_raw(f.get());
  // Dark means 200 and 210: odd columns lose 10, and the black level is 200.
  ExpectCfa(f, [&](int r, int c) { return stored(r + 1, c + 2) - (c & 1 ? 10 : 0); });
  EXPECT_EQ(f->black_level, 200u);
}

// No slices, bits <= 12 through the curve, Kodak's minimum as black.
void LjpegCurveKodak() {
  Geometry g{3, 8, 3, 8, 0, 0};
  std::vector<uint16_t> samples;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) samples.push_back(uint16_t(Pattern(r, c, 12)));
  LjpegParams p;
  p.width = 4, p.height = 3, p.components = 2, p.precision = 12, p.psv = 4;
  Frame f(EncodeLjpeg(p, samples), g);
  for (int i = 0; i < 4096; ++i) f->tone_curve[i] = uint16_t(5000 - i);
  strcpy(f->camera_make, "Kodak");
  ljpeg_load_raw(f.get());
  unsigned min = 0xFFFF;
  ExpectCfa(f, [&](int r, int c) {
    unsigned v = 5000 - Pattern(r, c, 12);
    min = std::min(min, v);
    return v;
  });
  EXPECT_EQ(f->black_level, min);
  // A 14-bit frame with a point transform of 2 rebuilds the same 12-bit
  // values but gives 14-bit samples: they do not go through the curve.
  p.precision = 14, p.point_transform = 2;
  Frame t(EncodeLjpeg(p, samples), g);
  for (int i = 0; i < 4096; ++i) t->tone_curve[i] = uint16_t(5000 - i);
  ljpeg_load_raw(t.get());
  ExpectCfa(t, [](int r, int c) { return Pattern(r, c, 12) << 2; });
}

// A 3984-column frame places the first two values of each row at the end
// of the row before.
void Ljpeg3984() {
  Geometry g{2, 3984, 2, 3984, 0, 0};
  std::vector<uint16_t> samples(2 * 3984);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i % 4000);
  LjpegParams p;
  p.width = 1992, p.height = 2, p.components = 2, p.precision = 14;
  Frame f(EncodeLjpeg(p, samples), g);
  ljpeg_load_raw(f.get());
  EXPECT_EQ(f->message_log, "");
  EXPECT_EQ(f.At(0, 0), 2u);
  EXPECT_EQ(f.At(0, 3981), 3983u);
  EXPECT_EQ(f.At(0, 3982), 3984u);  // row 1's first value
  EXPECT_EQ(f.At(0, 3983), 3985u);
  EXPECT_EQ(f.At(1, 0), 3986u);
}

// sRAW: one scan row of Y Y Cb Cr groups (4:2:2), written here with the
// sRAW prediction (every luma value from the previous luma value).
Bytes SrawFrame(const std::vector<uint16_t>& values, int groups) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xC3, 0, 17, 15, 0, 1, uint8_t(groups * 2 >> 8), uint8_t(groups * 2), 3,
               1, 0x21, 0, 2, 0x11, 0, 3, 0x11, 0};
  HuffCodes table(FullLengthTable());
  out.insert(out.end(), {0xFF, 0xC4, 0, uint8_t(2 + 2 * (1 + table.source.size())), 0});
  out.insert(out.end(), table.source.begin(), table.source.end());
  out.push_back(1);
  out.insert(out.end(), table.source.begin(), table.source.end());
  out.insert(out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x10, 3, 0x10, 1, 0, 0});
  BitWriter bw(true);
  int luma = 1 << 14, chroma[2] = {1 << 14, 1 << 14};
  for (int g = 0; g < groups; ++g)
    for (int c = 0; c < 4; ++c) {
      int v = values[size_t(g) * 4 + c];
      int& pred = c < 2 ? luma : chroma[c - 2];
      int diff = v - pred;
      pred = v;
      int len = DiffLength(diff);
      auto code = table.code.at(len);
      bw.Put(code.first, code.second);
      if (len) bw.Put(DiffBits(diff, len), len);
    }
  bw.PadWithOnes();
  out.insert(out.end(), bw.bytes().begin(), bw.bytes().end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

void CanonSraw() {
  Geometry g{2, 6, 2, 6, 0, 0};
  const int groups = 6;  // two rows of three column pairs
  std::vector<uint16_t> values;
  auto luma = [](int r, int c) { return 2000 + r * 300 + c * 40; };
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; c += 2) values.insert(values.end(), {uint16_t(luma(r, c)), uint16_t(luma(r, c + 1)), 16384 + 100, 16384 - 50});
  Frame f(SrawFrame(values, groups), g, 0);
  f->camera_id = 0x80000100;
  for (int c = 0; c < 3; ++c) f->sraw_multipliers[c] = 1024;
  canon_sraw_load_raw(f.get());
  // Cb 100, Cr -50 everywhere: R = Y - 562, B = Y - 412, G = Y + ((-77800 + 102400) >> 12) - 512
  ExpectRgb(f, 3, [&](int r, int c, int k) {
    int y = luma(r, c);
    return unsigned(k == 0 ? y - 562 : k == 2 ? y - 412 : y + (24600 >> 12) - 512);
  });
  EXPECT_EQ(f->white_level, 0x3FFFu);
  // Later cameras: zero chroma plus the hue; 2 for the listed firmware of
  // camera 0x80000218, else (1 + 1) << 2 = 8. With hue h: R = Y + (23129h >> 14),
  // G = Y + (-17391h >> 14), B = Y + (28939h >> 14).
  values.clear();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; c += 2) values.insert(values.end(), {uint16_t(luma(r, c)), uint16_t(luma(r, c + 1)), 16384, 16384});
  for (const char* firmware : {"Firmware Version 1.0.7", "Firmware Version 3.0.0"}) {
    SCOPED_TRACE(firmware);
    Frame n(SrawFrame(values, groups), g, 0);
    n->camera_id = 0x80000218;
    strcpy(n->camera_model_extra, firmware);
    for (int c = 0; c < 3; ++c) n->sraw_multipliers[c] = 1024;
    canon_sraw_load_raw(n.get());
    const int add[2][3] = {{2, -3, 3}, {11, -9, 14}};
    const int which = firmware[17] == '1' ? 0 : 1;
    ExpectRgb(n, 3, [&](int r, int c, int k) { return unsigned(luma(r, c) + add[which][k]); });
  }
}

// ---- DNG ---------------------------------------------------------------------------

void DngLosslessTiles() {
  Geometry g{4, 8, 4, 8, 0, 0};
  // Four tiles of 2 rows x 4 columns, each a lossless-JPEG frame of two
  // components; the offsets come first.
  Bytes file(16, 0);
  for (int t = 0; t < 4; ++t) {
    int tr = t / 2 * 2, tc = t % 2 * 4;
    std::vector<uint16_t> s;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) s.push_back(uint16_t(Pattern(tr + r, tc + c, 16)));
    LjpegParams p;
    p.width = 2, p.height = 2, p.components = 2, p.precision = 16;
    Bytes frame = EncodeLjpeg(p, s);
    SetLE32(file, 4 * t, uint32_t(file.size()));
    file.insert(file.end(), frame.begin(), frame.end());
  }
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->dng_version_code = 0x01010000;
  f->tile_width = 4, f->tile_height = 2, f->raw_image_count = 1;
  dng_lossless_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 16); });
}

void DngLosslessRgb() {
  Geometry g{2, 3, 2, 3, 0, 0};
  std::vector<uint16_t> s;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) s.push_back(uint16_t(5000 + Pattern(r, c * 3 + k, 12)));
  LjpegParams p;
  p.width = 3, p.height = 2, p.components = 3, p.precision = 14;
  Bytes file(4, 0);
  SetLE32(file, 0, 4);
  Bytes frame = EncodeLjpeg(p, s);
  file.insert(file.end(), frame.begin(), frame.end());
  Frame f(file, g, 0);
  f->byte_order = 0x4949;
  f->dng_version_code = 0x01010000;
  f->tile_width = 3, f->tile_height = 2, f->raw_image_count = 1, f->samples_per_pixel = 3;
  dng_lossless_load_raw(f.get());
  ExpectRgb(f, 3, [](int r, int c, int k) { return 5000 + Pattern(r, c * 3 + k, 12); });
}

void DngUncompressed12() {
  for (int bits : {10, 12, 14}) {
    SCOPED_TRACE(bits);
    Geometry g{3, 8, 2, 6, 1, 1};
    Bytes file;
    for (int r = 0; r < 3; ++r) {
      BitWriter bw(false);
      for (int c = 0; c < 8; ++c) bw.Put(Pattern(r, c, bits), bits);
      file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    }
    Frame f(file, g);
    f->bits_per_sample = bits, f->samples_per_pixel = 1, f->raw_image_count = 1;
    adobe_dng_load_raw_nc(f.get());
    ExpectCfa(f, [&](int r, int c) { return Pattern(r + 1, c + 1, bits); });
  }
}

// Two raw images interleaved; shot 1 takes the second value of each pair.
void DngUncompressedSecondShot() {
  Geometry g{2, 4, 2, 4, 0, 0};
  Bytes file;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) PutBE16(file, 7000 + c), PutBE16(file, Pattern(r, c, 16));
  Frame f(file, g);
  f->byte_order = 0x4D4D;
  f->bits_per_sample = 16, f->samples_per_pixel = 2, f->raw_image_count = 2;
  f->options.shot_index = 1;
  adobe_dng_load_raw_nc(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 16); });
}

// ---- Pentax, Nikon, Fuji ----------------------------------------------------------------

void PentaxK10() {
  Geometry g{4, 10, 4, 8, 0, 0};
  const std::vector<uint8_t> source = {0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12};
  HuffCodes codes(source);
  Bytes file;
  for (int k = 0; k < 13; ++k) PutBE16(file, codes.code.at(k).first << (12 - codes.code.at(k).second));
  for (int k = 0; k < 13; ++k) file.push_back(uint8_t(0xF0 | codes.code.at(k).second));  // high bits ignored
  BitWriter bw(false);
  TwoColumnDifferences(4, 10, [](int r, int c) { return Pattern(r, c, 12); }, 0,
                       [&](int, int, int diff) { PutDifference(bw, codes, diff); });
  bw.PadWithOnes();
  size_t start = file.size();
  file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
  Frame f(file, g);
  f->byte_order = 0x4D4D;
  pentax_build_tree(f.get());
  raw_seek(f.get(), int64_t(start), 0);
  pentax_k10_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 12); });
  EXPECT_EQ(f->data_error_reported, 0);
}

// A Nikon file: maker-note block (version, predictors, curve) at 0, raw data after it.
struct NikonFile {
  Bytes bytes;
  uint32_t data_offset;
};

NikonFile WriteNikon(int ver0, int ver1, int bits, const std::vector<uint16_t>& curve_knots, int split,
                     const std::function<unsigned(int, int)>& stored, int rows, int cols, int tree) {
  NikonFile n;
  Bytes& b = n.bytes;
  b = {uint8_t(ver0), uint8_t(ver1)};
  const int initial = 1 << (bits - 1);
  for (int i = 0; i < 4; ++i) PutBE16(b, unsigned(initial));
  PutBE16(b, unsigned(curve_knots.size()));
  for (uint16_t k : curve_knots) PutBE16(b, k);
  if (b.size() < 564) b.resize(564, 0);
  b[562] = uint8_t(split >> 8), b[563] = uint8_t(split);
  n.data_offset = uint32_t(b.size());
  std::vector<uint8_t> src(nikon_tree_sources[tree], nikon_tree_sources[tree] + 32);
  std::vector<uint8_t> src_after(nikon_tree_sources[tree + 1 < 6 ? tree + 1 : tree],
                                 nikon_tree_sources[tree + 1 < 6 ? tree + 1 : tree] + 32);
  HuffCodes before(src), after(src_after);
  BitWriter bw(false);
  TwoColumnDifferences(rows, cols, stored, initial, [&](int r, int, int diff) {
    // Only exact lengths (no dropped low bits) are used by this writer.
    PutDifference(bw, split && r >= split ? after : before, diff);
  });
  bw.PadWithOnes();
  b.insert(b.end(), bw.bytes().begin(), bw.bytes().end());
  return n;
}

void NikonLossless(int bits) {
  Geometry g{4, 10, 4, 9, 0, 1};
  auto stored = [bits](int r, int c) { return Pattern(r, c, bits); };
  NikonFile n = WriteNikon(0x46, 0x30, bits, {}, 0, stored, 4, 10, bits == 14 ? 5 : 2);
  Frame f(n.bytes, g);
  f->byte_order = 0x4D4D;
  f->bits_per_sample = bits;
  f->raw_data_offset = n.data_offset;
  nikon_compressed_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return stored(r, c + 1); });
  EXPECT_EQ(f->data_error_reported, 0);
}

// Lossy 12-bit with a knotted curve and a split row: rows from the split
// use the second tree and are read through the curve.
void NikonLossyCurveSplit() {
  Geometry g{4, 8, 4, 8, 0, 0};
  auto stored = [](int r, int c) -> unsigned { return 1024 + r * 3 + c * 2 + (c & 1) * 5; };
  NikonFile n = WriteNikon(0x44, 0x20, 12, {0, 1000, 1500}, 2, stored, 4, 8, 0);
  Frame f(n.bytes, g);
  f->byte_order = 0x4D4D;
  f->bits_per_sample = 12;
  f->raw_data_offset = n.data_offset;
  nikon_compressed_load_raw(f.get());
  // Knots at 0, 2048 and 4096: 1000 x v / 2048 below 2048.
  ExpectCfa(f, [&](int r, int c) { return stored(r, c) * 1000 / 2048; });
  EXPECT_EQ(f->tone_curve[1024], 500);
  EXPECT_EQ(f->tone_curve[3072], 1250);
  EXPECT_EQ(f->data_error_reported, 0);
}

void NikonE900() {
  Geometry g{5, 10, 5, 8, 0, 0};
  // Rows 0, 2, 4 then (at the next 4096 boundary) 1, 3; each row at its own
  // offset, sensor_width (here: 10) bytes apart.
  Bytes file(4096 + 2 * 10, 0);
  const int order[5] = {0, 2, 4, 1, 3};
  for (int i = 0; i < 5; ++i) {
    size_t at = i < 3 ? size_t(i) * 10 : 4096 + size_t(i - 3) * 10;
    BitWriter bw(false);
    for (int c = 0; c < 8; ++c) bw.Put(Pattern(order[i], c, 10), 10);
    std::copy(bw.bytes().begin(), bw.bytes().end(), file.begin() + at);
  }
  Frame f(file, g);
  nikon_e900_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 10); });
}

void Fuji() {
  for (int layout : {0, 1}) {
    Geometry g{3, 4, 6, 6, 0, 0};
    const int fw = 2, wide = layout ? fw : fw * 2;
    Bytes file;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) PutLE16(file, c < wide ? 100 + r * 10 + c : 9999);
    Frame f(file, g);
    f->byte_order = 0x4949;
    f->fuji_diagonal_width = fw;
    f->fuji_layout_flag = layout;
    fuji_load_raw(f.get());
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < wide; ++c) {
        int row = layout ? fw - 1 - c + (r >> 1) : fw - 1 + r - (c >> 1);
        int col = layout ? c + ((r + 1) >> 1) : r + ((c + 1) >> 1);
        EXPECT_EQ(f.At(row, col), unsigned(100 + r * 10 + c)) << layout << " " << r << "," << c;
      }
  }
  // Hand-placed: layout 0, stored row 1 column 2 goes to row 1 + 1 - 1, column 1 + 1.
  Geometry g{2, 4, 4, 4, 0, 0};
  Bytes file;
  for (int i = 0; i < 8; ++i) PutLE16(file, 10 + i);
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->fuji_diagonal_width = 2;
  fuji_load_raw(f.get());
  EXPECT_EQ(f.At(1, 2), 16u);
  EXPECT_EQ(f.At(1, 0), 10u);
  EXPECT_EQ(f.At(0, 2), 13u);
}


// ---- Phase One, Hasselblad -------------------------------------------------------

void PhaseOneKeyed() {
  // Hand vector: A 0x1234, B 0xABCD, keys 0x1111/0x2222, mask 0x5555 are
  // stored as 0xAB8D, 0x2147.
  Bytes file = {0x11, 0x11, 0x22, 0x22, 0x8D, 0xAB, 0x47, 0x21};
  Geometry g{1, 2, 1, 2, 0, 0};
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->phase_one_params.format = 1;
  f->phase_one_params.key_offset = 0;
  f->raw_data_offset = 4;
  phase_one_load_raw(f.get());
  EXPECT_EQ(f.At(0, 0), 0x1234u);
  EXPECT_EQ(f.At(0, 1), 0xABCDu);
  // Round trip with format 2's mask and margins.
  Geometry g2{4, 8, 3, 5, 1, 2};
  const unsigned akey = 0x5A3C, bkey = 0x0FF0, mask = 0x1354;
  Bytes file2;
  PutLE16(file2, akey), PutLE16(file2, bkey);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; c += 2) {
      unsigned a = Pattern(r, c, 16), b = Pattern(r, c + 1, 16);
      PutLE16(file2, ((a & mask) | (b & ~mask)) ^ akey);
      PutLE16(file2, ((b & mask) | (a & ~mask)) ^ bkey);
    }
  Frame f2(file2, g2);
  f2->byte_order = 0x4949;
  f2->phase_one_params.format = 2;
  f2->raw_data_offset = 4;
  phase_one_load_raw(f2.get());
  ExpectCfa(f2, [](int r, int c) { return Pattern(r + 1, c + 2, 16); });
}

// Compressed Phase One rows: per group of 8 columns a length code for each
// column parity, then the differences (or whole 16-bit values at length 14).
Bytes PhaseOneRow(const std::vector<unsigned>& row, int lens[2]) {
  static const int table[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
  const int width = int(row.size());
  WordBits wb(true);
  int pred[2] = {0, 0};
  for (int col = 0; col < width; ++col) {
    if (col >= (width & ~7)) {
      lens[0] = lens[1] = 14;
    } else if ((col & 7) == 0) {
      for (int i = 0; i < 2; ++i) {
        // The smallest table length that holds every difference of this parity.
        int p = pred[i], best = 8;  // index of 14
        for (int t = 0; t < 10; ++t) {
          int L = table[t];
          if (L == 14) continue;
          bool fits = true;
          int q = p;
          for (int c = col + i; c < col + 8; c += 2) {
            int d = int(row[c]) - q;
            if (d < 1 - (1 << (L - 1)) || d > (1 << (L - 1))) fits = false;
            q = int(row[c]);
          }
          if (fits && (best == 8 || L < table[best])) best = t;
        }
        int j = best / 2 + 1;
        wb.Put(0, j < 5 ? j : 5);
        if (j < 5) wb.Put(1, 1);
        wb.Put(unsigned(best & 1), 1);
        lens[i] = table[best];
      }
    }
    int L = lens[col & 1], v = int(row[col]);
    if (L == 14)
      wb.Put(unsigned(v), 16);
    else
      wb.Put(unsigned(v - pred[col & 1] - 1 + (1 << (L - 1))), L);
    pred[col & 1] = v;
  }
  return wb.Finish();
}

void PhaseOneCompressed() {
  Geometry g{4, 10, 3, 8, 1, 1};
  auto stored = [](int r, int c) -> unsigned { return 3000 + r * 40 + c * 9 + (c % 3) * 70 + (r == 2 && c == 4 ? 9000 : 0); };
  const int black = 100, split = 3;
  auto row_black = [](int r, int half) { return half ? -2 * r : 3 * r; };
  Bytes file;
  const uint32_t strip_offset = 0, black_offset = 16, data = 32;
  file.resize(data, 0);
  for (int r = 0; r < 4; ++r) {
    int16_t b0 = int16_t(row_black(r, 0)), b1 = int16_t(row_black(r, 1));
    file[black_offset + 4 * r] = uint8_t(b0), file[black_offset + 4 * r + 1] = uint8_t(uint16_t(b0) >> 8);
    file[black_offset + 4 * r + 2] = uint8_t(b1), file[black_offset + 4 * r + 3] = uint8_t(uint16_t(b1) >> 8);
  }
  int lens[2] = {14, 14};
  for (int r = 0; r < 4; ++r) {
    SetLE32(file, strip_offset + 4 * r, uint32_t(file.size() - data));
    std::vector<unsigned> row;
    for (int c = 0; c < 10; ++c) row.push_back(stored(r, c));
    Bytes b = PhaseOneRow(row, lens);
    file.insert(file.end(), b.begin(), b.end());
  }
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->strip_offset = strip_offset;
  f->raw_data_offset = data;
  f->phase_one_params = {1, 0, black, int32_t(black_offset), split, 0, 0};
  phase_one_load_raw_c(f.get());
  ExpectCfa(f, [&](int r, int c) {
    return unsigned(int(stored(r + 1, c + 1)) * 4 - black + row_black(r + 1, c >= split));
  });
  EXPECT_EQ(f->white_level, 0xFFFCu - black);
  EXPECT_EQ(f->data_error_reported, 0);
}

// Metadata of the sensor corrections: a directory of (tag, length, offset).
Bytes PhaseOneMeta(const std::vector<std::pair<uint32_t, Bytes>>& entries) {
  Bytes m = {'I', 'I', 0, 0, 0, 0, 0, 0};
  PutLE32(m, 12);
  PutLE32(m, uint32_t(entries.size()));
  PutLE32(m, 0);
  size_t dir = m.size();
  m.resize(dir + 12 * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    SetLE32(m, dir + 12 * i, entries[i].first);
    SetLE32(m, dir + 12 * i + 4, uint32_t(entries[i].second.size()));
    SetLE32(m, dir + 12 * i + 8, uint32_t(m.size()));
    m.insert(m.end(), entries[i].second.begin(), entries[i].second.end());
  }
  return m;
}

void PutFloatLE(Bytes& b, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  PutLE32(b, u);
}

void PhaseOneCorrections() {
  Geometry g{6, 8, 6, 8, 0, 0};
  Bytes file;
  PutLE16(file, 0), PutLE16(file, 0);  // keys
  // Pairs stored mixed by format 1's mask (keys 0).
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; c += 2) {
      unsigned a = 1000, b = r == 2 && c + 1 == 3 ? 5000 : 1000;
      PutLE16(file, (a & 0x5555) | (b & ~0x5555u)), PutLE16(file, (b & 0x5555) | (a & ~0x5555u));
    }
  Bytes defects;
  PutLE16(defects, 3), PutLE16(defects, 2), PutLE16(defects, 129), PutLE16(defects, 0);
  Bytes poly;
  for (float p : {10.0f, 0.0f, 0.0f, 0.0f}) PutFloatLE(poly, p);
  Bytes meta = PhaseOneMeta({{0x400, defects}, {0x41A, poly}});
  const uint32_t meta_offset = uint32_t(file.size());
  file.insert(file.end(), meta.begin(), meta.end());
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->phase_one_params.format = 1;
  f->raw_data_offset = 4;
  f->meta_data_offset = meta_offset;
  f->meta_data_length = uint32_t(meta.size());
  f->options.verbose_messages = 1;
  phase_one_load_raw(f.get());
  // The bad green pixel becomes the mean of its eight neighbours (1000), then
  // the curve adds 10 everywhere.
  ExpectCfa(f, [](int, int) { return 1010u; });
  EXPECT_NE(f->message_log.find("Phase One correction...\n"), std::string::npos);
  // Half-size output skips the corrections.
  Frame h(file, g);
  h->byte_order = 0x4949;
  h->phase_one_params.format = 1;
  h->raw_data_offset = 4;
  h->meta_data_offset = meta_offset;
  h->meta_data_length = uint32_t(meta.size());
  h->options.half_size_output = 1;
  phase_one_load_raw(h.get());
  EXPECT_EQ(h.At(2, 3), 5000u);
  EXPECT_EQ(h.At(0, 0), 1000u);
}

void PhaseOneFlatField() {
  // Gains 0.5 and 1.5 at two knots 4 columns apart, the same on both knot
  // rows: rows 0 and 1, columns 0..3 get 0.5, 0.75, 1.0, 1.25.
  Bytes file;
  for (unsigned h : {0u, 0u, 8u, 4u, 4u, 2u, 0u, 0u}) PutLE16(file, h);
  for (int y = 0; y < 2; ++y) PutLE16(file, 16384), PutLE16(file, 49152);
  Geometry g{4, 8, 4, 8, 0, 0};
  Frame f(file, g);
  f->byte_order = 0x4949;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) cfa_sample(f.get(), r, c) = 1000;
  phase_one_flat_field(f.get(), 0, 2);
  ExpectCfa(f, [](int r, int c) { return r < 2 && c < 4 ? unsigned(500 + 250 * c) : 1000u; });
}

// SOF3 of one component (with the filler byte non-DNG files carry), the
// full-length table, and the scan header.
Bytes HasselbladHeader(int height, int width) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
               uint8_t(width), 1, 1, 0x11, 0, 0x00};
  HuffCodes table(FullLengthTable());
  out.insert(out.end(), {0xFF, 0xC4, 0, uint8_t(3 + table.source.size()), 0});
  out.insert(out.end(), table.source.begin(), table.source.end());
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0});
  return out;
}

void Hasselblad() {
  Geometry g{4, 8, 3, 6, 1, 2};
  Bytes file = HasselbladHeader(4, 8);
  HuffCodes table(FullLengthTable());
  WordBits wb(true);
  auto stored = [](int r, int c) -> unsigned { return (r == 1 && c == 3) ? 0 : Pattern(r, c, 16); };
  for (int r = 0; r < 4; ++r) {
    int pred[2] = {0x8000, 0x8000};
    for (int c = 0; c < 8; c += 2) {
      int diff[2], len[2];
      for (int i = 0; i < 2; ++i) {
        diff[i] = int(stored(r, c + i)) - pred[i];
        pred[i] = int(stored(r, c + i));
        len[i] = DiffLength(diff[i]);
        auto code = table.code.at(len[i]);
        wb.Put(code.first, code.second);
      }
      for (int i = 0; i < 2; ++i)
        if (len[i]) wb.Put(diff[i] == -32768 ? 32767u : DiffBits(diff[i], len[i]), len[i]);
    }
  }
  Bytes data = wb.Finish();
  file.insert(file.end(), data.begin(), data.end());
  Frame f(file, g);
  hasselblad_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return stored(r + 1, c + 2); });
  EXPECT_EQ(f->white_level, 0xFFFFu);
  EXPECT_EQ(f->byte_order, 0x4949);
}

// ---- backs -------------------------------------------------------------------------

void LeafHdr() {
  // CFA: two tiles of two rows; only layer 0 (the shot) is read.
  Geometry g{4, 6, 3, 5, 1, 1};
  Bytes file(8, 0);
  for (int t = 0; t < 2; ++t) {
    SetBE32(file, 4 * t, uint32_t(file.size()));
    PutBE16(file, 0xDEAD);  // the left margin
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 6; ++c) PutBE16(file, Pattern(t * 2 + r, c, 16));
  }
  Frame f(file, g);
  f->tile_height = 2, f->samples_per_pixel = 1;
  leaf_hdr_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r + 1, c, 16); });
  // Without a CFA: three layers of one tile each (tile height 0: one tile).
  Geometry g2{2, 3, 2, 3, 0, 0};
  Bytes file2(12, 0);
  for (int layer = 0; layer < 3; ++layer) {
    SetBE32(file2, 4 * layer, uint32_t(file2.size()));
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) PutBE16(file2, 100 * layer + 10 * r + c);
  }
  Frame f2(file2, g2, 0);
  f2->samples_per_pixel = 3;
  leaf_hdr_load_raw(f2.get());
  ExpectRgb(f2, 3, [](int r, int c, int k) { return unsigned(100 * k + 10 * r + c); });
  EXPECT_EQ(f2->white_level, 0xFFFFu);
  EXPECT_EQ(f2->raw_colour_flag, 1);
}

Bytes SinarFile(int rows, int cols) {
  Bytes file(16, 0);
  for (int shot = 0; shot < 4; ++shot) {
    SetBE32(file, 4 * shot, uint32_t(file.size()));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) PutBE16(file, 1000 * shot + 10 * r + c);
  }
  return file;
}

void Sinar4Shot() {
  Geometry g{4, 5, 3, 4, 0, 0};
  Frame f(SinarFile(4, 5), g);
  sinar_4shot_load_raw(f.get());
  EXPECT_EQ(f->cfa_pattern, 0u);
  // Hand-placed pixel (0, 0): red from shot 0 at (0,0), green last from shot 2
  // at stored (1,0), blue from shot 3 at stored (1,1).
  EXPECT_EQ(f.Pixel(0, 0)[0], 0u);
  EXPECT_EQ(f.Pixel(0, 0)[1], 2010u);
  EXPECT_EQ(f.Pixel(0, 0)[2], 3011u);
  // Pixel (2, 3): red from shot 0 at (2,2)? no: (2,3) is green there; shot 1
  // at stored (2,4) red, shot 2 at (3,3) blue, shot 3 at (3,4) green.
  EXPECT_EQ(f.Pixel(2, 3)[0], 1024u);
  EXPECT_EQ(f.Pixel(2, 3)[1], 3034u);
  EXPECT_EQ(f.Pixel(2, 3)[2], 2033u);
  // One shot through the unpacked loader: shot_index 7 means shot 3.
  Frame one(SinarFile(4, 5), g);
  one->options.shot_index = 7;
  one->white_level = 0xFFFF;
  sinar_4shot_load_raw(one.get());
  ExpectCfa(one, [](int r, int c) { return unsigned(3000 + 10 * r + c); });
}

void Imacon() {
  Geometry g{2, 3, 2, 3, 0, 0};
  Bytes file;
  for (int i = 0; i < 18; ++i) PutLE16(file, 500 + i);
  Frame f(file, g, 0);
  f->byte_order = 0x4949;
  imacon_rgb_load_raw(f.get());
  ExpectRgb(f, 3, [](int r, int c, int k) { return unsigned(500 + (r * 3 + c) * 3 + k); });
}

void Rollei() {
  Geometry g{4, 8, 3, 6, 1, 1};
  const int n = 32, q0 = n * 5 / 8;
  std::vector<unsigned> sensor(n);
  for (int i = 0; i < n; ++i) sensor[i] = Pattern(i / 8, i % 8, 10);
  Bytes file;
  for (int group = 0; group < n / 8; ++group) {
    uint32_t a = sensor[q0 + 3 * group] << 20 | sensor[q0 + 3 * group + 1] << 10 | sensor[q0 + 3 * group + 2];
    for (int i = 0; i < 5; ++i) {
      unsigned p = sensor[5 * group + i];
      unsigned chunk = a >> (24 - 6 * i) & 63;
      file.push_back(uint8_t(chunk << 2 | p >> 8));
      file.push_back(uint8_t(p));
    }
  }
  Frame f(file, g);
  rollei_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return sensor[(r + 1) * 8 + c + 1]; });
  EXPECT_EQ(f->white_level, 0x3FFu);
}

// ---- packed, unpacked and small packings -------------------------------------------

// 12-bit samples most significant first, cut into 32-bit words in `little`
// or big-endian order; `pad_after` bits of padding after each row.
Bytes Packed12(const std::vector<std::vector<unsigned>>& rows, bool little, int pad_after, int flush_every) {
  std::vector<bool> bits;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      for (int b = 11; b >= 0; --b) bits.push_back(row[i] >> b & 1);
      if (flush_every && i % flush_every == size_t(flush_every - 1))
        while (bits.size() % 32) bits.push_back(false);
    }
    for (int i = 0; i < pad_after; ++i) bits.push_back(false);
  }
  while (bits.size() % 32) bits.push_back(false);
  Bytes out;
  for (size_t w = 0; w < bits.size(); w += 32) {
    uint32_t v = 0;
    for (int b = 0; b < 32; ++b) v = v << 1 | bits[w + b];
    Put32(out, v, little);
  }
  Put32(out, 0, little);
  return out;
}

void Packed12Bit() {
  struct Layout {
    int flags, sensor_width, samples, pad, flush;
  };
  for (Layout l : {Layout{0, 8, 8, 0, 0}, Layout{1, 8, 8, 0, 0}, Layout{1, 13, 8, 8, 0}, Layout{8, 10, 10, 0, 10}}) {
    SCOPED_TRACE(l.flags * 100 + l.sensor_width);
    Geometry g{3, l.sensor_width, 3, l.samples - 1, 0, 1};
    std::vector<std::vector<unsigned>> rows(3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < l.samples; ++c) rows[r].push_back(Pattern(r, c, 12));
    Frame f(Packed12(rows, l.flags & 1, l.pad, l.flush), g);
    f->loader_flags = l.flags;
    packed_12bit_load_raw(f.get());
    ExpectCfa(f, [](int r, int c) { return Pattern(r, c + 1, 12); });
    EXPECT_EQ(f->data_error_reported, 0);
  }
}

void Unpacked() {
  Geometry g{3, 6, 2, 4, 1, 1};
  Bytes file;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) PutBE16(file, Pattern(r, c, 12));
  Frame f(file, g);
  f->white_level = 4095;
  unpacked_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r + 1, c + 1, 12); });
  EXPECT_EQ(f->data_error_reported, 0);
  // A 13-bit value is reported once.
  file[2 * (6 + 2)] |= 0x10;
  file[2 * (6 + 3)] |= 0x10;
  Frame bad(file, g);
  bad->white_level = 4095;
  unpacked_load_raw(bad.get());
  EXPECT_EQ(bad->data_error_reported, 1);
  EXPECT_EQ(std::count(bad->message_log.begin(), bad->message_log.end(), '\n'), 1);
}

void Nokia() {
  Geometry g{3, 8, 2, 6, 1, 0};
  Bytes file;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 2; ++k) {
      unsigned s[4];
      for (int i = 0; i < 4; ++i) s[i] = r == 0 ? 40 + (i & 1) * 2 : Pattern(r, k * 4 + i, 10);
      for (int i = 0; i < 4; ++i) file.push_back(uint8_t(s[i] >> 2));
      file.push_back(uint8_t((s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6));
    }
  Frame f(file, g);
  nokia_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r + 1, c, 10); });
  EXPECT_EQ(f->black_level, 41u);
  EXPECT_EQ(f->white_level, 0x3FFu);
}

void OlympusE300() {
  Geometry g{3, 20, 2, 18, 1, 1};
  const size_t dwide = 32;
  Bytes file;
  for (int r = 0; r < 3; ++r) {
    Bytes row;
    for (int k = 0; k < 10; ++k) {
      if (row.size() % 16 == 15) row.push_back(0);
      unsigned s0 = Pattern(r, 2 * k, 12), s1 = Pattern(r, 2 * k + 1, 12);
      row.insert(row.end(), {uint8_t(s0), uint8_t(s0 >> 8 | (s1 & 15) << 4), uint8_t(s1 >> 4)});
    }
    row.resize(dwide, 0);
    file.insert(file.end(), row.begin(), row.end());
  }
  Frame f(file, g);
  f->white_level = 0xFFF0;
  f->black_level = 0x100;
  olympus_e300_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r + 1, c + 1, 12); });
  EXPECT_EQ(f->white_level, 0xFFFu);
  EXPECT_EQ(f->black_level, 0x10u);
  EXPECT_EQ(f->data_error_reported, 0);
}

void OlympusE410() {
  Geometry g{4, 6, 4, 6, 0, 0};
  std::vector<std::vector<int>> want(4, std::vector<int>(6));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) want[r][c] = int(Pattern(r, c, 12));
  want[3][5] = 4095, want[2][2] = 0;
  BitWriter bw(false);
  for (int r = 0; r < 4; ++r) {
    int carry[2][3] = {};
    for (int c = 0; c < 6; ++c) {
      int* k = carry[c & 1];
      int i = k[2] < 3 ? 2 : 0, nbits = 2 + i;
      while (nbits + i < 16 && uint16_t(k[0]) >> (nbits + i)) ++nbits;
      int pred;
      if (r < 2 && c < 2) pred = 0;
      else if (r < 2) pred = want[r][c - 2];
      else if (c < 2) pred = want[r - 2][c];
      else {
        int w = want[r][c - 2], n = want[r - 2][c], nw = want[r - 2][c - 2];
        if ((w < nw && nw < n) || (n < nw && nw < w))
          pred = std::abs(w - nw) > 32 || std::abs(n - nw) > 32 ? w + n - nw : (w + n) >> 1;
        else
          pred = std::abs(w - nw) > std::abs(n - nw) ? w : n;
      }
      int t = want[r][c] - pred, low = t & 3, diff = t >> 2;
      int x = diff - k[1], sign = x < 0, c0 = x < 0 ? ~x : x;
      int high = c0 >> nbits;
      bw.Put(unsigned(sign), 1);
      bw.Put(unsigned(low), 2);
      if (high < 12) {
        bw.Put(0, high);
        bw.Put(1, 1);
      } else {
        bw.Put(0, 12);
        bw.Put(unsigned(high << 1), 16 - nbits);
      }
      bw.Put(unsigned(c0 & ((1 << nbits) - 1)), nbits);
      k[0] = c0;
      k[1] = (diff * 3 + k[1]) >> 5;
      k[2] = c0 > 16 ? 0 : k[2] + 1;
    }
  }
  bw.PadWithOnes();
  Bytes file(7, 0xEE);
  file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
  Frame f(file, g);
  olympus_e410_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return unsigned(want[r][c]); });
  EXPECT_EQ(f->data_error_reported, 0);
}

void MinoltaRd175() {
  Bytes file(1481 * 768);
  for (int k = 0; k < 1481; ++k)
    for (int j = 0; j < 768; ++j) file[size_t(k) * 768 + j] = uint8_t(k * 7 + j * 3);
  auto byte = [&](int k, int j) { return unsigned(file[size_t(k) * 768 + j]); };
  Geometry g{986, 1534, 986, 1534, 0, 0};
  Frame f(file, g);
  minolta_rd175_load_raw(f.get());
  EXPECT_EQ(f->white_level, 510u);
  // Stored row 0 (box 0) holds the odd columns of row 1.
  EXPECT_EQ(f.At(1, 1), 2 * byte(0, 0));
  EXPECT_EQ(f.At(1, 1533), 2 * byte(0, 766));
  // Stored row 82 (box 1, interpolated): even columns of row 1, odd of row 0.
  EXPECT_EQ(f.At(1, 0), 2 * byte(82, 0));
  EXPECT_EQ(f.At(1, 2), byte(82, 0) + byte(82, 2));
  EXPECT_EQ(f.At(1, 4), 2 * byte(82, 2));
  EXPECT_EQ(f.At(0, 1), 2 * byte(82, 1));
  EXPECT_EQ(f.At(0, 5), byte(82, 1) + byte(82, 3));
  EXPECT_EQ(f.At(0, 1533), 2 * byte(82, 765));
  // Box 12 and on: rows (k mod 82) x 12 + (box - 12) x 2, from column row AND 1.
  EXPECT_EQ(f.At(2, 0), 2 * byte(12 * 82 + 82 + 0, 0));  // k = 1066: box 13, row 0 x 12 + 2
  EXPECT_EQ(f.At(984, 0), 2 * byte(1476, 0));
  EXPECT_EQ(f.At(985, 1), 2 * byte(1480, 0));
}

void CasioQv5700() {
  Geometry g{2, 8, 2, 8, 0, 0};
  Bytes file;
  for (int r = 0; r < 2; ++r) {
    BitWriter bw(false);
    for (int c = 0; c < 8; ++c) bw.Put(Pattern(r, c, 10), 10);
    Bytes row = bw.bytes();
    row.resize(3232, 0);
    file.insert(file.end(), row.begin(), row.end());
  }
  Frame f(file, g);
  casio_qv5700_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 10); });
  EXPECT_EQ(f->white_level, 0x3FCu);
}

// ---- Panasonic ---------------------------------------------------------------------

// The Panasonic bit stream: n bits at a position that runs downwards through
// a 0x4000-byte block whose 16-byte lines are stored in reverse order; each
// block is stored rotated by `split` bytes.
class PanasonicWriter {
 public:
  explicit PanasonicWriter(size_t split) : split_(split) {}
  void Put(unsigned v, int n) {
    if (position_ == 0) Flush();
    position_ = (position_ - unsigned(n)) & 0x1FFFF;
    unsigned byte = (position_ >> 3) ^ 0x3FF0;
    for (int k = 0; k < n; ++k) {
      unsigned bit = (position_ & 7) + unsigned(k), at = byte + (bit >> 3);
      if (v >> k & 1) block_.at(at) |= uint8_t(1 << (bit & 7));
    }
  }
  Bytes Finish() {
    Flush();
    return out_;
  }

 private:
  void Flush() {
    if (started_) {
      out_.insert(out_.end(), block_.begin() + long(split_), block_.end());
      out_.insert(out_.end(), block_.begin(), block_.begin() + long(split_));
    }
    started_ = true;
    block_.assign(0x4000, 0);
  }
  size_t split_;
  unsigned position_ = 0;
  bool started_ = false;
  Bytes block_;
  Bytes out_;
};

void Panasonic() {
  Geometry g{3, 30, 3, 29, 0, 1};
  auto want = [](int r, int c) -> unsigned { return unsigned(1000 + 5 * c + 3 * r + (c & 1) * 100 + (c % 7) * 9); };
  PanasonicWriter w(0x2008);
  for (int r = 0; r < 3; ++r) {
    int pred[2] = {0, 0}, nonzero[2] = {0, 0};
    for (int c = 0; c < 30; ++c) {
      int i = c % 14;
      if (i == 0) pred[0] = pred[1] = nonzero[0] = nonzero[1] = 0;
      if (i % 3 == 2) w.Put(0, 2);  // shift 0
      int v = int(want(r, c));
      if (nonzero[i & 1]) {
        w.Put(unsigned(v - pred[i & 1] + 128), 8);
      } else {
        nonzero[i & 1] = v >> 4;
        w.Put(unsigned(v >> 4), 8);
        w.Put(unsigned(v & 15), 4);
      }
      pred[i & 1] = v;
    }
  }
  Frame f(w.Finish(), g);
  f->loader_flags = 0x2008;
  panasonic_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return want(r, c + 1); });
  EXPECT_EQ(f->data_error_reported, 0);
}

// ---- thumbnails -------------------------------------------------------------------------

std::string WriteThumb(void (*writer)(raw_decode_context*, FILE*), Frame& f) {
  FILE* out = tmpfile();
  writer(f.get(), out);
  std::string s(size_t(ftell(out)), '\0');
  rewind(out);
  EXPECT_EQ(fread(s.data(), 1, s.size(), out), s.size());
  fclose(out);
  return s;
}

void Thumbnails() {
  Geometry g{1, 1, 1, 1, 0, 0};
  {
    Frame f({1, 2, 3, 4, 5, 6, 7}, g);
    f->thumb_width = 2, f->thumb_height = 1;
    EXPECT_EQ(WriteThumb(ppm_thumb, f), std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));
    EXPECT_EQ(f->thumb_data_length, 6u);
  }
  {
    // Three layers of two pixels, map "102": the second layer comes first.
    Frame f({10, 11, 20, 21, 30, 31}, g);
    f->thumb_width = 2, f->thumb_height = 1;
    f->thumb_format_info = 1 << 8 | 3 << 5;
    EXPECT_EQ(WriteThumb(layer_thumb, f), std::string("P6\n2 1\n255\n\x14\x0a\x1e\x15\x0b\x1f", 17));
    EXPECT_EQ(f->colour_count, 3);
  }
  {
    // 0xF81F: the low five bits 0x1F << 3, bits 5..10 0 << 2, the top five 0x1F << 3.
    Frame f({0x1F, 0xF8, 0xE0, 0x07}, g);
    f->byte_order = 0x4949;
    f->thumb_width = 1, f->thumb_height = 2;
    EXPECT_EQ(WriteThumb(rollei_thumb, f), std::string("P6\n1 2\n255\n\xF8\x00\xF8\x00\xFC\x00", 17));
  }
}


// ---- Kodak ---------------------------------------------------------------------------

void KodakDc120() {
  Geometry g{5, 848, 5, 40, 0, 0};
  const int mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  Bytes file;
  for (int r = 0; r < 5; ++r) {
    Bytes row(848, 0);
    for (int c = 0; c < 40; ++c) row[(c + r * mul[r & 3] + add[r & 3]) % 848] = uint8_t(Pattern(r, c, 8));
    file.insert(file.end(), row.begin(), row.end());
  }
  Frame f(file, g);
  kodak_dc120_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 8); });
  EXPECT_EQ(f->white_level, 255u);
}

void KodakEightBit() {
  Geometry g{3, 8, 2, 6, 1, 1};
  Bytes file;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 8; ++c) file.push_back(uint8_t(c == 0 || c == 7 ? 10 : Pattern(r, c, 8)));
  Frame f(file, g);
  for (int i = 0; i < 256; ++i) f->tone_curve[i] = uint16_t(3 * i + 7);
  eight_bit_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return 3 * Pattern(r + 1, c + 1, 8) + 7; });
  EXPECT_EQ(f->black_level, 37u);
  EXPECT_EQ(f->white_level, 772u);
}

void KodakYrgb() {
  // Hand vector: Y 100 110 / 200 250, Cb 138, Cr 118: G = Y, B = Y + 10, R = Y - 10.
  Geometry g{2, 2, 2, 2, 0, 0};
  Frame f({100, 110, 138, 118, 200, 250}, g, 0);
  kodak_yrgb_load_raw(f.get());
  const unsigned y[2][2] = {{100, 110}, {200, 250}};
  ExpectRgb(f, 3, [&](int r, int c, int k) {
    int v = int(y[r][c]) + (k == 0 ? -10 : k == 2 ? 10 : 0);
    return unsigned(v > 255 ? 255 : v);
  });
}

void Kodak262() {
  Geometry g{4, 8, 3, 6, 1, 1};
  std::vector<HuffCodes> codes;
  for (int t = 0; t < 2; ++t) codes.emplace_back(std::vector<uint8_t>(kodak_262_trees[t], kodak_262_trees[t] + 26));
  const int width = 8;
  Bytes file(8, 0);
  SetBE32(file, 0, 8);
  BitWriter bw(false);
  std::vector<int> pixel(size_t(width) * 32, 0);
  int pi = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < width; ++c) {
      int chess = (r + c) & 1;
      int p1 = chess ? pi - 2 : pi - width - 1, p2 = chess ? pi - 2 * width : pi - width + 1;
      if (c <= chess) p1 = -1;
      if (p1 < 0) p1 = p2;
      if (p2 < 0) p2 = p1;
      if (p1 < 0 && c > 1) p1 = p2 = pi - 2;
      int pred = p1 < 0 ? 0 : (pixel[p1] + pixel[p2]) >> 1;
      int v = c == 0 || c == 7 ? 20 : int(Pattern(r, c, 8));
      PutDifference(bw, codes[chess], v - pred);
      pixel[pi++] = v;
    }
  bw.PadWithOnes();
  file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
  Frame f(file, g);
  for (int i = 0; i < 256; ++i) f->tone_curve[i] = uint16_t(4 * i + 1);
  kodak_262_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return 4 * Pattern(r + 1, c + 1, 8) + 1; });
  EXPECT_EQ(f->black_level, 81u);  // the margins' curve value
  EXPECT_EQ(f->data_error_reported, 0);
}

// One block of the 65000 coding: a length nibble per value, then the value
// bits least significant first, fed to the reader in 16-bit halves.
Bytes K65000Block(const std::vector<int>& diffs) {
  const size_t count = (diffs.size() + 3) & ~size_t(3);
  std::vector<int> len(count, 0);
  LsbBits bits;
  for (size_t i = 0; i < diffs.size(); ++i) {
    len[i] = DiffLength(diffs[i]);
    bits.Put(DiffBits(diffs[i], len[i]), len[i]);
  }
  Bytes out;
  for (size_t i = 0; i < count; i += 2) out.push_back(uint8_t(len[i] | len[i + 1] << 4));
  size_t at = 0;
  auto byte_at = [&](size_t first) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b |= uint8_t(bits.bit(first + k) << k);
    return b;
  };
  if ((count & 7) == 4) {
    out.push_back(byte_at(8));
    out.push_back(byte_at(0));
    at = 16;
  }
  while (at < bits.size()) {
    for (int j = 0; j < 4; ++j) out.push_back(byte_at(at + size_t(8 * j ^ 8)));
    at += 32;
  }
  return out;
}

// Differences per column parity of a row block of the CFA layout.
std::vector<int> ParityDiffs(const std::vector<int>& values) {
  std::vector<int> d;
  int pred[2] = {0, 0};
  for (size_t i = 0; i < values.size(); ++i) {
    d.push_back(values[i] - pred[i & 1]);
    pred[i & 1] = values[i];
  }
  return d;
}

void Kodak65000() {
  for (int width : {6, 4, 260}) {
    SCOPED_TRACE(width);
    Geometry g{2, width, 2, width, 0, 0};
    Bytes file;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < width; c += 256) {
        std::vector<int> values;
        for (int i = c; i < std::min(width, c + 256); ++i) values.push_back(int(Pattern(r, i, 12)));
        Bytes b = K65000Block(ParityDiffs(values));
        file.insert(file.end(), b.begin(), b.end());
      }
    Frame f(file, g);
    kodak_65000_load_raw(f.get());
    ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 12); });
    EXPECT_EQ(f->data_error_reported, 0);
  }
  // A plain block (a length nibble above 12 in the first bytes): eight
  // 12-bit values in six 16-bit words.
  const unsigned v[8] = {0xABC, 0x123, 0x0D5, 0x456, 0x789, 0xFED, 0x001, 0x800};
  uint16_t w[6];
  for (int j = 0; j < 6; ++j) w[j] = uint16_t(v[j + 2]);
  w[0] |= uint16_t((v[0] >> 8) << 12), w[2] |= uint16_t((v[0] >> 4 & 15) << 12), w[4] |= uint16_t((v[0] & 15) << 12);
  w[1] |= uint16_t((v[1] >> 8) << 12), w[3] |= uint16_t((v[1] >> 4 & 15) << 12), w[5] |= uint16_t((v[1] & 15) << 12);
  Bytes file;
  for (uint16_t x : w) PutLE16(file, x);
  Frame f(file, Geometry{1, 8, 1, 8, 0, 0});
  f->byte_order = 0x4949;
  int16_t out[16];
  raw_seek(f.get(), 0, 0);
  EXPECT_EQ(kodak_65000_decode_block(f.get(), out, 8), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(unsigned(out[i]), v[i]) << i;
  // Hand vector of the difference path: lengths 3 and 2 (byte 0x23), 0 and
  // 0; then 16 bits as two bytes, high byte first: values 5 (101) and -2 (01).
  Frame h({0x23, 0x00, 0x00, 0x0D}, Geometry{1, 4, 1, 4, 0, 0});
  EXPECT_EQ(kodak_65000_decode_block(h.get(), out, 4), 0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 0);
}

void KodakYcbcr() {
  Geometry g{2, 4, 2, 4, 0, 0};
  // Y per pixel, Cb 40 and Cr -24 for the first column pair, then +8 and +8 more.
  auto y = [](int r, int c) { return 600 + 50 * r + 20 * c; };
  const int cb[2] = {40, 48}, cr[2] = {-24, -16};
  std::vector<int> values;
  for (int pair = 0; pair < 2; ++pair) {
    int prev[2] = {0, 0};
    if (pair) prev[0] = y(0, 1), prev[1] = y(1, 1);
    for (int j = 0; j < 2; ++j) {
      values.push_back(y(j, 2 * pair) - prev[j]);
      values.push_back(y(j, 2 * pair + 1) - y(j, 2 * pair));
    }
    values.push_back(pair ? cb[1] - cb[0] : cb[0]);
    values.push_back(pair ? cr[1] - cr[0] : cr[0]);
  }
  Frame f(K65000Block(values), g, 0);
  kodak_ycbcr_load_raw(f.get());
  // base = -((Cb + Cr + 2) >> 2): -4 for the first pair, -8 for the second.
  ExpectRgb(f, 3, [&](int r, int c, int k) {
    int pair = c / 2, base = pair ? -8 : -4;
    return unsigned(y(r, c) + base + (k == 0 ? cr[pair] : k == 2 ? cb[pair] : 0));
  });
  EXPECT_EQ(f.Pixel(0, 0)[0], 572u);  // 600 - 24 - 4
  EXPECT_EQ(f->data_error_reported, 0);
}

void KodakRgb() {
  Geometry g{2, 3, 2, 3, 0, 0};
  Bytes file;
  for (int r = 0; r < 2; ++r) {
    std::vector<int> values;
    int prev[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        int v = int(Pattern(r, c * 3 + k, 12));
        values.push_back(v - prev[k]);
        prev[k] = v;
      }
    Bytes b = K65000Block(values);
    file.insert(file.end(), b.begin(), b.end());
  }
  Frame f(file, g, 0);
  kodak_rgb_load_raw(f.get());
  ExpectRgb(f, 3, [](int r, int c, int k) { return Pattern(r, c * 3 + k, 12); });
}

void KodakThumb() {
  Geometry g{2, 2, 2, 2, 0, 0};
  Bytes file;
  for (int i = 0; i < 12; ++i) PutBE16(file, 100 + i);
  Frame f(file, g, 0);
  f->thumb_format_info = 3 << 5 | 12;
  kodak_thumb_load_raw(f.get());
  ExpectRgb(f, 3, [](int r, int c, int k) { return unsigned(100 + (r * 2 + c) * 3 + k); });
  EXPECT_EQ(f->colour_count, 3);
  EXPECT_EQ(f->white_level, 4095u);
}

// ---- Sony -------------------------------------------------------------------------------

// The keystream, written here from its rule: 127 words from the key, then
// each next word the XOR of the words 1 and 65 ahead; applied to the bytes
// of the data as big-endian words.
class SonyKeystream {
 public:
  explicit SonyKeystream(uint32_t key) {
    for (int p = 0; p < 4; ++p) pad_[p] = key = key * 48828125u + 1;
    pad_[3] = pad_[3] << 1 | (pad_[0] ^ pad_[2]) >> 31;
    for (int p = 4; p < 127; ++p) pad_[p] = (pad_[p - 4] ^ pad_[p - 2]) << 1 | (pad_[p - 3] ^ pad_[p - 1]) >> 31;
  }
  uint32_t Next() {
    uint32_t w = pad_[(p_ + 1) & 127] ^ pad_[(p_ + 65) & 127];
    pad_[p_ & 127] = w;
    ++p_;
    return w;
  }
  void Apply(uint8_t* bytes, size_t words) {
    for (size_t i = 0; i < words; ++i) {
      uint32_t w = Next();
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] ^= uint8_t(w >> (24 - 8 * b));
    }
  }

 private:
  uint32_t pad_[128] = {};
  uint32_t p_ = 127;
};

void SonyKeystreamVector() {
  auto ctx = raw_context_create();
  uint8_t zero[8] = {};
  uint32_t words[2];
  memcpy(words, zero, 8);
  sony_keystream_apply(ctx.get(), words, 2, 1, 0);
  uint8_t got[8];
  memcpy(got, words, 8);
  // Key 0: pad 1, 48828126, ...; the first two words of the stream, worked
  // out from the rule apart from this program.
  const uint8_t want[8] = {0x72, 0x93, 0x18, 0xFF, 0x5E, 0x5A, 0x83, 0xAE};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

void SonySrf() {
  Geometry g{3, 16, 3, 5, 0, 11};
  const uint32_t key = 0x13579BDF, data_key = 0x2468ACE0;
  const uint32_t data = 201000;
  Bytes file(data, 0);
  file[200896] = 2;  // the key stands 2 x 4 - 1 bytes after this byte
  SetBE32(file, 200896 + 8, key);
  uint8_t head[40] = {};
  head[22] = uint8_t(data_key), head[23] = uint8_t(data_key >> 8), head[24] = uint8_t(data_key >> 16),
  head[25] = uint8_t(data_key >> 24);
  SonyKeystream(key).Apply(head, 10);
  std::copy(head, head + 40, file.begin() + 164600);
  SonyKeystream stream(data_key);
  auto value = [](int r, int c) -> unsigned { return c == 9 ? 100 : c == 10 ? 104 : Pattern(r, c, 14); };
  for (int r = 0; r < 3; ++r) {
    Bytes row;
    for (int c = 0; c < 16; ++c) PutBE16(row, value(r, c));
    stream.Apply(row.data(), 8);
    file.insert(file.end(), row.begin(), row.end());
  }
  Frame f(file, g);
  f->raw_data_offset = data;
  sony_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return value(r, c + 11); });
  EXPECT_EQ(f->black_level, 102u);
  EXPECT_EQ(f->white_level, 0x3FF0u);
  EXPECT_EQ(f->data_error_reported, 0);
}

void SonyArw() {
  Geometry g{4, 6, 4, 5, 0, 0};
  BitWriter bw(false);
  int sum = 0;
  for (int col = 5; col >= 0; --col)
    for (int row : {0, 2, 1, 3}) {
      int v = col == 5 ? 77 : int(Pattern(row, col, 12));
      int diff = v - sum, len = DiffLength(diff);
      sum = v;
      switch (len) {
        case 0: bw.Put(0b011, 3); break;
        case 1: bw.Put(0b11, 2); break;
        case 2: bw.Put(0b10, 2); break;
        case 3: bw.Put(0b010, 3); break;
        default:
          bw.Put(0, 2);
          bw.Put(0, len - 4);
          if (len < 17) bw.Put(1, 1);
      }
      if (len) bw.Put(DiffBits(diff, len), len);
    }
  bw.PadWithOnes();
  Frame f(bw.bytes(), g);
  sony_arw_load_raw(f.get());
  ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 12); });
  EXPECT_EQ(f->data_error_reported, 0);
}

void SonyArw2() {
  // 8 bits per sample: 16 values per 16 bytes, two groups per 32 columns.
  Geometry g{2, 32, 2, 32, 0, 0};
  auto value = [](int r, int c) -> unsigned { return unsigned(1500 + 7 * r + ((c * 37) % 100)); };
  Bytes file;
  for (int r = 0; r < 2; ++r)
    for (int parity = 0; parity < 2; ++parity) {
      unsigned v[16];
      for (int i = 0; i < 16; ++i) v[i] = value(r, parity + 2 * i);
      int imax = 0, imin = 0;
      for (int i = 1; i < 16; ++i) {
        if (v[i] > v[imax]) imax = i;
        if (v[i] < v[imin]) imin = i;
      }
      LsbBits bits;
      bits.Put(v[imax], 11), bits.Put(v[imin], 11), bits.Put(unsigned(imax), 4), bits.Put(unsigned(imin), 4);
      for (int i = 0; i < 16; ++i)
        if (i != imax && i != imin) bits.Put(v[i] - v[imin], 7);
      for (int b = 0; b < 16; ++b) {
        uint8_t x = 0;
        for (int k = 0; k < 8; ++k) x |= uint8_t(bits.bit(size_t(b) * 8 + k) << k);
        file.push_back(x);
      }
    }
  Frame f(file, g);
  f->byte_order = 0x4949;
  f->bits_per_sample = 8;
  sony_arw2_load_raw(f.get());
  ExpectCfa(f, [&](int r, int c) { return value(r, c); });
  // 12 bits per sample, an odd width: the pair's second value is dropped.
  Geometry g12{2, 6, 2, 5, 0, 0};
  Bytes file12;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; c += 2) {
      unsigned s0 = Pattern(r, c, 12), s1 = Pattern(r, c + 1, 12);
      file12.insert(file12.end(), {uint8_t(s0), uint8_t(s0 >> 8 | (s1 & 15) << 4), uint8_t(s1 >> 4)});
    }
  Frame f12(file12, g12);
  f12->bits_per_sample = 12;
  sony_arw2_load_raw(f12.get());
  ExpectCfa(f12, [](int r, int c) { return 2 * Pattern(r, c, 12); });
}


// ---- constant streams: QuickTake, RADC, SMaL ----------------------------------------
//
// The expected pictures were worked out apart from this program, from the
// coding rules and tables alone, for the constant streams given.

Bytes Repeat(std::initializer_list<uint8_t> unit, size_t times, size_t lead = 0) {
  Bytes b(lead, 0);
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

void ExpectTable(Frame& f, const std::vector<std::vector<unsigned>>& want) {
  ExpectCfa(f, [&](int r, int c) { return want[r][c]; });
}

void QuickTake() {
  Frame f(Repeat({0x5A, 0xC3}, 64), Geometry{4, 6, 4, 6, 0, 0});
  quicktake_100_load_raw(f.get());
  ExpectTable(f, {{155, 162, 188, 205, 291, 274},
                  {76, 101, 134, 168, 208, 309},
                  {171, 125, 83, 147, 162, 114},
                  {114, 158, 175, 210, 151, 103}});
  EXPECT_EQ(f->white_level, 0x3FFu);
}

void KodakRadc() {
  Frame f(Repeat({0x96, 0x3B, 0xE1}, 200), Geometry{4, 8, 4, 8, 0, 0});
  kodak_radc_load_raw(f.get());
  ExpectTable(f, {{2061, 2044, 2020, 1943, 2022, 1958, 2027, 1983},
                  {2093, 2057, 2039, 2005, 1973, 2042, 1995, 2016},
                  {2071, 2060, 2050, 1929, 1996, 1984, 2016, 1950},
                  {2154, 2082, 2112, 2054, 2061, 2036, 2060, 2053}});
  EXPECT_EQ(f->white_level, 4095u);
}

const std::vector<std::vector<unsigned>> kSmalPicture = {
    {74, 255, 34, 213, 207, 27}, {121, 235, 45, 90, 20, 154}, {88, 181, 10, 165, 209, 97}, {43, 233, 229, 37, 125, 142}};

void SmalV6() {
  Bytes file = Repeat({0x3C, 0xA5, 0x71}, 100, 100);
  file[16] = 0, file[17] = 100;  // big-endian offset of the segment
  Frame f(file, Geometry{4, 6, 4, 6, 0, 0});
  smal_v6_load_raw(f.get());
  ExpectTable(f, kSmalPicture);
  EXPECT_EQ(f->white_level, 255u);
}

void SmalV9() {
  // One segment in the table, the same data; a zero hole mask decodes every row.
  Bytes file = Repeat({0x3C, 0xA5, 0x71}, 100, 100);
  SetBE32(file, 67, 92);
  file[71] = 1;
  file[78] = 0;
  SetBE32(file, 88, 0x7FFFFFF0);
  SetBE32(file, 92, 0);
  SetBE32(file, 96, 100);
  Frame f(file, Geometry{4, 6, 4, 6, 0, 0});
  smal_v9_load_raw(f.get());
  ExpectTable(f, kSmalPicture);
}

void SmalHoles() {
  // Sensor height 8: mask bit 4 marks row 4 (and 12, ...) as a hole.
  Frame f({}, Geometry{8, 12, 8, 12, 0, 0});
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 12; ++c) cfa_sample(f.get(), r, c) = uint16_t(r * 10 + c);
  smal_fill_holes(f.get(), 1 << 4);
  // Column 1: median of four of 30, 32, 50, 52 -> (164 - 30 - 52) / 2.
  EXPECT_EQ(f.At(4, 1), 41u);
  // Column 2: of 40, 44, 22, 62 -> (168 - 22 - 62) / 2.
  EXPECT_EQ(f.At(4, 2), 42u);
  EXPECT_EQ(f.At(4, 3), 43u);  // untouched
  EXPECT_EQ(f.At(3, 1), 31u);
}

}  // namespace

TEST(RawLoaders, CanonDngNikonPentaxFujiRoundTrips) {
  const Case cases[] = {
      {"canon_10bit", Canon10Bit},
      {"canon_600", Canon600},
      {"canon_600 ratio check", Canon600Ratio},
      {"ljpeg in slices", LjpegSlices},
      {"ljpeg curve, Kodak black", LjpegCurveKodak},
      {"ljpeg 3984 columns", Ljpeg3984},
      {"canon sRAW", CanonSraw},
      {"DNG lossless tiles", DngLosslessTiles},
      {"DNG lossless RGB", DngLosslessRgb},
      {"DNG uncompressed 10, 12 and 14-bit", DngUncompressed12},
      {"DNG uncompressed, second shot", DngUncompressedSecondShot},
      {"Pentax K10", PentaxK10},
      {"Nikon lossless 12", [] { NikonLossless(12); }},
      {"Nikon lossless 14", [] { NikonLossless(14); }},
      {"Nikon lossy, curve and split", NikonLossyCurveSplit},
      {"Nikon E900", NikonE900},
      {"Fuji", Fuji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(RawLoaders, PhaseOneBacksPackedPanasonicRoundTrips) {
  const Case cases[] = {
      {"Phase One keyed", PhaseOneKeyed},
      {"Phase One compressed", PhaseOneCompressed},
      {"Phase One corrections", PhaseOneCorrections},
      {"Phase One flat field", PhaseOneFlatField},
      {"Hasselblad", Hasselblad},
      {"Leaf HDR", LeafHdr},
      {"Sinar four-shot", Sinar4Shot},
      {"Imacon", Imacon},
      {"Rollei", Rollei},
      {"packed 12-bit", Packed12Bit},
      {"unpacked", Unpacked},
      {"Nokia", Nokia},
      {"Olympus E-300", OlympusE300},
      {"Olympus E-410", OlympusE410},
      {"Minolta RD175", MinoltaRd175},
      {"Casio QV-5700", CasioQv5700},
      {"Panasonic", Panasonic},
      {"thumbnail writers", Thumbnails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(RawLoaders, KodakSonySmalRoundTrips) {
  const Case cases[] = {
      {"Kodak DC120", KodakDc120},
      {"Kodak 8-bit", KodakEightBit},
      {"Kodak YRGB", KodakYrgb},
      {"Kodak 262", Kodak262},
      {"Kodak 65000", Kodak65000},
      {"Kodak YCbCr", KodakYcbcr},
      {"Kodak RGB", KodakRgb},
      {"Kodak thumbnail-format", KodakThumb},
      {"Sony keystream", SonyKeystreamVector},
      {"Sony SRF", SonySrf},
      {"Sony ARW", SonyArw},
      {"Sony ARW2", SonyArw2},
      {"QuickTake 100", QuickTake},
      {"Kodak RADC", KodakRadc},
      {"SMaL v6", SmalV6},
      {"SMaL v9", SmalV9},
      {"SMaL holes", SmalHoles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// Byte vectors worked out by hand, one or more per family of loaders.
TEST(RawLoaders, HandComputedByteVectors) {
  {
    // 0x3FF 0x000 0x155 0x2AA 0x001 0x200 0x0F0 0x30F, ten bits each, most
    // significant first: words FFC0 0556 AA00 6003 C30F, stored little-endian.
    Frame f({0xC0, 0xFF, 0x56, 0x05, 0x00, 0xAA, 0x03, 0x60, 0x0F, 0xC3}, Geometry{1, 8, 1, 8, 0, 0});
    canon_10bit_load_raw(f.get());
    const unsigned want[8] = {0x3FF, 0x000, 0x155, 0x2AA, 0x001, 0x200, 0x0F0, 0x30F};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(f.At(0, c), want[c]) << c;
  }
  const unsigned twelve[8] = {0xABC, 0xDEF, 0x123, 0x456, 0x789, 0x000, 0xFFF, 0x800};
  {
    // The same eight 12-bit samples as big-endian words and as little-endian ones.
    Frame be({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x90, 0x00, 0xFF, 0xF8, 0x00}, Geometry{1, 8, 1, 8, 0, 0});
    packed_12bit_load_raw(be.get());
    Frame le({0x12, 0xEF, 0xCD, 0xAB, 0x90, 0x78, 0x56, 0x34, 0x00, 0xF8, 0xFF, 0x00}, Geometry{1, 8, 1, 8, 0, 0});
    le->loader_flags = 1;
    packed_12bit_load_raw(le.get());
    Frame dng({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x90, 0x00, 0xFF, 0xF8, 0x00}, Geometry{1, 8, 1, 8, 0, 0});
    dng->bits_per_sample = 12, dng->samples_per_pixel = 1, dng->raw_image_count = 1;
    adobe_dng_load_raw_nc(dng.get());
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(be.At(0, c), twelve[c]) << c;
      EXPECT_EQ(le.At(0, c), twelve[c]) << c;
      EXPECT_EQ(dng.At(0, c), twelve[c]) << c;
    }
  }
  {
    // Nokia: 10 20 30 40 E4 -> 40 + 0, 80 + 1, 120 + 2, 160 + 3.
    Frame f({0x10, 0x20, 0x30, 0x40, 0xE4}, Geometry{1, 4, 1, 4, 0, 0});
    nokia_load_raw(f.get());
    EXPECT_EQ(f.At(0, 0), 64u + 0);
    EXPECT_EQ(f.At(0, 1), 128u + 1);
    EXPECT_EQ(f.At(0, 2), 192u + 2);
    EXPECT_EQ(f.At(0, 3), 256u + 3);
  }
  {
    // Panasonic: the first 8 bits read are block byte 15, the next 4 the
    // high nibble of byte 14; the second column reads byte 13 whole.
    Bytes block(0x4000, 0);
    block[15] = 0x12, block[14] = 0x30, block[13] = 0x45;
    Frame f(block, Geometry{1, 2, 1, 2, 0, 0});
    panasonic_load_raw(f.get());
    EXPECT_EQ(f.At(0, 0), 0x123u);
    EXPECT_EQ(f.At(0, 1), 0x45u);
  }
  {
    // ARW, one column of two rows: "10" length 2, "11" = 3; "11" length 1,
    // "0" = -1; padded with 1: 1011 1101.
    Frame f({0xBD}, Geometry{2, 1, 2, 1, 0, 0});
    sony_arw_load_raw(f.get());
    EXPECT_EQ(f.At(0, 0), 3u);
    EXPECT_EQ(f.At(1, 0), 2u);
  }
}

// The lossless DNG loader's one-run reading (tiles behind a table of
// offsets at the data offset): a tile whose frame gives samples wider than
// the file's bits per sample is not this file's tile. It is a data error and
// left unread; the other tiles are exact. Narrower frames are read.
TEST(RawLoaders, DngOneRunLeavesATileWiderThanTheFileUnread) {
  struct Case {
    int file_bits, tile1_precision, tile1_point_transform;
    bool refused;
  } cases[] = {{12, 12, 0, false}, {12, 14, 0, true}, {12, 16, 0, true}, {14, 12, 0, false},
               {12, 14, 2, true}, {14, 14, 2, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.file_bits << "-bit file, tile 1 of " << k.tile1_precision
                                    << " bits with point transform " << k.tile1_point_transform);
    // Four tiles of 2 rows x 4 columns, 12-bit frames of two components
    // (tile 1's values the pattern shifted right by its point transform).
    Geometry g{4, 8, 4, 8, 0, 0};
    Bytes file(16, 0);
    for (int t = 0; t < 4; ++t) {
      const int tr = t / 2 * 2, tc = t % 2 * 4;
      const int pt = t == 1 ? k.tile1_point_transform : 0;
      std::vector<uint16_t> values;
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) values.push_back(uint16_t(Pattern(tr + r, tc + c, 12) >> pt));
      LjpegParams p;
      p.width = 2, p.height = 2, p.components = 2;
      p.precision = t == 1 ? k.tile1_precision : 12;
      p.point_transform = pt;
      Bytes frame = EncodeLjpeg(p, values);
      SetLE32(file, 4 * size_t(t), uint32_t(file.size()));
      file.insert(file.end(), frame.begin(), frame.end());
    }
    Frame f(file, g);
    f->byte_order = 0x4949;
    f->dng_version_code = 0x01010000;
    f->bits_per_sample = k.file_bits;
    f->tile_width = 4, f->tile_height = 2, f->raw_image_count = 1;
    dng_lossless_load_raw(f.get());
    EXPECT_EQ(f->data_error_reported, k.refused ? 1 : 0);
    const auto in_tile1 = [](int r, int c) { return r < 2 && c >= 4; };
    ExpectCfa(f, [&](int r, int c) {
      if (!in_tile1(r, c)) return Pattern(r, c, 12);
      return k.refused ? 0u : Pattern(r, c, 12) >> k.tile1_point_transform << k.tile1_point_transform;
    });
  }
}

// Paths of the loaders that the round trips above do not take.
TEST(RawLoaders, FieldsCurvesAndCorrections) {
  {
    // Packed 12-bit in two fields: rows 0 and 2 first, rows 1 and 3 from
    // half the file length on.
    std::vector<std::vector<unsigned>> field1(2), field2(2);
    for (int c = 0; c < 8; ++c) {
      field1[0].push_back(Pattern(0, c, 12)), field1[1].push_back(Pattern(2, c, 12));
      field2[0].push_back(Pattern(1, c, 12)), field2[1].push_back(Pattern(3, c, 12));
    }
    Bytes first = Packed12(field1, false, 0, 0), second = Packed12(field2, false, 0, 0);
    first.resize(64, 0), second.resize(64, 0);
    first.insert(first.end(), second.begin(), second.end());
    Frame f(first, Geometry{4, 8, 4, 8, 0, 0});
    f->loader_flags = 2 | 4;
    packed_12bit_load_raw(f.get());
    ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 12); });
  }
  {
    // Nikon's second tree drops low bits: symbol 0x39 is length 9 with 3
    // bits not stored; six stored bits 111111 give ((63 x 2 + 1) << 3) >> 1 = 508.
    Bytes file = {0x44, 0x20};
    for (int i = 0; i < 4; ++i) PutBE16(file, 2048);
    PutBE16(file, 2), PutBE16(file, 0), PutBE16(file, 4096);  // an identity curve
    file.resize(564, 0);
    file[563] = 1;  // split at row 1
    HuffCodes t0(std::vector<uint8_t>(nikon_tree_sources[0], nikon_tree_sources[0] + 32));
    HuffCodes t1(std::vector<uint8_t>(nikon_tree_sources[1], nikon_tree_sources[1] + 32));
    BitWriter bw(false);
    for (int c = 0; c < 2; ++c) bw.Put(t0.code.at(0).first, t0.code.at(0).second);
    bw.Put(t1.code.at(0x39).first, t1.code.at(0x39).second);
    bw.Put(0x3F, 6);
    bw.Put(t1.code.at(0).first, t1.code.at(0).second);
    bw.PadWithOnes();
    const uint32_t data = uint32_t(file.size());
    file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    Frame f(file, Geometry{2, 2, 2, 2, 0, 0});
    f->byte_order = 0x4D4D;
    f->bits_per_sample = 12;
    f->raw_data_offset = data;
    nikon_compressed_load_raw(f.get());
    EXPECT_EQ(f.At(0, 0), 2048u);
    EXPECT_EQ(f.At(0, 1), 2048u);
    EXPECT_EQ(f.At(1, 0), 2556u);
    EXPECT_EQ(f.At(1, 1), 2048u);
  }
  {
    // Phase One: a bad column rebuilt from its neighbours (a flat field
    // stays flat inside), then a polynomial curve i + 5 from the split column on.
    Geometry g{8, 8, 8, 8, 0, 0};
    Bytes file;
    PutLE16(file, 0), PutLE16(file, 0);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; c += 2) {
        unsigned a = c == 2 ? 7000 : 1000, b = 1000;
        PutLE16(file, (a & 0x5555) | (b & ~0x5555u)), PutLE16(file, (b & 0x5555) | (a & ~0x5555u));
      }
    Bytes defects;
    PutLE16(defects, 2), PutLE16(defects, 0), PutLE16(defects, 131), PutLE16(defects, 0);
    Bytes poly(4, 0);
    for (float p : {0.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) PutFloatLE(poly, p);
    Bytes meta = PhaseOneMeta({{0x400, defects}, {0x419, poly}});
    const uint32_t meta_offset = uint32_t(file.size());
    file.insert(file.end(), meta.begin(), meta.end());
    Frame f(file, g);
    f->byte_order = 0x4949;
    f->phase_one_params.format = 1;
    f->phase_one_params.split_column = 4;
    f->raw_data_offset = 4;
    f->meta_data_offset = meta_offset;
    f->meta_data_length = uint32_t(meta.size());
    phase_one_load_raw(f.get());
    for (int r = 2; r < 6; ++r) EXPECT_EQ(f.At(r, 2), 1000u) << r;
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(f.At(r, 3), 1000u);
      EXPECT_EQ(f.At(r, 4), 1005u);
      EXPECT_EQ(f.At(r, 7), 1005u);
    }
  }
  {
    // DNG placement on a 45-degree sensor: stored (r, c) goes to
    // (r + width - 1 - c / 2, r + (c + 1) / 2).
    Bytes file;
    for (int i = 0; i < 8; ++i) PutBE16(file, 100 + i);
    Frame f(file, Geometry{2, 4, 4, 4, 0, 0});
    f->byte_order = 0x4D4D;
    f->bits_per_sample = 16, f->samples_per_pixel = 1, f->raw_image_count = 1;
    f->fuji_diagonal_width = 2;
    adobe_dng_load_raw_nc(f.get());
    EXPECT_EQ(f.At(1, 0), 100u);  // (0, 0)
    EXPECT_EQ(f.At(0, 2), 103u);  // (0, 3): row 0 + 1 - 1, column 0 + 2
    EXPECT_EQ(f.At(2, 1), 104u);  // (1, 0)
  }
}

TEST(RawLoaders, Canon600AutoWhiteBalanceAndPhaseOneColumnGains) {
  {
    // A flat field of 1000: every ratio is 0, which the check moves to -18
    // (target -38, miss clamped to -20), so the second entry of each pair
    // becomes 1000 x 1006 >> 10 = 982. Two groups (row 14, columns 10 and 12).
    Frame f({}, Geometry{32, 14, 32, 14, 0, 0}, 0xE1E4E1E4);
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 14; ++c) cfa_sample(f.get(), r, c) = 1000;
    canon_600_auto_wb(f.get());
    EXPECT_FLOAT_EQ(f->pre_multipliers[0], 1.0f / 4000);
    EXPECT_FLOAT_EQ(f->pre_multipliers[1], 1.0f / 3928);
    EXPECT_FLOAT_EQ(f->pre_multipliers[2], 1.0f / 4000);
    EXPECT_FLOAT_EQ(f->pre_multipliers[3], 1.0f / 4000);
  }
  {
    // Column gains (0x412): one band with one knot of gain 3.0: every
    // sample s becomes (3 x row + s / 2) x 2.
    Geometry g{4, 4, 4, 4, 0, 0};
    Bytes file;
    PutLE16(file, 0), PutLE16(file, 0);
    for (int i = 0; i < 16; ++i) PutLE16(file, 2000);  // format 1 leaves equal pairs alone
    Bytes gains;
    for (uint32_t h : {0u, 1u, 0u, 1u, 0u, 0u, 0u, 0u, 0u}) PutLE32(gains, h);
    PutLE16(gains, 77);  // matches tag_21a
    PutFloatLE(gains, 3.0f);
    PutLE16(gains, 30000);  // the knot
    Bytes meta = PhaseOneMeta({{0x412, gains}});
    const uint32_t meta_offset = uint32_t(file.size());
    file.insert(file.end(), meta.begin(), meta.end());
    Frame f(file, g);
    f->byte_order = 0x4949;
    f->phase_one_params.format = 1;
    f->phase_one_params.tag_21a = 77;
    f->raw_data_offset = 4;
    f->meta_data_offset = meta_offset;
    f->meta_data_length = uint32_t(meta.size());
    phase_one_load_raw(f.get());
    ExpectCfa(f, [](int r, int) { return 2000u + 6u * r; });
  }
}

// Packed 12-bit with flag 8: every ten samples end a 128-bit group whose last
// byte is padding. A non-zero pad is a data error; the samples still come
// through.
TEST(RawLoaders, Packed12BitGroupPaddingIsChecked) {
  for (uint8_t pad : {0x00, 0x01, 0x80}) {
    SCOPED_TRACE(int(pad));
    Geometry g{3, 10, 3, 10, 0, 0};
    std::vector<std::vector<unsigned>> rows(3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 10; ++c) rows[r].push_back(Pattern(r, c, 12));
    Bytes file = Packed12(rows, false, 0, 10);
    file[16 + 15] = pad;  // the second row's padding byte (big-endian words)
    Frame f(file, g);
    f->loader_flags = 8;
    packed_12bit_load_raw(f.get());
    ExpectCfa(f, [](int r, int c) { return Pattern(r, c, 12); });
    EXPECT_EQ(f->data_error_reported, pad != 0);
  }
}
