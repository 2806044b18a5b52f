// The camera files of the output comparison's corpus, written with the
// tests' own DNG writer into the folder given:
//
//   pw_compare_corpus FOLDER
//
// Many storage layouts (strips, tiles, pieces out of order, packed and
// 16-bit samples, lossless streams of several shapes), every orientation,
// colour patterns of several repeat sizes, linearization tables, private
// data pointers of every integer type, point transforms, and files the
// decoder must refuse. Deterministic: the same files every run.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/imagelib/raw_dng_writer.h"

namespace {

std::string g_folder;
int g_count = 0;

void Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(g_folder + "/" + name + ".dng", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ++g_count;
}

void Dng(const std::string& name, const dngtest::DngSpec& spec) { Save(name, dngtest::WriteDng(spec)); }

// A 32-bit value in the file's byte order (little-endian here).
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The first directory's sensor tags every hand-made DNG here shares: a
// w x h Bayer picture of 16-bit samples in the given compression, its
// 2 x 2 pattern, DNG version and white level (orientation when asked).
void BayerSensorTags(rawtest::TiffIfd& ifd, int w, int h, int compression, bool orientation) {
  ifd.Long(254, {0});
  ifd.Image(w, h, 16, compression, 32803, 1);
  ifd.Ascii(271, "Pixelwharf");
  ifd.Ascii(272, "Bayer Test");
  if (orientation) ifd.Short(274, {1});
  ifd.Short(33421, {2, 2});
  ifd.Bytes(33422, 1, {0, 1, 1, 2});
  ifd.Bytes(50706, 1, {1, 1, 0, 0});
  ifd.Long(50717, {4095});
}

// A Bayer DNG of 64 x 48 16-bit samples whose first directory holds extra
// tags, and after the data a one-entry directory (white balance
// multipliers, tag 29443) that the private-data pointer 50740 leads to,
// stored as LONG, BYTE or UNDEFINED.
std::vector<uint8_t> PrivateDataDng(uint16_t type, bool colourTags) {
  const int w = 64, h = 48;
  std::vector<uint8_t> data;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int colour = (r % 2) * 2 + (c % 2) == 0 ? 0 : (r % 2 && c % 2) ? 2 : 1;
      const int v = dngtest::SceneValue(r, c, colour, h, w);
      data.push_back(uint8_t(v));
      data.push_back(uint8_t(v >> 8));
    }
  const uint32_t placeholder = 0xDEADBEEF;
  rawtest::TiffWriter writer(true);
  rawtest::TiffIfd& ifd = writer.NewIfd(true);
  BayerSensorTags(ifd, w, h, 1, true);
  if (colourTags)
    ifd.SRational(50721, {{32406, 10000}, {-15372, 10000}, {-4986, 10000}, {-9689, 10000}, {18758, 10000},
                          {415, 10000}, {557, 10000}, {-2040, 10000}, {10570, 10000}});
  if (type == 4)
    ifd.Long(50740, {placeholder});
  else
    ifd.Bytes(50740, type, Le32(placeholder));
  ifd.Strip(data);
  std::vector<uint8_t> file = writer.Bytes();
  if (file.size() % 2) file.push_back(0);
  const uint32_t at = uint32_t(file.size());
  // The directory: one SHORT entry of four values stored right after it.
  const auto put16 = [&](uint32_t v) { file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8)); };
  const auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(1);
  put16(29443), put16(3), put32(4), put32(at + 2 + 12 + 4);
  put32(0);
  for (uint32_t v : {1400u, 1024u, 1024u, 2100u}) put16(v);
  const std::vector<uint8_t> mark = Le32(placeholder);
  for (size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::equal(mark.begin(), mark.end(), file.begin() + long(i))) {
      const std::vector<uint8_t> real = Le32(at);
      std::copy(real.begin(), real.end(), file.begin() + long(i));
      break;
    }
  return file;
}

// A lossless DNG of one strip whose stream has a point transform: samples
// stored shifted right by `pt`, the frame's precision unchanged.
std::vector<uint8_t> PointTransformDng(int pt) {
  const int w = 64, h = 48;
  std::vector<uint16_t> samples;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int colour = (r % 2) * 2 + (c % 2) == 0 ? 0 : (r % 2 && c % 2) ? 2 : 1;
      samples.push_back(uint16_t(dngtest::SceneValue(r, c, colour, h, w) >> pt));
    }
  rawtest::LjpegParams p;
  p.width = w / 2;
  p.height = h;
  p.components = 2;
  p.precision = 12;
  p.point_transform = pt;
  rawtest::TiffWriter writer(true);
  rawtest::TiffIfd& ifd = writer.NewIfd(true);
  BayerSensorTags(ifd, w, h, 7, true);
  ifd.Strip(rawtest::EncodeLjpeg(p, samples));
  return writer.Bytes();
}

// A DNG whose linearization table is shorter than its codes reach: codes
// past the table's end.
std::vector<uint8_t> ShortTableDng(int entries) {
  dngtest::DngSpec s;
  s.linear_entries = 4096;
  std::vector<uint8_t> file = dngtest::WriteDng(s);
  // Rewrite the table entry's count in place: the first `entries` values
  // stay, the codes above them reach past the table.
  for (size_t i = 8; i + 12 <= file.size(); i += 2) {
    if (file[i] == uint8_t(50712 & 0xFF) && file[i + 1] == uint8_t(50712 >> 8) && file[i + 2] == 3 &&
        file[i + 3] == 0 && file[i + 4] == 0x00 && file[i + 5] == 0x10 && file[i + 6] == 0 && file[i + 7] == 0) {
      file[i + 4] = uint8_t(entries);
      file[i + 5] = uint8_t(entries >> 8);
      break;
    }
  }
  return file;
}

// A DNG whose sensor directory names no strips and no tiles.
std::vector<uint8_t> NoOffsetsDng() {
  rawtest::TiffWriter writer(true);
  rawtest::TiffIfd& ifd = writer.NewIfd(true);
  BayerSensorTags(ifd, 64, 48, 1, false);
  std::vector<uint8_t> file = writer.Bytes();
  file.resize(file.size() + 64 * 48 * 2, 0x40);
  return file;
}

void Layouts() {
  using dngtest::DngSpec;
  for (bool lossless : {false, true}) {
    const std::string kind = lossless ? "ljpeg" : "plain";
    DngSpec s;
    s.lossless = lossless;
    Dng(kind + "_onestrip", s);
    for (int rows : {1, 8, 16, 20}) {
      s = DngSpec();
      s.lossless = lossless;
      s.strip_rows = rows;
      Dng(kind + "_strips" + std::to_string(rows), s);
    }
    for (auto [tw, th] : {std::pair{16, 16}, {32, 16}, {48, 32}, {64, 48}}) {
      s = DngSpec();
      s.lossless = lossless;
      s.tile_width = tw, s.tile_height = th;
      Dng(kind + "_tiles" + std::to_string(tw) + "x" + std::to_string(th), s);
    }
    s = DngSpec();
    s.lossless = lossless;
    s.strip_rows = 16;
    s.piece_order = {2, 0, 1};
    Dng(kind + "_strips_reordered", s);
    s = DngSpec();
    s.lossless = lossless;
    s.tile_width = 32, s.tile_height = 16;
    s.piece_order = {5, 4, 3, 2, 1, 0};
    Dng(kind + "_tiles_reordered", s);
    for (int o = 1; o <= 8; ++o) {
      s = DngSpec();
      s.lossless = lossless;
      s.orientation = o;
      Dng(kind + "_orientation" + std::to_string(o), s);
    }
    s = DngSpec();
    s.lossless = lossless;
    s.monochrome = true;
    Dng(kind + "_mono", s);
    s = DngSpec();
    s.lossless = lossless;
    s.preview = true;
    Dng(kind + "_preview_first", s);
    s = DngSpec();
    s.lossless = lossless;
    s.active_left = 1;
    Dng(kind + "_active_area", s);
    s = DngSpec();
    s.lossless = lossless;
    s.colour_tags = false;
    Dng(kind + "_no_colour_tags", s);
    s = DngSpec();
    s.lossless = lossless;
    s.gains[0] = 0.5f, s.gains[2] = 0.7f;
    s.white_corner = true;
    Dng(kind + "_gains", s);
    for (int entries : {4096, 8192, 16384}) {
      s = DngSpec();
      s.lossless = lossless;
      s.linear_entries = entries;
      Dng(kind + "_linear" + std::to_string(entries), s);
    }
    s = DngSpec();
    s.lossless = lossless;
    s.black = 64;
    s.white = 4000;
    Dng(kind + "_black_level", s);
    // Colour patterns by their repeat size; five and six colours are refused.
    const std::vector<std::tuple<std::string, int, int, std::vector<uint8_t>>> patterns = {
        {"grbg", 2, 2, {1, 0, 2, 1}},
        {"bggr", 2, 2, {2, 1, 1, 0}},
        {"rows2x4", 2, 4, {0, 1, 0, 1, 1, 2, 1, 2}},
        {"rows4x2", 4, 2, {0, 1, 1, 2, 0, 1, 1, 2}},
        {"shift4x4", 4, 4, {0, 1, 0, 1, 1, 2, 1, 2, 1, 0, 1, 0, 2, 1, 2, 1}},
        {"cygm", 2, 2, {0, 1, 3, 2}},
        {"five", 1, 5, {0, 1, 2, 3, 4}},
        {"six", 2, 3, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& [name, rows, cols, cfa] : patterns) {
      s = DngSpec();
      s.lossless = lossless;
      s.cfa = cfa, s.cfa_rows = rows, s.cfa_cols = cols;
      Dng(kind + "_cfa_" + name, s);
    }
  }
  // Lossless stream shapes.
  for (auto [components, rows] : {std::pair{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}}) {
    dngtest::DngSpec s;
    s.lossless = true;
    s.tile_width = 32, s.tile_height = 16;
    s.ljpeg_components = components, s.ljpeg_rows_per_line = rows;
    Dng("ljpeg_shape_c" + std::to_string(components) + "_r" + std::to_string(rows), s);
  }
  {
    dngtest::DngSpec s;
    s.lossless = true;
    s.swap_tables = true;
    Dng("ljpeg_swapped_tables", s);
    s.swap_tables = false;
    s.ljpeg_short_lines = 3;
    Dng("ljpeg_short_lines", s);
  }
  for (int bits : {10, 12, 14}) {
    dngtest::DngSpec s;
    s.packed_bits = bits;
    Dng("packed" + std::to_string(bits), s);
    s.strip_rows = 12;
    Dng("packed" + std::to_string(bits) + "_strips", s);
  }
  {
    dngtest::DngSpec s;
    s.width = 320, s.height = 240;
    Dng("plain_320x240", s);
    s.lossless = true;
    Dng("ljpeg_320x240", s);
    s.tile_width = 128, s.tile_height = 128;
    Dng("ljpeg_320x240_tiles", s);
  }
  // Files the decoder refuses by name.
  {
    dngtest::DngSpec s;
    s.compression_tag = 99;
    Dng("refused_compression99", s);
    s = dngtest::DngSpec();
    s.bits_tag = 40;
    Dng("refused_bits40", s);
    s = dngtest::DngSpec();
    s.active_area = {0, 0, 100, 100};
    Dng("refused_active_area_outside", s);
    s = dngtest::DngSpec();
    s.white_tag = false;
    Dng("no_white_level", s);
  }
  for (uint16_t type : {uint16_t(4), uint16_t(1), uint16_t(7)}) {
    Save("private_data_type" + std::to_string(type), PrivateDataDng(type, false));
    Save("private_data_type" + std::to_string(type) + "_colour", PrivateDataDng(type, true));
  }
  Save("refused_no_offsets", NoOffsetsDng());
  for (int pt : {1, 2, 4}) Save("ljpeg_point_transform" + std::to_string(pt), PointTransformDng(pt));
  for (int entries : {256, 1000, 3000}) Save("linear_short_table" + std::to_string(entries), ShortTableDng(entries));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_folder = argv[1];
  Layouts();
  std::printf("%d camera files\n", g_count);
  return 0;
}
