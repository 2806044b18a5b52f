// What the RAW format refuses, and what the user is told: the decoder's own
// reason reaches PxImage::LastError whether the file is loaded as RAW, by
// trying every format or as a TIFF (which hands camera data on).
#include <gtest/gtest.h>

#include <functional>

#include "imagelib/PxImage.h"
#include "platform/text.h"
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
