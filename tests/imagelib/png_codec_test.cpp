// The PNG codec: exact pixels of ImageMagick's PNG flavours, round trips
// through ImageMagick, the palette swap of the writer, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "imagelib/PxFile.h"
#include "imagelib/PxImage.h"
#include "imagelib/PxImagePNG.h"
#include "jpeg_test_util.h"

using namespace pwtest;

namespace {

// ImageMagick's samples as 16-bit RGBA, top row first.
std::vector<uint16_t> MagickRgba16(const std::filesystem::path& file, int* w, int* h) {
  // Reads the size first so the caller can check the sample count; sscanf leaves `w` and `h`
  // untouched if identify prints nothing parseable, and the caller's size asserts then fail.
  std::string size = RunCapture("identify-im6.q16 -format '%w %h' '" + file.string() + "'");
  std::sscanf(size.c_str(), "%d %d", w, h);
  // Asks for 16-bit samples written most significant byte first, four per pixel in RGBA order, so
  // the loop below joins each pair as high byte then low byte.
  std::vector<uint8_t> raw = RunBytes("convert-im6.q16 '" + file.string() + "' -depth 16 -endian MSB rgba:-");
  std::vector<uint16_t> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t((raw[2 * i] << 8) | raw[2 * i + 1]);
  return out;
}

// Covers only the single-key form of transparency, marked by a non-negative backgroundIndex: with
// a palette the key is an index, without one it is backgroundColor compared with the pixel. Alpha
// stored per palette entry is not handled here; ExpectSamePixels takes that from rgbReserved.
bool Transparent(const PxImage& image, int32_t x, int32_t y) {
  if (image.info.backgroundIndex >= 0 && image.PaletteSize() > 0)
    return image.PixelIndexAt(x, y) == image.info.backgroundIndex;
  if (image.info.backgroundIndex >= 0 && image.PaletteSize() == 0)
    return SameQuad(image.PixelColorAt(x, y, false), image.info.backgroundColor);
  return false;
}

// Our pixels against ImageMagick's: colours are the high byte of each
// 16-bit sample; alpha from the alpha plane, the palette's alpha or the
// one transparent index or colour.
void ExpectSamePixels(const PxImage& image, const std::filesystem::path& file) {
  int w = 0, h = 0;
  std::vector<uint16_t> expected = MagickRgba16(file, &w, &h);
  ASSERT_EQ(int(image.Width()), w);
  ASSERT_EQ(int(image.Height()), h);
  // Guards the indexing below, so a short ImageMagick output fails here instead of reading past
  // the vector.
  ASSERT_EQ(expected.size(), size_t(w) * size_t(h) * 4);
  int failures = 0;
  // Stops after five mismatches so that one broken file does not flood the log.
  for (int r = 0; r < h && failures < 5; ++r) {
    for (int x = 0; x < w && failures < 5; ++x) {
      const uint16_t* e = &expected[(size_t(r) * w + x) * 4];
      // ImageMagick lists rows top first while the image stores them bottom up, so row r is y = h
      // - 1 - r; with h = 23, row 0 is y = 22.
      const int32_t y = h - 1 - r;
      const RGBQUAD c = image.PixelColorAt(x, y, true);
      // Alpha is 0 for the key, rgbReserved when there is an alpha plane or alpha in the palette,
      // and 255 otherwise.
      const uint8_t alpha = Transparent(image, x, y) ? 0
                            : (image.alpha || image.info.alphaPalette) ? c.rgbReserved : 255;
      // Only the high byte is compared because the image keeps 8 bits per channel; a 16-bit sample
      // of 0x12FF counts as 0x12.
      const uint8_t ea = uint8_t(e[3] >> 8);
      // The colour of a fully transparent pixel is not compared, since the two readers may store
      // any colour under alpha 0.
      const bool colourMatters = ea != 0;
      if (alpha != ea || (colourMatters && (c.rgbRed != e[0] >> 8 || c.rgbGreen != e[1] >> 8 ||
                                            c.rgbBlue != e[2] >> 8))) {
        ADD_FAILURE() << "pixel (" << x << "," << r << ") ours " << int(c.rgbRed) << "," << int(c.rgbGreen)
                      << "," << int(c.rgbBlue) << "/" << int(alpha) << " ImageMagick " << (e[0] >> 8) << ","
                      << (e[1] >> 8) << "," << (e[2] >> 8) << "/" << int(ea);
        ++failures;
      }
    }
  }
}

// The IHDR data starts at byte 16, after the 8-byte signature and the chunk's length and type, so
// bit depth is byte 24, colour type byte 25 and interlace byte 28. The result reads like "6/16/1",
// and an empty string for a short file matches no case.
std::string Ihdr(const std::filesystem::path& file) {
  // colour type, bit depth and interlace method straight from the IHDR chunk
  std::vector<uint8_t> b = ReadAll(file);
  if (b.size() < 29) return "";
  return std::to_string(b[25]) + "/" + std::to_string(b[24]) + "/" + std::to_string(b[28]);
}

// The data of the first chunk of a type, or empty when there is none.
std::vector<uint8_t> ChunkData(const std::filesystem::path& file, const char type[5]) {
  const std::vector<uint8_t> b = ReadAll(file);
  // Walks the chunks from the end of the signature, 12 bytes of length, type and CRC plus the data
  // each time. It stops at the first chunk whose stated length runs past the end of the file,
  // which gives the same empty result as a missing chunk.
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t length = size_t{b[at]} << 24 | size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3];
    if (at + 12 + length > b.size()) break;
    if (std::memcmp(&b[at + 4], type, 4) == 0) return std::vector<uint8_t>(&b[at + 8], &b[at + 8] + length);
    at += 12 + length;
  }
  return {};
}

// Each test gets its own temporary directory and source picture; Make and Pillow write their
// variants of it into dir_.
class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source is kept as MIFF so that every PNG flavour is derived from the same full-alpha
    // picture.
    source_ = dir_ / "source.miff";
    // Colour, a soft alpha edge and a fully transparent corner.
    ASSERT_TRUE(Shell("convert-im6.q16 -size 37x23 gradient:gold-teal -swirl 150 "
                      "\\( -size 37x23 gradient:white-black -level 0,60% \\) -alpha off -compose copy_opacity "
                      "-composite '" + source_.string() + "'"));
  }
  // Nothing is put between `args` and the quoted name, so `args` must end with a format prefix
  // such as "PNG32:" or with a space.
  std::filesystem::path Make(const std::string& name, const std::string& args) {
    auto out = dir_ / name;
    // args ends with the output format prefix, written right before the name
    EXPECT_TRUE(Shell("convert-im6.q16 '" + source_.string() + "' " + args + "'" + out.string() + "'"));
    return out;
  }
  // A PNG written by Pillow: `code` builds the image `im` and may set `kw`.
  std::filesystem::path Pillow(const std::string& name, const std::string& code) {
    auto out = dir_ / name;
    // The output path reaches the script as sys.argv[1]; `code` must bind `im` and may fill `kw`,
    // whose entries become keyword arguments of save.
    EXPECT_TRUE(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                      "kw = {}\n" + code + "\nim.save(sys.argv[1], **kw)\" '" + out.string() + "'"));
    return out;
  }
  void Check(const std::filesystem::path& file, uint32_t bpp);
  TempDir dir_;
  std::filesystem::path source_;
};

// A 256-entry palette, with pixels that cycle through indices 0 to NCOL - 1 so that each one is
// used.
const char kPillowPalette[] =
    "im = Image.new('P', (37, 23))\n"
    "im.putpalette([v for c in range(256) for v in (c, (c * 3) % 256, 255 - c)])\n"
    "im.putdata([(x * 7 + y * 3) % NCOL for y in range(23) for x in range(37)])";

// Replaces the first NCOL with the count and appends `extra`, so a later line can change `im` or
// `kw`; with 4 colours each pixel is (x * 7 + y * 3) % 4.
std::string PillowPalette(int colours, const std::string& extra) {
  std::string code = kPillowPalette;
  code.replace(code.find("NCOL"), 4, std::to_string(colours));
  return code + "\n" + extra;
}

TEST_F(PngFiles, ImageMagickFlavoursDecodeExactly) {
  struct Case { const char* name; const char* args; const char* ihdr; uint32_t bpp; };
  const Case cases[] = {
      {"PNG24", "-alpha off PNG24:", "2/8/0", 24},
      {"PNG32", "PNG32:", "6/8/0", 24},
      {"PNG48", "-alpha off -depth 16 PNG48:", "2/16/0", 24},
      {"PNG64", "-depth 16 PNG64:", "6/16/0", 24},
      {"PNG8 one transparent entry", "PNG8:", "3/8/0", 8},
      {"PNG8 few colours, one transparent entry", "-channel A -threshold 50% +channel -colors 60 PNG8:", "3/8/0", 8},
      {"PNG24 interlaced", "-alpha off -interlace PNG PNG24:", "2/8/1", 24},
      {"PNG32 interlaced", "-interlace PNG PNG32:", "6/8/1", 24},
      {"PNG64 interlaced", "-depth 16 -interlace PNG PNG64:", "6/16/1", 24},
      {"PNG8 interlaced", "-interlace PNG PNG8:", "3/8/1", 8},
      {"grey 1 bit", "-alpha off -colorspace Gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1 PNG:", "0/1/0", 1},
      {"grey 2 bits", "-alpha off -colorspace Gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:", "0/2/0", 4},
      {"grey 2 bits interlaced", "-alpha off -colorspace Gray -depth 2 -interlace PNG -define png:color-type=0 -define png:bit-depth=2 PNG:", "0/2/1", 4},
      {"grey 4 bits", "-alpha off -colorspace Gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 PNG:", "0/4/0", 4},
      {"grey 8 bits", "-alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:", "0/8/0", 8},
      {"grey 16 bits", "-alpha off -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16 PNG:", "0/16/0", 8},
      {"grey 16 bits interlaced", "-alpha off -colorspace Gray -depth 16 -interlace PNG -define png:color-type=0 -define png:bit-depth=16 PNG:", "0/16/1", 8},
      {"grey and alpha", "-colorspace Gray -depth 8 -define png:color-type=4 PNG:", "4/8/0", 8},
      {"grey and alpha interlaced 16", "-colorspace Gray -depth 16 -interlace PNG -define png:color-type=4 PNG:", "4/16/1", 8},
      {"RGB with one transparent colour", "-alpha off -depth 8 -fill red -draw 'rectangle 0,0 9,9' -transparent red -define png:color-type=2 PNG:", "2/8/0", 24},
  };
  // Every case reuses case.png, so each file is checked before the next overwrites it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Make("case.png", c.args);
    // Confirms that ImageMagick wrote the expected colour type, depth and interlace before the
    // decoder is judged on the file.
    ASSERT_EQ(Ihdr(file), c.ihdr);
    Check(file, c.bpp);
  }
  const Case pillowCases[] = {
      {"palette 1 bit", "kw['bits'] = 1", "3/1/0", 1},
      {"palette 2 bits", "kw['bits'] = 2", "3/2/0", 4},
      {"palette 4 bits", "kw['bits'] = 4", "3/4/0", 4},
      {"several tRNS entries", "kw['transparency'] = bytes([0, 60, 120, 180, 240])", "3/8/0", 8},
      {"grey with one transparent level", "im = im.convert('L'); kw['transparency'] = 100", "0/8/0", 8},
  };
  for (const Case& c : pillowCases) {
    SCOPED_TRACE(c.name);
    const std::string ihdr = c.ihdr;
    // Chooses a colour count that fits the bit depth: 2 colours for 1 bit, 4 for 2 bits, 16 for 4
    // bits and 256 otherwise.
    const int colours = ihdr == "3/1/0" ? 2 : ihdr == "3/2/0" ? 4 : ihdr == "3/4/0" ? 16 : 256;
    auto file = Pillow("case.png", PillowPalette(colours, c.args));
    ASSERT_EQ(Ihdr(file), c.ihdr);
    Check(file, c.bpp);
  }
}

void PngFiles::Check(const std::filesystem::path& file, uint32_t bpp) {
  {
    PxImage image;
    ASSERT_TRUE(image.LoadFile(Wide(file), kFormatPng)) << image.LastError();
    EXPECT_EQ(image.info.formatId, kFormatPng);
    EXPECT_EQ(image.Bpp(), bpp);
    // Bit 0 of codecOptions[4] has to mirror the interlace byte of the file that was read.
    EXPECT_EQ(image.info.codecOptions[4] & 1u, ReadAll(file)[28] == 1 ? 1u : 0u);
    ExpectSamePixels(image, file);
  }
}

// Several tRNS entries give alpha per palette entry and no single key; one transparent entry gives
// a key index; PNG32 gives an alpha plane.
TEST_F(PngFiles, TransparencyFields) {
  PxImage several;
  ASSERT_TRUE(several.LoadFile(Wide(Pillow("several.png", PillowPalette(256, "kw['transparency'] = bytes([0, 60, 120])"))), kFormatPng));
  EXPECT_EQ(several.PaletteData()[1].rgbReserved, 60);
  // Entry 3 lies beyond the three tRNS bytes, so it reads as opaque.
  EXPECT_EQ(several.PaletteData()[3].rgbReserved, 255);
  EXPECT_TRUE(several.info.alphaPalette);
  EXPECT_EQ(several.alpha, nullptr);
  EXPECT_EQ(several.info.backgroundIndex, -1);

  PxImage one;
  ASSERT_TRUE(one.LoadFile(Wide(Make("one.png", "PNG8:")), kFormatPng));
  EXPECT_FALSE(one.info.alphaPalette);
  EXPECT_EQ(one.info.backgroundIndex, 0);

  PxImage rgba;
  ASSERT_TRUE(rgba.LoadFile(Wide(Make("rgba.png", "PNG32:")), kFormatPng));
  EXPECT_NE(rgba.alpha, nullptr);
}

TEST_F(PngFiles, ResolutionAndDimensionsOnly) {
  struct Case { const char* args; int dpi; };
  // 37.8 px/cm is 3780 per metre, which rounds to 96 dpi; a file without pHYs is also expected to
  // report 96.
  const Case cases[] = {{"-units PixelsPerInch -density 300 PNG24:", 300},
                        {"-units PixelsPerCentimeter -density 37.8 PNG24:", 96},
                        {"-define png:exclude-chunks=pHYs PNG24:", 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    PxImage image;
    ASSERT_TRUE(image.LoadFile(Wide(Make("dpi.png", c.args)), kFormatPng));
    EXPECT_EQ(image.info.xDpi, c.dpi);
    EXPECT_EQ(image.info.yDpi, c.dpi);
  }
  PxImage dims;
  // escape = -1 asks for the header only: Decode succeeds with the size but no pixels.
  dims.info.escape = -1;
  std::vector<uint8_t> bytes = ReadAll(Make("dims.png", "PNG24:"));
  // PxMemFile reads `bytes` directly, so the vector must outlive `file`.
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(dims.Decode(&file, kFormatPng));
  EXPECT_EQ(dims.Width(), 37u);
  EXPECT_EQ(dims.Height(), 23u);
  EXPECT_FALSE(dims.HasPixels());
}

// Returns the path so that callers can pass the written file straight to a check. The fopen result
// is handed to PxIOFile as it is.
std::filesystem::path EncodeTo(PxImage& image, const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  PxIOFile file(f);
  EXPECT_TRUE(image.Encode(&file, kFormatPng)) << image.LastError();
  std::fclose(f);
  return path;
}

// Transparency is what a reader finds in the file. An image that held a
// picture with transparent entries and then loads one without must not keep
// them: written again, the new picture would come out see-through.
TEST_F(PngFiles, TransparencyIsNotInheritedFromTheEarlierPicture) {
  // An opaque 8-bit palette picture encoded to an in-memory BMP, which has no field for
  // transparency, serves as the second picture.
  PxImage opaque(37, 23, 8, kFormatUnknown);
  opaque.MakeStandardPalette();
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) opaque.StorePixelIndex(x, y, uint8_t((x * 5 + y) % 200));
  PxMemFile bmp;
  ASSERT_TRUE(bmp.Open());
  ASSERT_TRUE(opaque.Encode(&bmp, kFormatBmp));

  for (const char* earlier : {"several", "one"}) {
    SCOPED_TRACE(earlier);
    PxImage image;
    const std::string code = std::string(earlier) == "several" ? "kw['transparency'] = bytes([0, 60, 120])"
                                                               : "kw['transparency'] = 3";
    ASSERT_TRUE(image.LoadFile(Wide(Pillow("earlier.png", PillowPalette(256, code))), kFormatPng));
    // Confirms that the earlier picture set one of the two transparency fields; otherwise a clean
    // result would prove nothing.
    ASSERT_TRUE(image.info.alphaPalette || image.info.backgroundIndex >= 0);

    // Rewinds because the previous iteration read the BMP to its end.
    bmp.SeekTo(0, 0);
    ASSERT_TRUE(image.Decode(&bmp, kFormatBmp)) << image.LastError();
    EXPECT_FALSE(image.info.alphaPalette);
    EXPECT_EQ(image.info.backgroundIndex, -1);
    auto out = EncodeTo(image, dir_ / "again.png");
    // Pillow reports None when the written file has no transparency chunk.
    EXPECT_EQ(RunCapture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                         "print(Image.open(sys.argv[1]).info.get('transparency'))\" '" + out.string() + "'"),
              "None\n");
  }
}

// A true-colour PNG with one transparent colour keeps that colour when it is
// written again, in the transparency and background chunks.
TEST_F(PngFiles, TrueColourTransparentColourSurvivesAWrite) {
  // A 9x4 picture of one colour with a single black pixel at (2, 1), written with that one colour
  // as the key.
  auto in = Pillow("rgb-trns.png",
                   "im = Image.new('RGB', (9, 4), (200, 120, 40))\n"
                   "im.putpixel((2, 1), (0, 0, 0))\n"
                   "kw['transparency'] = (200, 120, 40)");
  PxImage image;
  ASSERT_TRUE(image.LoadFile(Wide(in), kFormatPng));
  ASSERT_EQ(image.Bpp(), 24u);
  // With 24 bits per pixel, backgroundIndex 0 only marks that a key colour is present;
  // Transparent() compares pixels with backgroundColor.
  ASSERT_EQ(image.info.backgroundIndex, 0);
  auto out = EncodeTo(image, dir_ / "rgb-trns-again.png");
  EXPECT_EQ(RunCapture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                       "print(Image.open(sys.argv[1]).info.get('transparency'))\" '" + out.string() + "'"),
            "(200, 120, 40)\n");
  // For true colour the background chunk holds three 16-bit big-endian samples, so 200 is stored
  // as 0, 200.
  EXPECT_EQ(ChunkData(out, "bKGD"), (std::vector<uint8_t>{0, 200, 0, 120, 0, 40}));

  // With an alpha plane, only pixels of that colour become transparent; the
  // black one stays opaque.
  ASSERT_TRUE(image.CreateAlphaPlane());
  out = EncodeTo(image, dir_ / "rgba-again.png");
  // The plane is bottom up: top row 1 of 4 is row 2, so index 2 * 9 + 2 is the black pixel and
  // index 0 is the bottom-left pixel, which has the key colour.
  EXPECT_EQ(image.alpha[2 * 9 + 2], 255);  // row 2 from the bottom is row 1 from the top
  EXPECT_EQ(image.alpha[0], 0);
}

// A 16-bit transparent colour is one exact value: a pixel that shares only
// its high byte with the key (0x12FF for 0x1234) stays opaque, as ImageMagick
// and Pillow read it, and stays so when the picture is written again.
TEST_F(PngFiles, SixteenBitTransparentColourMatchesAllBits) {
  // 9 x 9 pixels of four values (key, same high byte, same high byte, other),
  // as a 16-bit PGM and PPM for ImageMagick.
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import struct, sys\n"
                    "grey = [0x1234, 0x12FF, 0x1200, 0x5678]\n"
                    "rgb = [(0x1234, 0x5678, 0x9ABC), (0x12FF, 0x5678, 0x9ABC), (0x1234, 0x5600, 0x9ABC), (0x1234, 0x5678, 0x9AFF)]\n"
                    "k = [(x + y * 2) % 4 for y in range(9) for x in range(9)]\n"
                    "open(sys.argv[1] + '/key.pgm', 'wb').write(b'P5 9 9 65535\\n' + b''.join(struct.pack('>H', grey[i]) for i in k))\n"
                    "open(sys.argv[1] + '/key.ppm', 'wb').write(b'P6 9 9 65535\\n' + b''.join(struct.pack('>3H', *rgb[i]) for i in k))\n"
                    "from PIL import Image\n"
                    "im = Image.new('I', (9, 9)); im.putdata([grey[i] for i in k])\n"
                    "im.save(sys.argv[1] + '/pillow-grey16.png', transparency=0x1234)\" '" + dir_.path().string() + "'"));
  auto magick = [&](const std::string& name, const std::string& args) {
    auto out = dir_ / name;
    EXPECT_TRUE(Shell("convert-im6.q16 " + args + "'" + out.string() + "'"));  // args end with the format
    return out;
  };
  // The paths are quoted once here because both are spliced into several ImageMagick commands.
  const std::string pgm = "'" + (dir_ / "key.pgm").string() + "'", ppm = "'" + (dir_ / "key.ppm").string() + "'";
  // A 16-bit-per-channel colour, so the key is the exact grey 0x1234 and not its 8-bit rounding.
  const std::string grey = " -depth 16 -transparent '#123412341234' -define png:color-type=0 -define png:bit-depth=16 ";
  const std::string rgb = " -depth 16 -transparent '#123456789ABC' -define png:color-type=2 ";
  struct Case { const char* name; std::filesystem::path file; const char* ihdr; uint32_t bpp; };
  const Case cases[] = {
      {"grey, Pillow", dir_ / "pillow-grey16.png", "0/16/0", 8},
      {"grey interlaced, ImageMagick", magick("grey16i.png", pgm + grey + "-interlace PNG PNG:"), "0/16/1", 8},
      {"RGB, ImageMagick", magick("rgb16.png", ppm + rgb + "PNG48:"), "2/16/0", 24},
      {"RGB interlaced, ImageMagick", magick("rgb16i.png", ppm + rgb + "-interlace PNG PNG48:"), "2/16/1", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Ihdr(c.file), c.ihdr);
    // A grey key is one 16-bit sample (2 bytes) and an RGB key is three (6 bytes), which shows
    // that the key was written at full depth.
    ASSERT_EQ(ChunkData(c.file, "tRNS").size(), std::string(c.ihdr)[0] == '0' ? 2u : 6u);
    PxImage image;
    ASSERT_TRUE(image.LoadFile(Wide(c.file), kFormatPng)) << image.LastError();
    EXPECT_EQ(image.Bpp(), c.bpp);
    ExpectSamePixels(image, c.file);
    // The top row starts with the key, then a pixel sharing its high bytes.
    auto seeThrough = [&](int32_t x) {
      // In a 9x9 picture the top row is y = 8 and its alpha starts at 8 * 9. With y = 0 the
      // pattern (x + y * 2) % 4 is x % 4, so x = 0 is the key and x = 1 shares only its high byte.
      return Transparent(image, x, 8) || (image.alpha && image.alpha[8 * 9 + x] == 0);
    };
    EXPECT_TRUE(seeThrough(0));
    EXPECT_FALSE(seeThrough(1));
    auto out = EncodeTo(image, dir_ / "again.png");
    // Comparing the image with its own rewritten file checks that the writer keeps the full 16-bit
    // key and does not widen it to the high byte.
    ExpectSamePixels(image, out);
  }
}

TEST_F(PngFiles, RoundTripsThroughImageMagick) {
  struct Case { const char* name; const char* args; uint32_t option; const char* ihdr; };
  const Case cases[] = {
      {"true colour", "-alpha off PNG24:", 0, "2/8/0"},
      {"true colour and alpha", "PNG32:", 0, "6/8/0"},
      {"interlaced", "-alpha off PNG24:", 1, "2/8/1"},
      {"palette with one transparent entry", "PNG8:", 0, "3/8/0"},
      {"grey ramp", "-alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:", 0, "0/8/0"},
      {"grey and alpha", "-colorspace Gray -depth 8 -define png:color-type=4 PNG:", 0, "4/8/0"},
  };
  auto roundTrip = [&](const std::filesystem::path& in, uint32_t option, const char* ihdr) {
    PxImage image;
    ASSERT_TRUE(image.LoadFile(Wide(in), kFormatPng));
    // Sets the writer's option from the case; the expected IHDR shows bit 0 selecting interlacing,
    // as in "3/4/1" for option 1.
    image.info.codecOptions[4] = option;
    auto out = EncodeTo(image, dir_ / "out.png");
    EXPECT_EQ(Ihdr(out), ihdr);
    ExpectSamePixels(image, out);
    PxImage back;
    ASSERT_TRUE(back.LoadFile(Wide(out), kFormatPng));
    // -1 means no differing position, so the reread pixels equal the image that was written.
    EXPECT_EQ(FirstDifference(TopDownRgb(back), TopDownRgb(image)), -1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    roundTrip(Make("in.png", c.args), c.option, c.ihdr);
  }
  // The trace stays in effect to the end of the test and labels each Pillow round trip.
  SCOPED_TRACE("Pillow palettes");
  roundTrip(Pillow("p1.png", PillowPalette(2, "kw['bits'] = 1")), 0, "3/1/0");
  // The 2-bit palette decodes to 4 bits per pixel, as in the flavour cases, so it is written back
  // at 4 bits.
  roundTrip(Pillow("p2.png", PillowPalette(4, "kw['bits'] = 2")), 6, "3/4/0");
  roundTrip(Pillow("p4.png", PillowPalette(16, "kw['bits'] = 4")), 1, "3/4/1");
  roundTrip(Pillow("pa.png", PillowPalette(256, "kw['transparency'] = bytes([0, 60, 120])")), 0, "3/8/0");
}

// A 9x5 standard-palette picture that uses indices 0 to 7, with entry 5 marked as the transparent
// one.
PxImage PaletteWithTransparentFive() {
  PxImage image(9, 5, 8, kFormatBmp);
  image.MakeStandardPalette();
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) image.StorePixelIndex(x, y, uint8_t((x + y) % 8));
  image.info.backgroundIndex = 5;
  return image;
}

TEST_F(PngFiles, TransparentEntryGoesFirstAndTheCallerKeepsItsPalette) {
  PxImage image = PaletteWithTransparentFive();
  // Copies the 40-byte header, the 1024-byte palette and the pixels, so any trace of the writer's
  // swap of entry 5 to the front would show in the comparison below.
  std::vector<uint8_t> before(image.dib, image.dib + 40 + 1024 + image.ImageBytes());
  auto out = EncodeTo(image, dir_ / "five.png");
  EXPECT_EQ(0, std::memcmp(before.data(), image.dib, before.size()));
  EXPECT_EQ(image.info.backgroundIndex, 5);
  ExpectSamePixels(image, out);
  PxImage back;
  ASSERT_TRUE(back.LoadFile(Wide(out), kFormatPng));
  // The written file holds the transparent entry at index 0, and reading it back reports that
  // index.
  EXPECT_EQ(back.info.backgroundIndex, 0);
  const RGBQUAD five = image.PaletteData()[5];
  // Entry 0 of the reread palette has the colour of entry 5, and its reserved byte reads 0 because
  // that entry is transparent.
  EXPECT_TRUE(SameQuad(back.PaletteData()[0], RGBQUAD{five.rgbBlue, five.rgbGreen, five.rgbRed, 0}));

  // The background chunk names the transparent colour where the file keeps
  // it: entry 0, not the entry it had in the picture.
  EXPECT_EQ(ChunkData(out, "bKGD"), std::vector<uint8_t>{0});
}

// A file that accepts a few bytes and then refuses every write.
class FailingFile : public PxMemFile {
 public:
  // `accepted_` is a budget shared by all writes; a block that no longer fits is refused whole and
  // returns 0, with nothing of it stored.
  explicit FailingFile(size_t accepted) : accepted_(accepted) { Open(); }
  size_t WriteBlock(const void* buffer, size_t size, size_t count) override {
    // With 100 accepted, for example, an 8-byte signature leaves 92 for the writes that follow.
    if (size * count > accepted_) return 0;
    accepted_ -= size * count;
    return PxMemFile::WriteBlock(buffer, size, count);
  }
 private:
  size_t accepted_;
};

TEST_F(PngFiles, FailedWriteRestoresPaletteAndBackground) {
  // The write fails inside libpng, after the palette swap.
  PxImage image = PaletteWithTransparentFive();
  std::vector<uint8_t> before(image.dib, image.dib + 40 + 1024 + image.ImageBytes());
  // A budget of 0 fails on the first write, while 100 and 850 fail later inside libpng; each time
  // the palette and background index must come back unchanged.
  for (size_t accepted : {size_t{0}, size_t{100}, size_t{850}}) {
    FailingFile file(accepted);
    EXPECT_FALSE(image.Encode(&file, kFormatPng));
    EXPECT_STREQ(image.LastError(), "Error saving PNG file");
    EXPECT_EQ(0, std::memcmp(before.data(), image.dib, before.size()));
    EXPECT_EQ(image.info.backgroundIndex, 5);
  }
  // A full disk shows only when the written data is flushed.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  {
    // The PxIOFile lives in its own scope so that it is gone before the stream is closed below.
    PxIOFile file(full);
    EXPECT_FALSE(image.Encode(&file, kFormatPng));
  }
  std::fclose(full);
  EXPECT_STREQ(image.LastError(), "Error saving PNG file");
  EXPECT_EQ(0, std::memcmp(before.data(), image.dib, before.size()));

  // A colour palette with an alpha plane has no PNG colour type.
  ASSERT_TRUE(image.CreateAlphaPlane());
  PxMemFile mem;
  mem.Open();
  // Refused before any data is written, and the palette is still expected to match the snapshot.
  EXPECT_FALSE(image.Encode(&mem, kFormatPng));
  EXPECT_STREQ(image.LastError(), "Error saving PNG file");
  EXPECT_EQ(0, std::memcmp(before.data(), image.dib, before.size()));
  EXPECT_EQ(image.info.backgroundIndex, 5);
}

TEST(PngEncode, Refusals) {
  PxImage empty;
  PxMemFile mem;
  mem.Open();
  // An image without pixels is refused with its own error text, and so is a codec given no file.
  EXPECT_FALSE(empty.Encode(&mem, kFormatPng));
  EXPECT_STREQ(empty.LastError(), "null image!!!");
  PxImagePNG png;
  EXPECT_FALSE(png.Encode(nullptr));
  EXPECT_STREQ(png.LastError(), "null file handler");
}

TEST(PngRows, ExpandTwoBitRow) {
  // Eight 2-bit samples become eight 4-bit nibbles in place, so the row needs four bytes of room:
  // 00 01 10 11 becomes 0x01, 0x23.
  uint8_t row[4] = {0b00011011, 0b11100100, 0, 0};  // 0 1 2 3 3 2 1 0
  ExpandTwoBitRow(row, 8);
  EXPECT_EQ(row[0], 0x01);
  EXPECT_EQ(row[1], 0x23);
  EXPECT_EQ(row[2], 0x32);
  EXPECT_EQ(row[3], 0x10);
}

// Damaged files end with false and a text, never a crash (sanitizer run).
// Of two eXIf chunks the first is the picture's, in a whole read and a
// header read alike; a chunk whose byte order is neither "II" nor "MM" gives
// no orientation. Neither is a chunk too long to read: the picture reads.
TEST_F(PngFiles, SecondOrUnreadableExifChunk) {
  const std::vector<uint8_t> png = ReadAll(Make("plain.png", "PNG24:"));
  // Builds a whole chunk: the big-endian length, the type, the data and zlib's CRC-32 over type
  // and data, so the reader sees a checksum that holds.
  auto chunk = [](const char* type, std::vector<uint8_t> data) {
    std::vector<uint8_t> c = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                              uint8_t(data.size())};
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), c.data() + 4, uInt(c.size() - 4)));
    for (int shift : {24, 16, 8, 0}) c.push_back(uint8_t(crc >> shift));
    return c;
  };
  // A big-endian TIFF header and one IFD entry, Orientation = `o`.
  auto exif = [](uint8_t o, const char* order = "MM") {
    // A TIFF header with byte order, magic 42 and first IFD at offset 8, then one entry: tag
    // 0x0112 (Orientation), type 3 (SHORT), count 1, value `o`, and a next-IFD offset of 0.
    return std::vector<uint8_t>{uint8_t(order[0]), uint8_t(order[1]), 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12,
                                0, 3, 0, 0, 0, 1, 0, o, 0, 0, 0, 0, 0, 0};
  };
  auto withChunks = [&](std::vector<std::vector<uint8_t>> chunks) {
    // std::end minus 1 drops the string's terminating NUL, and the final minus 4 steps back to the
    // length field, so the new chunks go right before the first IDAT.
    const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) - 4;
    std::vector<uint8_t> b(png.begin(), idat);
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), idat, png.end());
    return b;
  };
  struct Case { const char* name; std::vector<uint8_t> bytes; int orientation; };
  const Case cases[] = {
      {"one chunk", withChunks({chunk("eXIf", exif(6))}), 6},
      {"a second chunk", withChunks({chunk("eXIf", exif(6)), chunk("eXIf", exif(3))}), 6},
      {"byte order XX", withChunks({chunk("eXIf", exif(6, "XX"))}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool headerOnly : {false, true}) {
      std::vector<uint8_t> bytes = c.bytes;
      PxMemFile file(bytes.data(), int32_t(bytes.size()));
      PxImage image;
      if (headerOnly) image.info.escape = -1;  // the size and metadata only
      ASSERT_TRUE(image.Decode(&file, kFormatPng)) << image.LastError();
      EXPECT_EQ(image.info.exif.orientation, c.orientation) << headerOnly;
      EXPECT_EQ(image.Width(), 37u);
    }
  }
}

TEST_F(PngFiles, MalformedFiles) {
  std::vector<uint8_t> good = ReadAll(Make("good.png", "PNG32:"));
  std::vector<uint8_t> inter = ReadAll(Make("inter.png", "-interlace PNG -depth 16 PNG64:"));
  // `b` is taken by value, and `offset` counts from the IHDR data at byte 16: 0 is the width, 8
  // the bit depth and 9 the colour type.
  auto ihdrAt = [](std::vector<uint8_t> b, size_t offset, std::vector<uint8_t> bytes, bool fixCrc) {
    for (size_t i = 0; i < bytes.size(); ++i) b[16 + offset + i] = bytes[i];
    if (fixCrc) {
      // Recompute the IHDR checksum so that libpng looks at the values.
      uint32_t crc = 0xFFFFFFFFu;
      // The bitwise CRC-32 used by PNG over the type and the 13 data bytes (bytes 12 to 28); 0u -
      // (crc & 1u) is all ones exactly when the low bit is set.
      for (size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
      crc ^= 0xFFFFFFFFu;
      // The checksum is stored big-endian in bytes 29 to 32, just after the IHDR data.
      b[29] = uint8_t(crc >> 24); b[30] = uint8_t(crc >> 16); b[31] = uint8_t(crc >> 8); b[32] = uint8_t(crc);
    }
    return b;
  };
  struct Case { const char* name; std::vector<uint8_t> bytes; int ok; const char* error; };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0, "Read Error"});
  cases.push_back({"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0}, 0, nullptr});
  // Cuts after the signature, inside IHDR, just past it, halfway, and 13 bytes short, which
  // removes the 12-byte IEND chunk and one byte more.
  for (size_t cut : {size_t{8}, size_t{20}, size_t{40}, good.size() / 2, good.size() - 13}) {
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), 0, nullptr});
  }
  cases.push_back({"interlaced cut short", std::vector<uint8_t>(inter.begin(), inter.begin() + long(inter.size() * 2 / 3)), 0, nullptr});
  // Without the checksum fix, libpng rejects the chunk before it looks at the width.
  cases.push_back({"IHDR checksum wrong", ihdrAt(good, 0, {0, 0, 0, 99}, false), 0, nullptr});
  cases.push_back({"width 0", ihdrAt(good, 0, {0, 0, 0, 0}, true), 0, nullptr});
  // Width and height become 0x7530 each, 30000 by 30000 pixels, which the test expects to hit the
  // image's memory limit with its own message.
  cases.push_back({"beyond the memory limit", ihdrAt(good, 0, {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30}, true), 0, "PXIMAGE_MAX_MEMORY exceeded"});
  cases.push_back({"colour type 5", ihdrAt(good, 9, {5}, true), 0, nullptr});
  cases.push_back({"bit depth 3", ihdrAt(good, 8, {3}, true), 0, nullptr});
  {
    std::vector<uint8_t> b = good;
    // Flips every fifth byte from offset 60 on and spares the last 20 bytes, damaging the
    // compressed data while keeping the header readable.
    for (size_t i = 60; i < b.size() - 20; i += 5) b[i] ^= 0x33;
    cases.push_back({"scrambled data", b, 0, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    // An empty vector has no data pointer, so the file is made without a buffer and opened
    // instead.
    PxMemFile file(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
    if (bytes.empty()) file.Open();
    PxImage image;
    const bool ok = image.Decode(&file, kFormatPng);
    // Every case has ok = 0: each damaged file must make Decode return false, keep no pixels and
    // leave an error text.
    EXPECT_EQ(ok, c.ok == 1);
    EXPECT_FALSE(image.HasPixels());
    EXPECT_NE(*image.LastError(), 0);
    if (c.error) {
      EXPECT_STREQ(image.LastError(), c.error);
    }
  }
}

}  // namespace
