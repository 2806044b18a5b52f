// How much a camera file must hold before its picture is allocated: a file
// cut in transfer shows what it holds, marked damaged; a header of a few
// hundred bytes claiming a picture of nearly 90 million pixels is refused by
// whatever loader it reaches, before that picture costs anything.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/PxImage.h"
#include "imagelib/PxImageRAW.h"
#include "platform/text.h"
#include "rawdecode/raw_identify.h"
#include "rawdecode/raw_stream.h"
#include "tests/imagelib/TestSupport.h"
#include "tests/imagelib/raw_dng_writer.h"
#include "tests/imagelib/raw_scratch.h"
#include "tests/rawdecode/raw_loader_harness.h"
#include "tests/rawdecode/raw_tiff_writer.h"

using dngtest::DngSpec;
using dngtest::WriteDng;
using rawfiles::Scratch;

namespace {

// The process's resident memory now, in KiB (VmRSS): a forked child starts
// with it, so its resident peak less this is what its work made resident.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Rows of the decoded picture that are not wholly black.
int RowsWithData(const PxImage& img) {
  int rows = 0;
  for (uint32_t y = 0; y < img.Height(); ++y) {
    const uint8_t* p = img.RowAt(y);
    bool any = false;
    for (uint32_t x = 0; x < img.Width() * 3 && !any; ++x) any = p[x] != 0;
    rows += any;
  }
  return rows;
}

}  // namespace

// A 640 x 480 uncompressed DNG cut to 99, 90, 75, 50 and 10 % of its size
// loads with the rows it holds, marked damaged; only a file with less than
// a byte for every 16 pixels (19200 bytes here) is refused.
TEST(RawDataBound, ACameraFileCutInTransferShowsWhatItHolds) {
  DngSpec spec;
  spec.width = 640;
  spec.height = 480;
  dngtest::DngPieces where;
  const std::vector<uint8_t> whole = WriteDng(spec, &where);
  ASSERT_EQ(where.offsets.size(), 1u);
  const size_t data_at = where.offsets[0], row_bytes = 640 * 2;
  ASSERT_LT(data_at, 640u * 480 / 16);
  Scratch scratch;
  struct Cut {
    size_t size;
    bool shown;
  } cuts[] = {
      {whole.size() * 99 / 100, true}, {whole.size() * 90 / 100, true}, {whole.size() * 75 / 100, true},
      {whole.size() * 50 / 100, true}, {whole.size() * 10 / 100, true},
      {data_at + 640 * 480 / 16 + 2 * row_bytes, true},
      {640 * 480 / 16 - 1, false},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.size);
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut.size));
    PxImage img;
    const bool loaded = img.LoadFile(pw::NarrowToWide(scratch.Write("cut.dng", bytes)), kFormatRaw);
    EXPECT_STREQ(img.LastError(), "PxImageRAW: Unexpected end of file");
    ASSERT_EQ(loaded, cut.shown);
    if (!loaded) continue;
    EXPECT_TRUE(img.IsDamaged());
    ASSERT_EQ(img.Width(), 640u);
    // The rows the file holds whole carry the scene; those past the cut are
    // black (the last row held may be demosaiced from the black below it).
    const int held = int((cut.size - data_at) / row_bytes);
    EXPECT_NEAR(RowsWithData(img), held, 2);
  }
}

namespace {

// Sets the value of directory entry `tag` of the first directory of a
// little-endian TIFF.
void SetEntry(std::vector<uint8_t>& b, uint16_t tag, uint32_t value) {
  const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  const unsigned count = b[ifd] | b[ifd + 1] << 8;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* e = &b[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) != tag) continue;
    const bool is_short = (e[2] | e[3] << 8) == 3;
    for (int k = 0; k < (is_short ? 2 : 4); ++k) e[8 + k] = uint8_t(value >> (8 * k));
    return;
  }
  ADD_FAILURE() << "no entry " << tag;
}

struct Claim {
  const char* make;
  uint32_t compression, bits, photometric, samples;
  const char* loader;         // what identification chooses for it
  uint32_t stated_bytes = 0;  // StripByteCounts as stated (0: the strip's own)
};

constexpr uint32_t kClaimWidth = 10000, kClaimHeight = 8900;

// A TIFF of about 400 bytes: make, the claimed picture, and one strip of 64
// bytes that start like a lossless JPEG (so the JPEG loaders have a start
// to read).
std::vector<uint8_t> ClaimFile(const Claim& c) {
  rawtest::TiffWriter writer(true);
  rawtest::TiffIfd& ifd = writer.NewIfd(true);
  ifd.Ascii(271, c.make).Ascii(272, "Claim");
  ifd.Image(kClaimWidth, kClaimHeight, c.bits, c.compression, c.photometric, c.samples);
  std::vector<uint8_t> data(64, 0x5A);
  data[0] = 0xFF, data[1] = 0xD8;
  ifd.Strip(data);
  std::vector<uint8_t> bytes = writer.Bytes();
  if (c.stated_bytes) SetEntry(bytes, 279, c.stated_bytes);
  return bytes;
}

// The loader identification chooses for `bytes`, by name ("" when it
// refuses the file).
std::string ChosenLoader(const std::vector<uint8_t>& bytes) {
  auto ctx = raw_context_create();
  raw_memory_stream stream{bytes.data(), bytes.size(), 0, false};
  raw_set_stream(ctx.get(), &raw_memory_ops, &stream);
  probe_raw_file(ctx.get());
  if (!ctx->raw_image_count) return "refused: " + ctx->refusal_text;
  for (const rawtest::NamedLoader& l : rawtest::AllLoaders())
    if (l.load == ctx->raw_loader) return l.name;
  return "?";
}

}  // namespace

// Every loader a tiny TIFF header can reach, by its compression or by its
// make's own rule, is held to the file's size before the picture is
// allocated: each is refused as a file too short for its picture, measured
// in a child whose peak of mapped and resident memory must stay far below
// the 712 MB pixel buffer and the 267 MB picture the claim would need.
TEST(RawDataBound, EveryLoaderATinyHeaderReachesIsBoundedBeforeItAllocates) {
  const uint32_t area_bytes_12 = kClaimWidth * kClaimHeight / 2 * 3;
  const Claim claims[] = {
      {"Pixelwharf", 1, 8, 32803, 1, "eight_bit"},
      {"Pixelwharf", 1, 12, 32803, 1, "packed_12bit"},
      {"Pixelwharf", 1, 16, 32803, 1, "unpacked"},
      {"Pixelwharf", 1, 10, 32803, 1, "olympus_e300", kClaimWidth * kClaimHeight / 5 * 8},
      {"Pixelwharf", 6, 12, 32803, 1, "ljpeg"},
      {"Pixelwharf", 7, 12, 32803, 1, "ljpeg"},
      {"Pixelwharf", 99, 12, 32803, 1, "ljpeg"},
      {"Hasselblad", 6, 12, 32803, 1, "hasselblad"},
      {"Hasselblad", 7, 12, 32803, 1, "hasselblad"},
      {"Hasselblad", 99, 12, 32803, 1, "hasselblad"},
      {"Pixelwharf", 262, 8, 32803, 1, "kodak_262"},
      {"Pixelwharf", 32767, 12, 32803, 1, "sony_arw"},
      {"SONY", 32767, 12, 32803, 1, "sony_arw"},
      {"Pixelwharf", 32767, 12, 32803, 1, "sony_arw2", area_bytes_12},
      {"Pixelwharf", 32769, 12, 32803, 1, "packed_12bit"},
      {"Pixelwharf", 32773, 12, 32803, 1, "packed_12bit"},
      {"NIKON", 34713, 12, 32803, 1, "nikon_compressed"},
      {"Pixelwharf", 34713, 12, 32803, 1, "nikon_compressed"},
      {"Kodak", 65000, 8, 32803, 1, "kodak_65000"},
      {"Kodak", 65000, 8, 2, 1, "kodak_rgb"},
      {"Kodak", 65000, 8, 6, 1, "kodak_ycbcr"},
      {"Leaf", 1, 16, 32803, 2, "leaf_hdr"},
      {"Sinar", 1, 16, 32803, 1, "unpacked"},
      {"Panasonic", 1, 12, 32803, 1, "packed_12bit"},
  };
  Scratch scratch;
  for (const Claim& c : claims) {
    SCOPED_TRACE(std::string(c.make) + ", compression " + std::to_string(c.compression) + ", " + c.loader);
    const std::vector<uint8_t> bytes = ClaimFile(c);
    ASSERT_LT(bytes.size(), 512u);
    ASSERT_EQ(ChosenLoader(bytes), c.loader);
    const std::string path = scratch.Write("claim.raw", bytes);
    // The RAW driver itself: what the TIFF reader makes of such a file is
    // not the decoder's cost.
    const long resident_before = ResidentKiB();
    const pxtest::ChildPeak child = pxtest::PeakGrowthInChild([&] {
      const rlimit cpu{60, 60};  // a regression fails the test, not the machine
      setrlimit(RLIMIT_CPU, &cpu);
      PxIOFile file;
      if (!file.Open(path.c_str(), "rb")) return std::string("cannot open");
      PxImageRAW img;
      if (img.Decode(&file)) return std::string(img.IsDamaged() ? "damaged" : "success");
      return std::string(img.LastError());
    });
    ASSERT_GE(child.grownKiB, 0) << "the child was stopped";
    EXPECT_EQ(child.text, "PxImageRAW: Unexpected end of file");
    EXPECT_LT(child.grownKiB, 64 * 1024) << "address space";
    EXPECT_LT(child.residentKiB - resident_before, 64 * 1024) << "resident memory";
  }
}
