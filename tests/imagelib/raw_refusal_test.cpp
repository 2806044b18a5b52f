// What the RAW format refuses, and what the user is told: the decoder's own
// reason reaches PxImage::LastError whether the file is loaded as RAW, by
// trying every format or as a TIFF (which hands camera data on).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "imagelib/PxImage.h"
#include "platform/text.h"
#include "tests/imagelib/TestSupport.h"
#include "tests/imagelib/raw_dng_writer.h"
#include "tests/imagelib/raw_scratch.h"

using dngtest::DngSpec;
using dngtest::WriteDng;
using rawfiles::Scratch;

TEST(RawRefusal, TheDecodersReasonReachesTheUser) {
  struct Case {
    const char* name;
    std::function<void(DngSpec&)> make;
    const char* text;
  } cases[] = {
      {"compression 8", [](DngSpec& s) { s.compression_tag = 8; }, "PxImageRAW: DNG compression 8 is not supported"},
      {"black at white", [](DngSpec& s) { s.black = 4095; }, "PxImageRAW: black level not below white level"},
      {"active area past the sensor", [](DngSpec& s) { s.active_area = {0, 0, 48, 70}; },
       "PxImageRAW: visible area outside the sensor"},
      // Bounds past 16 bits are outside any sensor, not cut to 16 bits.
      {"active area top 65536", [](DngSpec& s) { s.active_area = {65536, 0, 48, 64}; },
       "PxImageRAW: visible area outside the sensor"},
      {"active area 65536 rows down", [](DngSpec& s) { s.active_area = {65536, 0, 65536 + 48, 64}; },
       "PxImageRAW: visible area outside the sensor"},
      {"active area left 65536", [](DngSpec& s) { s.active_area = {0, 65536, 48, 65536 + 64}; },
       "PxImageRAW: visible area outside the sensor"},
      // (Stored as lossless JPEG, bits 0 make the strip's JPEG header speak
      // for the directory, as for old JPEG-in-TIFF files: compression 6.)
      {"bit depth 0", [](DngSpec& s) { s.bits_tag = 0, s.lossless = false; }, "PxImageRAW: sample size outside 1..16 bits"},
      {"21 rows", [](DngSpec& s) { s.height = 21; }, "PxImageRAW: picture smaller than 22 x 22"},
      {"21 columns", [](DngSpec& s) { s.width = 21; }, "PxImageRAW: picture smaller than 22 x 22"},
      {"a 6x6 pattern",
       [](DngSpec& s) {
         s.cfa_rows = s.cfa_cols = 6;
         s.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                  1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
       },
       "PxImageRAW: CFA pattern 6x6 is not supported"},
      {"a 2x4 pattern that repeats every 4 columns",
       [](DngSpec& s) {
         s.cfa_rows = 2, s.cfa_cols = 4;
         s.cfa = {0, 1, 2, 1, 2, 1, 0, 1};
       },
       "PxImageRAW: CFA pattern 2x4 is not supported"},
      {"a 3x2 pattern",
       [](DngSpec& s) {
         s.cfa_rows = 3, s.cfa_cols = 2;
         s.cfa = {0, 1, 1, 2, 2, 0};
       },
       "PxImageRAW: CFA pattern 3x2 is not supported"},
      {"a pattern of 5 colours",
       [](DngSpec& s) {
         s.cfa_rows = 2, s.cfa_cols = 4;
         s.cfa = {0, 1, 2, 3, 4, 1, 2, 1};
       },
       "PxImageRAW: CFA pattern of 5 colours is not supported"},
      // Patterns the pixels cannot hold, or that contradict themselves or
      // their directory.
      {"five plane colours in a 2x4 pattern",
       [](DngSpec& s) {
         s.cfa_rows = 2, s.cfa_cols = 4;
         s.cfa = {0, 1, 2, 3, 4, 1, 2, 1};
         s.plane_colours = {0, 1, 2, 3, 4};
       },
       "PxImageRAW: CFA pattern of 5 colours is not supported"},
      {"six plane colours in a 4x2 pattern",
       [](DngSpec& s) {
         s.cfa_rows = 4, s.cfa_cols = 2;
         s.cfa = {0, 1, 2, 3, 4, 5, 1, 2};
         s.plane_colours = {0, 1, 2, 3, 4, 5};
       },
       "PxImageRAW: CFA pattern of 6 colours is not supported"},
      {"a pattern of five colours, three plane colours",
       [](DngSpec& s) {
         s.cfa_rows = 2, s.cfa_cols = 4;
         s.cfa = {0, 1, 2, 3, 4, 1, 2, 1};
         s.plane_colours = {0, 1, 2};
       },
       "PxImageRAW: CFA pattern of 5 colours is not supported"},
      {"six plane colours for a pattern of three",
       [](DngSpec& s) { s.plane_colours = {0, 1, 2, 3, 4, 5}; },
       "PxImageRAW: CFA pattern of 6 colours is not supported"},
      {"no CFAPattern", [](DngSpec& s) { s.cfa_tag = false; }, "PxImageRAW: CFA pattern missing"},
      // (the sensor data behind a preview is read before the DNG version)
      {"no CFAPattern behind a preview",
       [](DngSpec& s) {
         s.cfa_tag = false;
         s.preview = true;
       },
       "PxImageRAW: CFA pattern missing"},
      {"a CFAPattern of count 0", [](DngSpec& s) { s.cfa_tag_empty = true; }, "PxImageRAW: CFA pattern empty"},
      {"a pattern holding 0xFF", [](DngSpec& s) { s.cfa_written = {0, 1, 0xFF, 2}; },
       "PxImageRAW: CFA pattern colour 255 is not a plane colour"},
      {"a pattern holding 0xFF behind a preview",
       [](DngSpec& s) {
         s.cfa_written = {0, 1, 0xFF, 2};
         s.preview = true;
       },
       "PxImageRAW: CFA pattern colour 255 is not a plane colour"},
      {"a pattern colour CFAPlaneColor does not list",
       [](DngSpec& s) {
         s.cfa_written = {0, 1, 1, 3};
         s.plane_colours = {0, 1, 2};
       },
       "PxImageRAW: CFA pattern colour 3 is not a plane colour"},
      {"a 1x2 repeat for 4 values", [](DngSpec& s) { s.cfa_rows = 1, s.cfa_cols = 2; },
       "PxImageRAW: CFA pattern 1x2 does not hold its 4 values"},
      {"a repeat size as RATIONAL", [](DngSpec& s) { s.cfa_dims_type = 5; },
       "PxImageRAW: CFA repeat size of type 5 is not supported"},
      {"a repeat size as SSHORT", [](DngSpec& s) { s.cfa_dims_type = 8; },
       "PxImageRAW: CFA repeat size of type 8 is not supported"},
  };
  Scratch scratch;
  for (const Case& c : cases)
    for (bool lossless : {false, true}) {
      DngSpec spec;
      spec.lossless = lossless;
      c.make(spec);
      const std::wstring path = pw::NarrowToWide(scratch.Write("refused.dng", WriteDng(spec)));
      for (ImageFormatId id : {kFormatRaw, kFormatUnknown, kFormatTif}) {
        SCOPED_TRACE(testing::Message() << c.name << (lossless ? ", lossless" : "") << ", format " << id);
        PxImage img;
        EXPECT_FALSE(img.LoadFile(path, id));
        EXPECT_FALSE(img.HasPixels());
        EXPECT_STREQ(img.LastError(), c.text);
      }
    }
}

namespace {

void Put(std::vector<uint8_t>& b, size_t at, int size, uint32_t v, bool little = true) {
  if (b.size() < at + size_t(size)) b.resize(at + size_t(size));
  for (int i = 0; i < size; ++i) b[at + size_t(little ? i : size - 1 - i)] = uint8_t(v >> (8 * i));
}

// A Sinar IA container: one META entry whose block names the camera and a
// sensor of `width` x `height` 16-bit samples, and nothing else.
std::vector<uint8_t> SinarClaim(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {'P', 'W', 'A', 'D'};
  Put(b, 4, 4, 1);   // entries
  Put(b, 8, 4, 12);  // where they are
  Put(b, 12, 4, 28);  // META's block
  b.resize(28 + 20 + 64);
  std::memcpy(&b[20], "META\0\0\0\0", 8);
  const char make[] = "Sinar IA";
  std::memcpy(&b[28 + 20], make, sizeof make);
  Put(b, b.size(), 2, width);
  Put(b, b.size(), 2, height);
  return b;
}

// An Apple QuickTake 100 header claiming a `height` x `width` picture.
std::vector<uint8_t> QuickTakeClaim(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {'q', 'k', 't', 'k', 0};
  Put(b, 544, 2, height, false);
  Put(b, 546, 2, width, false);
  Put(b, 552, 2, 30, false);
  b.resize(639, 0x55);
  return b;
}

// A DNG of the test scene whose directory claims `width` x `height`.
std::vector<uint8_t> DngClaim(bool lossless, uint32_t width, uint32_t height) {
  DngSpec spec;
  spec.lossless = lossless;
  std::vector<uint8_t> b = WriteDng(spec);
  // Width and height are the first two entries after the count at 8.
  EXPECT_EQ(b[10 + 12 * 1] | b[11 + 12 * 1] << 8, 256);
  Put(b, 10 + 12 * 1 + 8, 4, width);
  Put(b, 10 + 12 * 2 + 8, 4, height);
  return b;
}

}  // namespace

// Files of a few hundred bytes whose headers claim a picture inside the
// library's limit (9000 x 7000: 180 MB at 24 bits, 500 MB of raw samples)
// are refused before anything of that size is mapped, whether they are
// loaded as RAW or reach it by trying every format under another name.
TEST(RawRefusal, AFileFarShorterThanItsPictureIsRefusedBeforeItIsAllocated) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Sinar IA, uncompressed", SinarClaim(9000, 7000)},
      {"QuickTake 100", QuickTakeClaim(9000, 7000)},
      {"DNG, uncompressed", DngClaim(false, 9000, 7000)},
      {"DNG, lossless JPEG", DngClaim(true, 9000, 7000)},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = pw::NarrowToWide(scratch.Write("claim.png", c.bytes));
    // The claim is one a decode would otherwise act on.
    PxImage dims;
    dims.info.escape = -1;
    ASSERT_TRUE(dims.LoadFile(path, kFormatRaw)) << dims.LastError();
    ASSERT_EQ(uint64_t{dims.Width()} * dims.Height(), 9000u * 7000u);
    const pxtest::ChildPeak child = pxtest::PeakGrowthInChild([&] {
      PxImage byName, asRaw;
      const bool loaded = byName.LoadFile(path, kFormatPng) || asRaw.LoadFile(path, kFormatRaw);
      return std::string(loaded ? "loaded" : asRaw.LastError());
    });
    ASSERT_GE(child.grownKiB, 0);
    EXPECT_EQ(child.text, "PxImageRAW: Unexpected end of file");
    EXPECT_LT(child.grownKiB, 64 * 1024) << "the decodes mapped " << child.grownKiB << " KiB for a file of "
                                         << c.bytes.size() << " bytes";
  }
}

