// The JPEG codec against djpeg (the same libjpeg) and ImageMagick: pixels of
// every decoding path, resolution, quality, EXIF, writing and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "imagelib/PxFile.h"
#include "imagelib/PxImage.h"
#include "imagelib/ExifSectionReader.h"
#include "imagelib/PxImageJPG.h"
#include "jpeg_test_util.h"

using namespace pwtest;

namespace {

// Gives each test a fresh temporary directory and a 97x61 PPM source picture, and helpers that
// compress it with cjpeg or decode JPEG bytes in memory, so every comparison starts from the same
// pixels.
class JpegFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / "source.ppm";
    // A swirled two-colour gradient gives smooth colour changes in both directions, so chroma
    // subsampling, upsampling and quantisation all leave traces a pixel comparison can catch; the
    // shell must succeed or the whole test stops.
    ASSERT_TRUE(Shell("convert-im6.q16 -size 97x61 gradient:orange-navy -swirl 120 '" +
                      source_.string() + "'"));
  }
  // Compresses the fixture's source with the given cjpeg arguments into the named file and returns
  // its path. EXPECT rather than ASSERT is used because a gtest ASSERT cannot return from a
  // function with a value.
  std::filesystem::path Cjpeg(const std::string& name, const std::string& args) {
    auto out = dir_ / name;
    // Paths are wrapped in single quotes so the shell keeps directory names with spaces as one
    // argument.
    EXPECT_TRUE(Shell("cjpeg " + args + " -outfile '" + out.string() + "' '" + source_.string() + "'"));
    return out;
  }
  // Takes the bytes by value so the buffer the memory file reads from lives until Decode returns;
  // the scale is stored in the image's info before Decode so the decoder sees it, with 1 meaning
  // full size.
  static bool DecodeBytes(std::vector<uint8_t> bytes, PxImage& image, uint8_t scale = 1) {
    PxMemFile file(bytes.data(), int32_t(bytes.size()));
    image.info.jpegScale = scale;
    return image.Decode(&file, kFormatJpg);
  }
  TempDir dir_;
  std::filesystem::path source_;
};

// One row of the pixel comparison table: the label, the cjpeg arguments, whether djpeg is expected
// to give one channel, and how much of the file to keep.
struct DjpegCase {
  const char* name;
  const char* cjpegArgs;
  bool grey;
  double keepFraction;  // of the file's bytes; below 1 the file is cut short
};

TEST_F(JpegFixture, PixelsIdenticalToDjpeg) {
  const DjpegCase cases[] = {
      {"baseline", "-quality 85", false, 1.0},
      {"grey", "-grayscale", true, 1.0},
      {"progressive", "-progressive", false, 1.0},
      {"arithmetic", "-arithmetic", false, 1.0},
      {"restart markers", "-restart 2B", false, 1.0},
      {"optimised 4:4:4", "-optimize -sample 1x1", false, 1.0},
      {"truncated", "-quality 85", false, 0.6},
      {"truncated progressive", "-progressive", false, 0.5},
  };
  for (const DjpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpg = Cjpeg("case.jpg", c.cjpegArgs);
    std::vector<uint8_t> bytes = ReadAll(jpg);
    // Cuts the file in place; for example a 10000-byte file with 0.6 keeps 6000 bytes, so the scan
    // ends mid-way and both decoders see the same damaged data.
    bytes.resize(size_t(bytes.size() * c.keepFraction));
    // The cut bytes are written back so djpeg decodes exactly the bytes the codec gets.
    WriteAll(jpg, bytes);
    // djpeg warns on stderr about a truncated file; that text is dropped so only the PNM on stdout
    // is parsed.
    Pnm expected = ParsePnm(RunBytes("djpeg -pnm '" + jpg.string() + "' 2>/dev/null"));
    // Checks the case table itself: a grey case that djpeg decodes to three channels would make
    // the grey comparison meaningless.
    ASSERT_EQ(expected.channels, c.grey ? 1 : 3);

    PxImage image;
    ASSERT_TRUE(DecodeBytes(bytes, image)) << image.LastError();
    EXPECT_EQ(image.info.formatId, kFormatJpg);
    // A file cut short is damaged and says so, in libjpeg's words.
    EXPECT_EQ(image.IsDamaged(), c.keepFraction < 1.0);
    // An intact file must leave the error text empty, not merely unset.
    EXPECT_STREQ(image.LastError(), c.keepFraction < 1.0 ? "Premature end of JPEG file" : "");
    ASSERT_EQ(int(image.Width()), expected.width);
    ASSERT_EQ(int(image.Height()), expected.height);
    if (c.grey) {
      EXPECT_EQ(image.Bpp(), 8u);
      EXPECT_TRUE(image.HasGrayPalette());
      // FirstDifference returns -1 only when every sample matches, so this demands bit-exact
      // agreement with djpeg, not closeness.
      EXPECT_EQ(FirstDifference(TopDownGrey(image), expected.data), -1);
    } else {
      EXPECT_EQ(image.Bpp(), 24u);
      EXPECT_EQ(FirstDifference(TopDownRgb(image), expected.data), -1);
    }
  }
}

TEST_F(JpegFixture, ScaledDecodeMatchesDjpegScale) {
  auto jpg = Cjpeg("scaled.jpg", "");
  // The codec's jpegScale is the denominator of djpeg's -scale fraction: 2 decodes at 1/2 size, 4
  // at 1/4, 8 at 1/8.
  for (int denom : {2, 4, 8}) {
    SCOPED_TRACE(denom);
    Pnm expected = ParsePnm(RunBytes("djpeg -scale 1/" + std::to_string(denom) + " -pnm '" + jpg.string() + "'"));
    PxImage image;
    ASSERT_TRUE(DecodeBytes(ReadAll(jpg), image, uint8_t(denom)));
    ASSERT_EQ(int(image.Width()), expected.width);
    ASSERT_EQ(int(image.Height()), expected.height);
    EXPECT_EQ(FirstDifference(TopDownRgb(image), expected.data), -1);
  }
}

// The ImageMagick CMYK file is decoded by the codec to RGB, and the expected RGB is built
// independently from the CMYK samples Pillow reports.
TEST_F(JpegFixture, CmykScalesInkByBlack) {
  auto jpg = dir_ / "cmyk.jpg";
  ASSERT_TRUE(Shell("convert-im6.q16 '" + source_.string() + "' -colorspace CMYK '" + jpg.string() + "'"));
  // Pillow hands Adobe CMYK over inverted; libjpeg's own samples are 255 - those.
  std::vector<uint8_t> pil = RunBytes("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                      "im = Image.open(sys.argv[1]); assert im.mode == 'CMYK'; "
                                      "sys.stdout.buffer.write(im.tobytes())\" '" + jpg.string() + "'");
  // 97*61*4 is 23668 bytes, four samples per pixel of the fixture's source, which proves Pillow
  // read every pixel as CMYK.
  ASSERT_EQ(pil.size(), size_t(97 * 61 * 4));
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < pil.size(); i += 4) {
    // Undoes Pillow's inversion to get libjpeg's samples, then scales each ink by black with
    // integer division; for c=200 and k=128 the red value is 128*200/255, which is 100.
    const unsigned c = 255 - pil[i], m = 255 - pil[i + 1], y = 255 - pil[i + 2], k = 255 - pil[i + 3];
    expected.push_back(uint8_t(k * c / 255));
    expected.push_back(uint8_t(k * m / 255));
    expected.push_back(uint8_t(k * y / 255));
  }
  PxImage image;
  ASSERT_TRUE(DecodeBytes(ReadAll(jpg), image)) << image.LastError();
  EXPECT_EQ(image.Bpp(), 24u);
  EXPECT_EQ(FirstDifference(TopDownRgb(image), expected), -1);
}

TEST_F(JpegFixture, DimensionsOnly) {
  auto jpg = Cjpeg("dims.jpg", "");
  PxImage image;
  // With escape set to -1 the decode is expected to stop after the header: dimensions and format
  // are filled in and no pixels are allocated.
  image.info.escape = -1;
  std::vector<uint8_t> bytes = ReadAll(jpg);
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(image.Decode(&file, kFormatJpg));
  EXPECT_EQ(image.Width(), 97u);
  EXPECT_EQ(image.Height(), 61u);
  EXPECT_EQ(image.info.formatId, kFormatJpg);
  EXPECT_FALSE(image.HasPixels());
}

TEST_F(JpegFixture, ResolutionFromExifOrJfif) {
  struct Case { const char* name; std::string prepare; int xDpi, yDpi; };
  // 118 dots per centimetre is 299.72 per inch, rounded to 300; 28 per centimetre is 71.12, which
  // becomes 71. A file whose JFIF header only gives an aspect ratio falls back to the default 96.
  const Case cases[] = {
      {"JFIF dots per inch", "convert-im6.q16 SRC -units PixelsPerInch -density 300 OUT", 300, 300},
      {"JFIF dots per centimetre", "convert-im6.q16 SRC -units PixelsPerCentimeter -density 118 OUT", 300, 300},
      {"JFIF aspect ratio only", "cjpeg -outfile OUT SRC", 96, 96},
      {"EXIF inches", "cjpeg -outfile OUT SRC && exiftool -q -overwrite_original -EXIF:XResolution=72 "
                      "-EXIF:YResolution=144 -EXIF:ResolutionUnit=inches OUT", 72, 144},
      {"EXIF centimetres", "cjpeg -outfile OUT SRC && exiftool -q -overwrite_original -EXIF:XResolution=28 "
                           "-EXIF:YResolution=28 -EXIF:ResolutionUnit=cm OUT", 71, 71},
      // Beyond any integer: no resolution, the default (and no undefined
      // float-to-integer conversion, which the sanitizer build checks).
      {"EXIF beyond the integer range", "cjpeg -outfile OUT SRC && exiftool -q -overwrite_original "
                                        "-EXIF:XResolution=4000000000 -EXIF:YResolution=4000000000 "
                                        "-EXIF:ResolutionUnit=inches OUT", 96, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = dir_ / "dpi.jpg";
    std::string cmd = c.prepare;
    for (auto [from, to] : {std::pair<std::string, std::string>{"SRC", "'" + source_.string() + "'"},
                            {"OUT", "'" + out.string() + "'"}}) {
      // Replaces every occurrence of the placeholder, searching again from the start after each
      // replacement, so a command may name SRC or OUT more than once.
      for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, from.size(), to);
    }
    ASSERT_TRUE(Shell(cmd));
    PxImage image;
    ASSERT_TRUE(DecodeBytes(ReadAll(out), image)) << image.LastError();
    EXPECT_EQ(image.info.xDpi, c.xDpi);
    EXPECT_EQ(image.info.yDpi, c.yDpi);
    // An image that held another picture before gets this file's resolution
    // too, not the earlier one's, and its header says the same.
    PxImage reused(2, 2, 24, 0);
    reused.SetHorizontalDpi(300);
    reused.SetVerticalDpi(600);
    ASSERT_TRUE(DecodeBytes(ReadAll(out), reused)) << reused.LastError();
    EXPECT_EQ(reused.info.xDpi, c.xDpi);
    EXPECT_EQ(reused.info.yDpi, c.yDpi);
    // The pixels-per-metre fields must come from this decode, matching those of the fresh image,
    // not the 300 and 600 dpi set earlier.
    EXPECT_EQ(reused.header.biXPelsPerMeter, image.header.biXPelsPerMeter);
    EXPECT_EQ(reused.header.biYPelsPerMeter, image.header.biYPelsPerMeter);
  }
}

TEST_F(JpegFixture, ExifSummaryReachesTheCaller) {
  auto jpg = Cjpeg("exif.jpg", "");
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -EXIF:Orientation#=6 "
                    "-EXIF:DateTimeOriginal='2020:02:29 23:59:58' '" + jpg.string() + "'"));
  // Embeds a copy of the file as its own EXIF thumbnail, so the reader has a thumbnail to point to
  // while it is alive.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original '-ThumbnailImage<=" + jpg.string() + "' '" + jpg.string() + "'"));
  PxImage image;
  ASSERT_TRUE(image.LoadFile(Wide(jpg), kFormatJpg)) << image.LastError();
  EXPECT_TRUE(image.info.exif.present);
  EXPECT_EQ(image.info.exif.orientation, 6);
  EXPECT_STREQ(image.info.exif.dateTime, "2020:02:29 23:59:58");
  // The thumbnail lived in the reader's memory, gone with the format object.
  EXPECT_EQ(image.info.exif.thumbnailPointer, nullptr);
  EXPECT_EQ(image.info.exif.thumbnailSize, 0);
  // So it did for a dimensions-only read, which the tools use for the
  // shooting time and the orientation.
  PxImage dims;
  dims.info.escape = -1;
  ASSERT_TRUE(dims.LoadFile(Wide(jpg), kFormatJpg)) << dims.LastError();
  EXPECT_EQ(dims.info.exif.orientation, 6);
  EXPECT_EQ(dims.info.exif.thumbnailPointer, nullptr);
  EXPECT_EQ(dims.info.exif.thumbnailSize, 0);

  // A following picture without EXIF does not inherit this one's summary.
  auto plain = Cjpeg("plain.jpg", "");
  ASSERT_TRUE(image.LoadFile(Wide(plain), kFormatJpg));
  EXPECT_FALSE(image.info.exif.present);
  EXPECT_EQ(image.info.exif.orientation, 0);

  // Nor does a picture of another format: the tools would turn it by the
  // earlier picture's orientation.
  PxImage bmpSource(6, 4, 24, 0);
  // The BMP is written into a growing memory file, which must be opened before the encode can
  // write to it.
  PxMemFile bmp;
  ASSERT_TRUE(bmp.Open());
  ASSERT_TRUE(bmpSource.Encode(&bmp, kFormatBmp));
  // Loads the EXIF picture first, so the BMP decode below starts from an image that holds
  // orientation 6; the ASSERT makes sure that precondition holds.
  ASSERT_TRUE(image.LoadFile(Wide(jpg), kFormatJpg));
  ASSERT_EQ(image.info.exif.orientation, 6);
  // Encode left the position at the end of the BMP data; rewinding to the start lets Decode read
  // it from its first byte.
  bmp.SeekTo(0, 0);
  ASSERT_TRUE(image.Decode(&bmp, kFormatBmp)) << image.LastError();
  EXPECT_FALSE(image.info.exif.present);
  EXPECT_EQ(image.info.exif.orientation, 0);
  EXPECT_STREQ(image.info.exif.dateTime, "");
}

// ImageMagick's %Q prints the quality it estimates from the file's quantisation tables, as a bare
// integer.
std::string IdentifyQuality(const std::filesystem::path& p) {
  std::string q = RunCapture("identify-im6.q16 -format %Q '" + p.string() + "'");
  return q;
}

TEST_F(JpegFixture, EncodeTrueColourAndGrey) {
  PxImage image;
  ASSERT_TRUE(DecodeBytes(ReadAll(Cjpeg("src.jpg", "-quality 100")), image));
  ASSERT_EQ(image.Bpp(), 24u);
  for (float quality : {90.0f, 30.0f}) {
    SCOPED_TRACE(quality);
    // The quality is a float, compared below with its integer part, so 90.0 must be reported by
    // ImageMagick as 90.
    image.info.jpegQuality = quality;
    auto out = dir_ / "written.jpg";
    {
      FILE* f = std::fopen(out.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      PxIOFile file(f);
      ASSERT_TRUE(image.Encode(&file, kFormatJpg)) << image.LastError();
      std::fclose(f);
    }
    EXPECT_EQ(IdentifyQuality(out), std::to_string(int(quality)));
    Pnm back = ParsePnm(RunBytes("djpeg -pnm '" + out.string() + "'"));
    ASSERT_EQ(back.width, 97);
    ASSERT_EQ(back.channels, 3);
    // Lossy, but colours stay where they were: red and blue not exchanged.
    std::vector<uint8_t> original = TopDownRgb(image);
    long total = 0;
    // The sum of absolute sample differences over all pixels; divided by the sample count it gives
    // the mean error per sample, allowed below 3 at quality 90 and below 6 at quality 30.
    for (size_t i = 0; i < original.size(); ++i) total += std::abs(int(original[i]) - int(back.data[i]));
    EXPECT_LT(double(total) / double(original.size()), quality > 50 ? 3.0 : 6.0);
  }

  // After conversion to 8 bits with a grey palette the encoder should write a one-component JPEG,
  // which identify reports as gray.
  ASSERT_TRUE(image.ConvertToGray());
  ASSERT_TRUE(image.HasGrayPalette());
  auto grey = dir_ / "grey.jpg";
  PxMemFile mem;
  ASSERT_TRUE(mem.Open());
  ASSERT_TRUE(image.Encode(&mem, kFormatJpg));
  WriteAll(grey, std::vector<uint8_t>(mem.Buffer(), mem.Buffer() + mem.DataSize()));
  EXPECT_EQ(RunCapture("identify-im6.q16 -format '%[channels]' '" + grey.string() + "'"), "gray");
  PxImage back;
  ASSERT_TRUE(back.LoadFile(Wide(grey), kFormatJpg));
  EXPECT_EQ(back.Bpp(), 8u);
  // The decoded file carries no resolution, so the default of 96 is expected.
  EXPECT_EQ(back.info.xDpi, 96);
}

TEST(JpegEncode, RefusesColourPaletteAndReportsWriteErrors) {
  // An 8-bit image with the standard colour palette is not grey, so the JPEG encoder must refuse
  // it with its message.
  PxImage palette(8, 8, 8, kFormatBmp);
  palette.MakeStandardPalette();
  PxMemFile mem;
  ASSERT_TRUE(mem.Open());
  EXPECT_FALSE(palette.Encode(&mem, kFormatJpg));
  EXPECT_STREQ(palette.LastError(), "JPEG can save only RGB or GreyScale images");

  PxImage empty;
  EXPECT_FALSE(empty.Encode(&mem, kFormatJpg));
  EXPECT_STREQ(empty.LastError(), "null image!!!");

  PxImage big(300, 300, 24, kFormatBmp);
  // Every byte of the pixel rows is set to 0x5A so the encoder has defined data to compress.
  std::memset(big.PixelRows(), 0x5A, big.ImageBytes());
  // On Linux every write to /dev/full fails with "no space left", so the encode fails through
  // libjpeg's write-error path and reports its text.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  PxIOFile file(full);
  EXPECT_FALSE(big.Encode(&file, kFormatJpg));
  EXPECT_STREQ(big.LastError(), "Output file write error --- out of disk space?");
  std::fclose(full);
}

// Damaged files: a clear failure with libjpeg's text, or a clean partial
// decode; never a crash (this table runs under the sanitizers).
TEST_F(JpegFixture, MalformedFiles) {
  std::vector<uint8_t> good = ReadAll(Cjpeg("good.jpg", "-quality 80"));
  std::vector<uint8_t> prog = ReadAll(Cjpeg("prog.jpg", "-progressive"));
  // Returns the offset of the first baseline (FFC0) or progressive (FFC2) frame marker, searching
  // after the two start-of-image bytes; it returns 0 if there is none.
  auto sof = [](const std::vector<uint8_t>& j) {
    for (size_t i = 2; i + 1 < j.size(); ++i)
      if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) return i;
    return size_t(0);
  };
  // ok: 1 must decode, 0 must fail, -1 either, as long as it ends cleanly.
  struct Case { const char* name; std::vector<uint8_t> bytes; int ok; const char* error; };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, false, "Empty input file"});
  cases.push_back({"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0}, false, "Not a JPEG file: starts with 0x89 0x50"});
  cases.push_back({"only the start marker", {0xFF, 0xD8}, false, nullptr});
  {
    std::vector<uint8_t> b = good;
    size_t at = sof(b);
    // In a JPEG frame header the height sits at offset 5 and the width at offset 7, both
    // big-endian, so 0x7530 sets both to 30000.
    b[at + 5] = 0x75; b[at + 6] = 0x30; b[at + 7] = 0x75; b[at + 8] = 0x30;  // 30000 x 30000
    cases.push_back({"dimensions beyond the memory limit", b, false, "PXIMAGE_MAX_MEMORY exceeded"});
  }
  {
    std::vector<uint8_t> b = prog;
    size_t at = sof(b);
    b[at + 5] = 0x75; b[at + 6] = 0x30; b[at + 7] = 0x75; b[at + 8] = 0x30;
    cases.push_back({"progressive beyond the memory limit", b, false, "PXIMAGE_MAX_MEMORY exceeded"});
  }
  {
    std::vector<uint8_t> b = good;
    b[sof(b) + 5] = 0; b[sof(b) + 6] = 0;  // height 0
    cases.push_back({"zero height", b, false, nullptr});
  }
  {
    std::vector<uint8_t> b = good;
    // Offset 9 of the frame header is the component count; the rest of the header still describes
    // three components.
    b[sof(b) + 9] = 7;  // seven components
    cases.push_back({"component count changed", b, false, nullptr});
  }
  {
    std::vector<uint8_t> b = good;
    // XORs 200 bytes from the middle of the file, inside the scan data; the i+2 bound keeps the
    // last two bytes, the end-of-image marker, unchanged.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 200 && i + 2 < b.size(); ++i) b[i] ^= 0x5A;
    cases.push_back({"scrambled scan data", b, -1, nullptr});
  }
  {
    std::vector<uint8_t> b = prog;
    // Sets every seventh byte to 0xFF from a third of the way in up to two bytes before the end,
    // so marker bytes appear inside the entropy-coded data.
    for (size_t i = b.size() / 3; i < b.size() - 2; i += 7) b[i] = 0xFF;
    cases.push_back({"progressive with markers sprayed in", b, -1, nullptr});
  }
  {
    // Keeps the file up to the frame marker and its two length bytes and drops everything after,
    // so the header ends before the precision byte.
    std::vector<uint8_t> b(good.begin(), good.begin() + long(sof(good)) + 4);
    cases.push_back({"cut inside the frame header", b, false, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PxImage image;
    std::vector<uint8_t> bytes = c.bytes;
    // An empty vector has no data to point at, so a null buffer is passed and the file is opened
    // explicitly before decoding.
    PxMemFile file(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
    if (bytes.empty()) {
      ASSERT_TRUE(file.Open());
    }
    bool ok = image.Decode(&file, kFormatJpg);
    if (c.ok != -1) {
      EXPECT_EQ(ok, c.ok == 1) << image.LastError();
    }
    // A successful decode must have the source width whether or not it is marked damaged; a failed
    // one must hold no pixels and must set some error text.
    if (ok) {
      // Damage inside the scan decodes to something of the right size,
      // marked damaged with what libjpeg found.
      EXPECT_EQ(image.Width(), 97u);
      if (image.IsDamaged()) {
        EXPECT_NE(*image.LastError(), 0);
      }
    } else {
      EXPECT_FALSE(image.HasPixels());
      EXPECT_NE(*image.LastError(), 0);
      if (c.error) {
        EXPECT_STREQ(image.LastError(), c.error);
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(JpegFixture, DecodeOptionsMatchDjpeg) {
  auto jpg = Cjpeg("options.jpg", "");
  struct Case { const char* name; uint32_t options; float quality; const char* djpeg; bool grey; };
  const Case cases[] = {
      {"grey output", 0x80, 90.0f, "-grayscale", true},
      {"quantised to 64 colours", 0x100, 64.0f, "-colors 64", false},
      {"quantised, one pass, no dithering", 0x100 | 0x200 | 0x400, 32.0f, "-colors 32 -onepass -dither none", false},
      {"no fancy upsampling", 0x800, 90.0f, "-nosmooth", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pnm expected = ParsePnm(RunBytes(std::string("djpeg ") + c.djpeg + " -pnm '" + jpg.string() + "'"));
    std::vector<uint8_t> bytes = ReadAll(jpg);
    PxMemFile file(bytes.data(), int32_t(bytes.size()));
    PxImageJPG image;
    // Option bits in codecOptions[3] match the djpeg switch in the same row: 0x80 for grey, 0x100
    // for quantising, 0x200 with 0x400 for one pass without dithering, 0x800 for no fancy
    // upsampling.
    image.info.codecOptions[3] = c.options;
    // When quantising, jpegQuality is used as the colour count, so 64 and 32 match djpeg's
    // -colors.
    image.info.jpegQuality = c.quality;
    image.ditherMode = 0;  // JDITHER_NONE, used with option 0x200
    ASSERT_TRUE(image.Decode(&file)) << image.LastError();
    if (c.options & 0x100) {
      EXPECT_EQ(image.Bpp(), 8u);
      // A quantised result is paletted, and its palette may not hold more entries than the colour
      // count asked for.
      EXPECT_LE(image.header.biClrUsed, uint32_t(c.quality));
    }
    EXPECT_EQ(FirstDifference(c.grey ? TopDownGrey(image) : TopDownRgb(image), expected.data), -1);
  }
}

TEST_F(JpegFixture, EncodeOptionsChooseTheProcess) {
  PxImage image;
  ASSERT_TRUE(DecodeBytes(ReadAll(Cjpeg("src.jpg", "-quality 100")), image));
  struct Case { uint32_t options; int process; int colour; };
  // Each encode option set must give the frame marker and colour flag listed: by the JPEG standard
  // 0xC0 is baseline, 0xC2 progressive, 0xC9 and 0xCA arithmetic sequential and arithmetic
  // progressive, and colour 0 means a one-component file.
  const Case cases[] = {{0, 0xC0, 1}, {0x10, 0xC2, 1}, {0x2, 0xC9, 1}, {0x12, 0xCA, 1},
                        {0x4, 0xC0, 0}, {0x8 | 0x2000, 0xC0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    image.info.codecOptions[3] = c.options;
    PxMemFile mem;
    ASSERT_TRUE(mem.Open());
    ASSERT_TRUE(image.Encode(&mem, kFormatJpg)) << image.LastError();
    std::vector<uint8_t> bytes(mem.Buffer(), mem.Buffer() + mem.DataSize());
    PxMemFile in(bytes.data(), int32_t(bytes.size()));
    ExifSectionReader reader;
    // The section reader parses the encoded bytes back; its summary records the frame marker found
    // as process and whether the frame has colour components.
    ASSERT_TRUE(reader.ReadSections(&in, ExifSectionReader::kDigestExif));
    EXPECT_EQ(reader.Summary()->process, c.process);
    EXPECT_EQ(reader.Summary()->isColor, c.colour);
    PxImage back;
    ASSERT_TRUE(DecodeBytes(bytes, back)) << back.LastError();
    EXPECT_EQ(back.Width(), 97u);
  }
}

TEST_F(JpegFixture, ReencodingTheDecodedObjectKeepsExifAndComment) {
  auto jpg = Cjpeg("tagged.jpg", "");
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -EXIF:Orientation#=8 -Comment='kept note' '" + jpg.string() + "'"));
  std::vector<uint8_t> bytes = ReadAll(jpg);
  PxMemFile in(bytes.data(), int32_t(bytes.size()));
  PxImageJPG image;
  // Decoding through the format object itself keeps its sections, so encoding the same object
  // writes the EXIF orientation and comment back out.
  ASSERT_TRUE(image.Decode(&in));
  PxMemFile out;
  ASSERT_TRUE(out.Open());
  ASSERT_TRUE(image.Encode(&out)) << image.LastError();
  auto written = dir_ / "rewritten.jpg";
  WriteAll(written, std::vector<uint8_t>(out.Buffer(), out.Buffer() + out.DataSize()));
  // With -n and -s3 exiftool prints only the raw values, one per line, so the expected text is the
  // orientation number then the comment.
  EXPECT_EQ(RunCapture("exiftool -n -s3 -EXIF:Orientation -Comment '" + written.string() + "'"), "8\nkept note\n");
  EXPECT_EQ(ParsePnm(RunBytes("djpeg -pnm '" + written.string() + "'")).width, 97);
}

}  // namespace
