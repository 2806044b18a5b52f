// The GIF reader and writer: frame by frame against Pillow, our files read
// back by Pillow and ImageMagick, and a damaged-file table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "imagelib/PxFile.h"
#include "imagelib/PxImage.h"
#include "imagelib/PxImageGIF.h"
#include "jpeg_test_util.h"

using namespace pwtest;

namespace {

const std::string kBuilder = std::string(PW_TEST_SOURCE_DIR) + "/gif_build.py";

// Pillow's view of every frame (or of those listed, in ascending order), as
// RGBA, top row first.
std::vector<std::vector<uint8_t>> PillowFrames(const std::filesystem::path& gif, int* width, int* height,
                                               const std::vector<int>& only = {}) {
  std::string list;
  for (int n : only) list += (list.empty() ? "" : ",") + std::to_string(n);
  std::string out = RunCapture(
      "/usr/bin/python3 -c \"import sys; from PIL import Image\n"
      "im = Image.open(sys.argv[1]); o = sys.stdout.buffer\n"
      "want = [int(n) for n in sys.argv[2].split(',') if n] or range(im.n_frames)\n"
      "o.write(b'%d %d %d\\n' % (im.size[0], im.size[1], len(want)))\n"
      "for i in want:\n"
      "    im.seek(i); o.write(im.convert('RGBA').tobytes())\" '" + gif.string() + "' '" + list + "'");
  int frames = 0;
  std::sscanf(out.c_str(), "%d %d %d", width, height, &frames);
  size_t pos = out.find('\n') + 1;
  const size_t bytes = size_t(*width) * size_t(*height) * 4;
  std::vector<std::vector<uint8_t>> result;
  for (int i = 0; i < frames && pos + bytes <= out.size(); ++i, pos += bytes)
    result.emplace_back(out.begin() + long(pos), out.begin() + long(pos + bytes));
  return result;
}

// Compares our composed frame with Pillow's: transparent where Pillow has
// alpha 0, the same colour everywhere else.
void ExpectSameFrame(const PxImage& ours, const std::vector<uint8_t>& rgba, int width, int height,
                     bool checkTransparency = true) {
  ASSERT_EQ(int(ours.Width()), width);
  ASSERT_EQ(int(ours.Height()), height);
  int mismatches = 0;
  for (int r = 0; r < height && mismatches < 5; ++r) {
    for (int x = 0; x < width && mismatches < 5; ++x) {
      const uint8_t* p = &rgba[(size_t(r) * width + x) * 4];
      const int32_t y = height - 1 - r;
      // A palette screen's transparent index, or a true-colour screen's
      // transparent colour.
      const bool transparent = ours.info.backgroundIndex >= 0 && ours.IsPixelTransparent(x, y);
      if (p[3] == 0) {
        if (checkTransparency && !transparent) {
          ADD_FAILURE() << "pixel (" << x << "," << r << ") should be transparent";
          ++mismatches;
        }
        continue;
      }
      const RGBQUAD c = ours.PixelColorAt(x, y, false);
      if (transparent || c.rgbRed != p[0] || c.rgbGreen != p[1] || c.rgbBlue != p[2]) {
        ADD_FAILURE() << "pixel (" << x << "," << r << "): ours " << int(c.rgbRed) << "," << int(c.rgbGreen)
                      << "," << int(c.rgbBlue) << (transparent ? " transparent" : "") << ", Pillow "
                      << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        ++mismatches;
      }
    }
  }
}

bool LoadFrame(const std::filesystem::path& gif, int frame, PxImage& image) {
  image.info.frame = frame;
  return image.LoadFile(Wide(gif), kFormatGif);
}

// Frame `frame` of a GIF file's bytes, decoded from memory.
bool DecodeFrame(std::vector<uint8_t>& bytes, size_t frame, PxImageGIF& image) {
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  image.info.frame = int32_t(frame);
  return image.Decode(&file);
}

class GifFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Shell("/usr/bin/python3 " + kBuilder + " '" + dir_.path().string() + "'")); }
  TempDir dir_;
};

TEST_F(GifFiles, FrameByFrameAgainstPillow) {
  for (const char* name : {"disposal2.gif", "disposal2_partial.gif", "disposal3.gif", "transparency.gif",
                           "local_table.gif", "short_first_transparent.gif",
                           "bilevel.gif", "sixteen.gif", "interlace_1.gif", "interlace_2.gif",
                           "interlace_3.gif", "interlace_4.gif", "interlace_5.gif", "interlace_8.gif",
                           "interlace_9.gif", "interlace_13.gif", "interlace_40.gif"}) {
    SCOPED_TRACE(name);
    int w = 0, h = 0;
    auto expected = PillowFrames(dir_ / name, &w, &h);
    ASSERT_FALSE(expected.empty());
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      PxImage image;
      ASSERT_TRUE(LoadFrame(dir_ / name, int(n), image)) << image.LastError();
      EXPECT_EQ(image.info.frameCount, int(expected.size()));
      EXPECT_EQ(image.info.formatId, kFormatGif);
      ExpectSameFrame(image, expected[n], w, h);
    }
  }
}

// Frames off the screen are counted as the peers count them, keep their
// delays, and show the screen as it stands (Pillow's frames); the last
// frame shows only its corner on the screen.
TEST_F(GifFiles, FramesOffTheScreenAreCountedAndDrawNothing) {
  const auto gif = dir_ / "off_screen.gif";
  int w = 0, h = 0;
  auto pillow = PillowFrames(gif, &w, &h);
  ASSERT_EQ(pillow.size(), 6u);
  EXPECT_EQ(RunCapture("identify-im6.q16 '" + gif.string() + "' | wc -l"), "6\n");
  const uint32_t delays[] = {5, 6, 7, 8, 9, 11};
  for (size_t n = 0; n < pillow.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PxImage image;
    ASSERT_TRUE(LoadFrame(gif, int(n), image)) << image.LastError();
    EXPECT_EQ(image.info.frameCount, 6);
    EXPECT_EQ(image.info.frameDelay, delays[n]);
    EXPECT_FALSE(image.IsDamaged());
    ExpectSameFrame(image, pillow[n], w, h);
  }
  PxImage all;
  all.info.getAllFrames = true;
  ASSERT_TRUE(LoadFrame(gif, 0, all)) << all.LastError();
  ASSERT_EQ(all.frameListSize, 6);
  for (size_t n = 0; n < pillow.size(); ++n) {
    ASSERT_NE(all.frames[n], nullptr);
    ExpectSameFrame(*all.frames[n], pillow[n], w, h);
  }
}

TEST_F(GifFiles, FrameFieldsDepthsAndComment) {
  PxImage image;
  ASSERT_TRUE(LoadFrame(dir_ / "disposal2.gif", 1, image));
  EXPECT_EQ(image.info.frameDelay, 10u);
  EXPECT_EQ(image.info.disposal, 1);
  EXPECT_EQ(image.Bpp(), 8u);
  ASSERT_TRUE(LoadFrame(dir_ / "bilevel.gif", 0, image));
  EXPECT_EQ(image.Bpp(), 1u);
  ASSERT_TRUE(LoadFrame(dir_ / "sixteen.gif", 0, image));
  EXPECT_EQ(image.Bpp(), 4u);

  // The comment and loop count stay on the format object.
  for (auto [name, loop] : {std::pair<const char*, int>{"local_table.gif", 3}, {"disposal2.gif", 0}}) {
    std::vector<uint8_t> bytes = ReadAll(dir_ / name);
    PxMemFile file(bytes.data(), int32_t(bytes.size()));
    PxImageGIF gif;
    ASSERT_TRUE(gif.Decode(&file));
    EXPECT_EQ(gif.LoopCount(), loop);
  }
  std::vector<uint8_t> bytes = ReadAll(dir_ / "bilevel.gif");
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  PxImageGIF gif;
  ASSERT_TRUE(gif.Decode(&file));  // the empty comment after it did not end the scan
  EXPECT_STREQ(gif.Comment(), "");
}

TEST_F(GifFiles, FrameOutsideTheFileFailsWithTheCount) {
  PxImage image;
  EXPECT_FALSE(LoadFrame(dir_ / "disposal3.gif", 3, image));
  EXPECT_EQ(image.info.frameCount, 3);
  EXPECT_FALSE(LoadFrame(dir_ / "disposal3.gif", -1, image));
}

TEST_F(GifFiles, AllFramesAtOnce) {
  PxImage image;
  image.info.getAllFrames = true;
  ASSERT_TRUE(LoadFrame(dir_ / "transparency.gif", 0, image));
  ASSERT_NE(image.frames, nullptr);
  ASSERT_EQ(image.frameListSize, 3);
  int w = 0, h = 0;
  auto expected = PillowFrames(dir_ / "transparency.gif", &w, &h);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(image.frames[n], nullptr);
    ExpectSameFrame(*image.frames[n], expected[size_t(n)], w, h);
  }
}

// ImageMagick's view of every frame (-coalesce), as RGBA, top row first.
std::vector<std::vector<uint8_t>> MagickFrames(const std::filesystem::path& gif, int* width, int* height) {
  std::string size = RunCapture("identify-im6.q16 -format '%W %H\\n' '" + gif.string() + "'");
  std::sscanf(size.c_str(), "%d %d", width, height);
  std::vector<uint8_t> out = RunBytes("convert-im6.q16 '" + gif.string() + "' -coalesce -depth 8 rgba:-");
  const size_t bytes = size_t(*width) * size_t(*height) * 4;
  std::vector<std::vector<uint8_t>> result;
  for (size_t pos = 0; bytes > 0 && pos + bytes <= out.size(); pos += bytes)
    result.emplace_back(out.begin() + long(pos), out.begin() + long(pos + bytes));
  return result;
}

// Files without a global colour table whose first frame is smaller than the
// screen are composed in true colour: each frame as the peers show it, with
// transparent pixels left out and every disposal applied. (Pillow fills a
// disposed rectangle with an opaque background colour where ImageMagick and
// the browsers clear it, so the file with disposals is compared with
// ImageMagick. The first, opaque file is compared with Pillow where its
// frames have drawn; the screen no frame has covered yet is transparent, as
// browsers show it, where Pillow shows black and ImageMagick white.)
TEST_F(GifFiles, NoGlobalTableComposesOnTrueColour) {
  for (const char* name : {"no_global.gif", "no_global_disposal.gif"}) {
    SCOPED_TRACE(name);
    const bool magick = std::string(name) == "no_global_disposal.gif";
    int w = 0, h = 0;
    auto expected = magick ? MagickFrames(dir_ / name, &w, &h) : PillowFrames(dir_ / name, &w, &h);
    ASSERT_GE(expected.size(), 2u);
    if (!magick) {  // frames of 10 x 6 at (0, 0) and (10, 6)
      for (size_t n = 0; n < expected.size(); ++n)
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x)
            if (!((x < 10 && r < 6) || (n > 0 && x >= 10 && r >= 6))) expected[n][(size_t(r) * w + x) * 4 + 3] = 0;
    }
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      PxImage image;
      ASSERT_TRUE(LoadFrame(dir_ / name, int(n), image)) << image.LastError();
      EXPECT_EQ(image.Bpp(), 24u);
      EXPECT_FALSE(image.IsDamaged());
      ExpectSameFrame(image, expected[n], w, h);
    }
    PxImage all;
    all.info.getAllFrames = true;
    ASSERT_TRUE(LoadFrame(dir_ / name, 0, all)) << all.LastError();
    ASSERT_EQ(all.frameListSize, int(expected.size()));
    for (size_t n = 0; n < expected.size(); ++n) {
      ASSERT_NE(all.frames[n], nullptr);
      ExpectSameFrame(*all.frames[n], expected[n], w, h);
    }
  }
}

// Files that name no transparent index: what disposal 2 gives back is
// transparent, as ImageMagick and browsers show it, never a palette entry
// made opaque. ImageMagick's own files: one global table of four colours
// (the screen takes an entry past them), of 256 colours the screen does not
// all show (it takes one it does not show), of 256 colours all shown (the
// screen goes to true colour: the palette, tiled, shows each colour twice
// apart), tables of their own (true colour by their colours), and 256
// colours with the first frame cleared whole (the new screen takes an
// index the next frame does not show). Where transparency cannot be kept, the cleared pixels
// hold the screen's background colour, or the next colour no palette
// entry has.
TEST(GifClear, DisposalTwoWithoutTransparentIndexAgainstImageMagick) {
  TempDir dir;
  const std::string four = (dir / "four.png").string(), all = (dir / "all.png").string();
  ASSERT_TRUE(Shell("convert-im6.q16 -size 4x1 xc:'rgb(30,90,160)' -fill 'rgb(250,200,40)' -draw 'point 1,0' "
                    "-fill 'rgb(200,30,30)' -draw 'point 2,0' -fill 'rgb(20,160,60)' -draw 'point 3,0' '" + four +
                    "' && convert-im6.q16 -size 16x16 xc: -channel R -fx 'i/15' -channel G -fx 'j/15' -channel B "
                    "-fx 0.3 +channel '" + all + "'"));
  const std::string drawn = "-size 40x30 xc:'rgb(30,90,160)' -fill 'rgb(250,200,40)' -draw 'rectangle 2,2 12,9'";
  const std::string frames =
      " -dispose Background -delay 4 \\( -size 10x8 xc:'rgb(200,30,30)' -repage +5+4 \\)"
      " \\( -size 6x6 xc:'rgb(20,160,60)' -repage +20+10 \\) \\( -size 7x5 xc:'rgb(250,200,40)' -repage +30+20 \\)";
  const std::pair<const char*, std::string> files[] = {
      {"four_colours.gif", drawn + frames + " +dither -remap '" + four + "'"},
      {"some_of_256.gif", drawn + frames + " +dither -remap '" + all + "'"},
      {"all_of_256.gif", "-size 40x30 tile:'" + all + "'" + frames + " +dither -remap '" + all + "'"},
      {"own_tables.gif", drawn + frames},
      {"whole_screen_cleared.gif", "-dispose Background " + drawn + frames + " +dither -remap '" + all + "'"},
  };
  for (const auto& [name, first] : files) {
    SCOPED_TRACE(name);
    const auto gif = dir.path() / name;
    ASSERT_TRUE(Shell("convert-im6.q16 " + first + " -loop 0 '" + gif.string() + "'"));
    int w = 0, h = 0;
    auto expected = MagickFrames(gif, &w, &h);
    ASSERT_EQ(expected.size(), 4u);
    int cleared = 0;
    const std::string file = name;
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      PxImage image;
      ASSERT_TRUE(LoadFrame(gif, int(n), image)) << image.LastError();
      ExpectSameFrame(image, expected[n], w, h);
      if (file == "four_colours.gif" || file == "some_of_256.gif" || file == "whole_screen_cleared.gif") {
        EXPECT_LT(image.Bpp(), 24u);  // a palette index stands for the clear
      }
      for (size_t i = 3; i < expected[n].size(); i += 4) cleared += expected[n][i] == 0;
      if (n == 2) {
        const std::vector<uint8_t> bytes = ReadAll(gif);
        const uint8_t* background = &bytes[13 + 3 * size_t(bytes[11])];
        const RGBQUAD c = image.PixelColorAt(6, h - 1 - 5, false);  // cleared after frame 1
        EXPECT_EQ(c.rgbRed, background[0]);
        EXPECT_EQ(c.rgbGreen, background[1]);
        EXPECT_NEAR(c.rgbBlue, background[2], 1);
      }
    }
    // Frames 2 and 3 show the rectangles of the frames before them cleared;
    // with the first frame cleared, frames 1 to 3 show all but themselves.
    const int expectedCleared =
        file == "whole_screen_cleared.gif" ? 3 * 40 * 30 - 10 * 8 - 6 * 6 - 7 * 5 : 10 * 8 + (10 * 8 + 6 * 6);
    EXPECT_EQ(cleared, expectedCleared);
  }
}

// ImageMagick's `-layers optimize` output (partial frames, transparency
// and disposals of its choosing) of a sprite moving over a picture, with a
// disc appearing and vanishing: every frame as ImageMagick shows it.
TEST(GifClear, LayersOptimizeOutputAgainstImageMagick) {
  TempDir dir;
  const auto gif = dir.path() / "optimized.gif";
  std::string command = "convert-im6.q16 -delay 5";
  for (int i = 0; i < 24; ++i) {
    command += " \\( -size 120x90 gradient:'rgb(20,40,200)-rgb(240,220,30)' -fill 'rgb(200," + std::to_string(i * 9) +
               ",40)' -draw 'rectangle " + std::to_string(4 + i * 4) + ",10 " + std::to_string(20 + i * 4) + ",30'";
    if (i % 6 < 3) command += " -fill 'rgb(10,200,120)' -draw 'circle 60,60 60," + std::to_string(50 + i % 6) + "'";
    command += " \\)";
  }
  ASSERT_TRUE(Shell(command + " -layers optimize -loop 0 '" + gif.string() + "'"));
  int w = 0, h = 0;
  auto expected = MagickFrames(gif, &w, &h);
  ASSERT_EQ(expected.size(), 24u);
  std::vector<uint8_t> bytes = ReadAll(gif);
  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PxImageGIF image;
    ASSERT_TRUE(DecodeFrame(bytes, n, image)) << image.LastError();
    EXPECT_FALSE(image.IsDamaged());
    ExpectSameFrame(image, expected[n], w, h);
  }
}

// The screen no frame has covered yet is transparent too (browsers show it
// so; ImageMagick and Pillow show an opaque colour there): a first frame
// shorter than the screen and one lying off the screen, without a
// transparent index, over a table with no entry to spare.
TEST_F(GifFiles, UncoveredScreenIsTransparent) {
  int w = 0, h = 0;
  auto pillow = PillowFrames(dir_ / "short_first.gif", &w, &h);
  ASSERT_EQ(pillow.size(), 1u);
  for (int r = 11; r < h; ++r)
    for (int x = 0; x < w; ++x) pillow[0][(size_t(r) * w + x) * 4 + 3] = 0;
  PxImage image;
  ASSERT_TRUE(LoadFrame(dir_ / "short_first.gif", 0, image)) << image.LastError();
  EXPECT_EQ(image.Bpp(), 8u);
  ExpectSameFrame(image, pillow[0], w, h);
}

// Disposal 2 gives back only the frame's rectangle, frame by frame as
// ImageMagick composes it too.
TEST_F(GifFiles, DisposalTwoClearsOnlyTheFramesRectangle) {
  int w = 0, h = 0;
  auto expected = MagickFrames(dir_ / "disposal2_partial.gif", &w, &h);
  ASSERT_EQ(expected.size(), 5u);
  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PxImage image;
    ASSERT_TRUE(LoadFrame(dir_ / "disposal2_partial.gif", int(n), image)) << image.LastError();
    ExpectSameFrame(image, expected[n], w, h);
  }
}

// Frames reaching past the logical screen (ImageMagick's -repage offsets:
// frames 43 to 55 wide on a 40 x 30 screen, one taller than it) are drawn
// clipped to it, as the peers show them, plain and interlaced.
TEST_F(GifFiles, FramesPastTheScreenAreClipped) {
  for (const char* interlace : {"None", "GIF"}) {
    SCOPED_TRACE(interlace);
    const auto gif = dir_ / "past.gif";
    ASSERT_TRUE(Shell("convert-im6.q16 -size 40x30 xc:'rgb(20,40,60)' -dispose None -delay 10 "
                      "\\( -size 43x10 xc:red -repage +5+3 \\) \\( -size 47x12 xc:'rgb(0,0,255)' -repage +2+20 \\) "
                      "\\( -size 55x8 xc:lime -repage +0+25 \\) "
                      "\\( -size 45x40 gradient:yellow-purple -colors 16 -repage +6+4 \\) "
                      "\\( -size 50x6 xc:white -repage +30+0 \\) -interlace " + std::string(interlace) +
                      " -loop 0 '" + gif.string() + "'"));
    int w = 0, h = 0;
    auto expected = MagickFrames(gif, &w, &h);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_EQ(w, 40);
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      PxImage image;
      ASSERT_TRUE(LoadFrame(gif, int(n), image)) << image.LastError();
      EXPECT_EQ(image.info.frameCount, 6);
      EXPECT_FALSE(image.IsDamaged());
      ExpectSameFrame(image, expected[n], w, h);
    }
  }
}

// Small frames with their own colour table over a transparent screen: the
// frames' opaque colour has the index the screen keeps transparent, and must
// still show; the screen stays transparent around them.
TEST_F(GifFiles, LocalTableOverTransparentScreenShows) {
  const auto gif = dir_ / "over_clear.gif";
  ASSERT_TRUE(Shell("convert-im6.q16 -size 40x30 xc:none -dispose Background -delay 10 "
                    "\\( -size 10x10 xc:red -repage +5+5 \\) \\( -size 12x8 xc:blue -repage +20+10 \\) "
                    "-loop 0 '" + gif.string() + "'"));
  int w = 0, h = 0;
  auto magick = MagickFrames(gif, &w, &h);
  int pw = 0, ph = 0;
  auto pillow = PillowFrames(gif, &pw, &ph);
  ASSERT_EQ(magick.size(), 3u);
  ASSERT_EQ(pillow.size(), 3u);
  for (size_t n = 0; n < magick.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PxImage image;
    ASSERT_TRUE(LoadFrame(gif, int(n), image)) << image.LastError();
    ExpectSameFrame(image, magick[n], w, h);
    // Pillow leaves the red square of frame 1 on frame 2, whose disposal
    // clears it (ImageMagick and the browsers clear it).
    if (n < 2) ExpectSameFrame(image, pillow[n], pw, ph);
  }
}

TEST_F(GifFiles, ImageMagickAndPillowFilesAgree) {
  // Peers' own GIFs: ImageMagick's interlaced output and a Pillow animation.
  auto im = dir_ / "im.gif";
  ASSERT_TRUE(Shell("convert-im6.q16 -size 31x19 plasma:fractal -seed 3 -interlace GIF '" + im.string() + "'"));
  auto pil = dir_ / "pil.gif";
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                    "fr = [Image.new('P', (30, 20), i) for i in range(3)]\n"
                    "for i, f in enumerate(fr):\n"
                    "    f.putpalette([v for c in range(256) for v in (c, 255 - c, (c * 5) % 256)])\n"
                    "    f.paste(7 + i, (i * 5, i * 3, i * 5 + 10, i * 3 + 8))\n"
                    "fr[0].save(sys.argv[1], save_all=True, append_images=fr[1:], duration=[50, 60, 70], "
                    "loop=2, disposal=[1, 2, 3], transparency=0, optimize=False)\" '" + pil.string() + "'"));
  for (const auto& file : {im, pil}) {
    SCOPED_TRACE(file.filename().string());
    int w = 0, h = 0;
    auto expected = PillowFrames(file, &w, &h);
    for (size_t n = 0; n < expected.size(); ++n) {
      PxImage image;
      ASSERT_TRUE(LoadFrame(file, int(n), image)) << image.LastError();
      ExpectSameFrame(image, expected[n], w, h);
    }
  }
}

// Animations whose frames bring their own colour tables and leave pixels of
// earlier frames visible: those pixels keep the colours they were drawn in.
TEST_F(GifFiles, LocalTablesKeepEarlierFramesColours) {
  // Pillow's own animations: per-frame adaptive palettes, optimised into
  // partial frames with local tables; the second one with transparency and
  // disposal 1, 3, 1, 2.
  auto pil = dir_ / "pil_optimised.gif";
  auto pilDisposal = dir_ / "pil_optimised_disposal.gif";
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image, ImageDraw\n"
                    "def frames():\n"
                    "    out = []\n"
                    "    for i in range(4):\n"
                    "        im = Image.new('RGB', (40, 30), (10, 120, 200)); d = ImageDraw.Draw(im)\n"
                    "        d.rectangle((2, 2, 12, 10), fill=(250, 200, 0))\n"
                    "        d.rectangle((5 + 6 * i, 12, 14 + 6 * i, 22), fill=(200, 30 + 50 * i, 60))\n"
                    "        d.ellipse((20, 2 + i, 30, 9 + i), fill=(30 * i, 250, 30))\n"
                    "        out.append(im.convert('P', palette=Image.ADAPTIVE, colors=6 + 3 * i))\n"
                    "    return out\n"
                    "f = frames(); f[0].save(sys.argv[1], save_all=True, append_images=f[1:], optimize=True, "
                    "duration=100, loop=0)\n"
                    "f = frames(); f[0].save(sys.argv[2], save_all=True, append_images=f[1:], optimize=True, "
                    "duration=100, loop=0, disposal=[1, 3, 1, 2], transparency=0)\" '" +
                    pil.string() + "' '" + pilDisposal.string() + "'"));
  for (const auto& file : {pil, pilDisposal, dir_ / "local_partial.gif", dir_ / "local_disposal3.gif",
                           dir_ / "local_disposal2.gif"}) {
    SCOPED_TRACE(file.filename().string());
    int w = 0, h = 0;
    auto expected = PillowFrames(file, &w, &h);
    ASSERT_GE(expected.size(), 3u);
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      PxImage image;
      ASSERT_TRUE(LoadFrame(file, int(n), image)) << image.LastError();
      EXPECT_EQ(image.info.frameCount, int(expected.size()));
      ExpectSameFrame(image, expected[n], w, h);
    }
    PxImage all;
    all.info.getAllFrames = true;
    ASSERT_TRUE(LoadFrame(file, 0, all)) << all.LastError();
    ASSERT_EQ(all.frameListSize, int(expected.size()));
    for (size_t n = 0; n < expected.size(); ++n) {
      SCOPED_TRACE("kept frame " + std::to_string(n));
      ASSERT_NE(all.frames[n], nullptr);
      ExpectSameFrame(*all.frames[n], expected[n], w, h);
    }
  }
}

// The palette screen stays wherever its colours are right: global tables
// only, local tables covering the screen, or a screen cleared by disposal 2.
// Only frames that would show earlier pixels in a foreign table go to 24 bits.
TEST_F(GifFiles, TrueColourOnlyWherePaletteColoursWouldBeWrong) {
  struct Case { const char* name; std::vector<uint32_t> depths; };
  const Case cases[] = {
      {"transparency.gif", {8, 8, 8}},
      {"disposal3.gif", {8, 8, 8}},
      {"local_table.gif", {8, 8}},
      {"local_partial.gif", {8, 24, 24}},
      {"local_disposal3.gif", {8, 24, 24, 24, 24, 4}},
      {"local_disposal2.gif", {8, 8, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n < c.depths.size(); ++n) {
      PxImage image;
      ASSERT_TRUE(LoadFrame(dir_ / c.name, int(n), image)) << image.LastError();
      EXPECT_EQ(image.Bpp(), c.depths[n]) << "frame " << n;
    }
  }
}

// ---- writing

PxImage MakePalettePicture(uint32_t w, uint32_t h, uint32_t bpp, int seed) {
  PxImage image(w, h, bpp, kFormatBmp);
  image.MakeStandardPalette();
  const uint32_t colours = 1u << (bpp > 8 ? 8 : bpp);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Long runs and noise, so every coder has something to do.
      uint32_t v = (x / 7 + y / 3 + uint32_t(seed)) % colours;
      if ((x * 13 + y * 7) % 11 == 0) v = (x * y + uint32_t(seed)) % colours;
      image.StorePixelIndex(int32_t(x), int32_t(y), uint8_t(v));
    }
  return image;
}

std::vector<uint8_t> EncodeToBytes(PxImage& image, bool* ok) {
  PxMemFile file;
  file.Open();
  *ok = image.Encode(&file, kFormatGif);
  return std::vector<uint8_t>(file.Buffer(), file.Buffer() + file.DataSize());
}

TEST(GifWriter, EveryCoderAndDepthReadsBackExactly) {
  TempDir dir;
  for (uint32_t bpp : {1u, 4u, 8u}) {
    for (uint32_t coder : {0u, 1u, 2u}) {
      for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {67, 41}, {300, 200}}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp) + " coder " + std::to_string(coder) + " size " +
                     std::to_string(w) + "x" + std::to_string(h));
        PxImage image = MakePalettePicture(w, h, bpp, int(coder + w));
        image.info.codecOptions[2] = coder;
        bool ok = false;
        std::vector<uint8_t> bytes = EncodeToBytes(image, &ok);
        ASSERT_TRUE(ok) << image.LastError();
        const uint8_t flags = bpp == 1 ? 0x80 : bpp == 4 ? 0xE3 : 0xE7;
        EXPECT_EQ(bytes[10], flags);
        auto path = dir / "w.gif";
        WriteAll(path, bytes);
        int pw = 0, ph = 0;
        auto frames = PillowFrames(path, &pw, &ph);
        ASSERT_EQ(frames.size(), 1u);
        ExpectSameFrame(image, frames[0], pw, ph);

        PxImage back;
        ASSERT_TRUE(LoadFrame(path, 0, back));
        EXPECT_EQ(back.Bpp(), bpp);
        EXPECT_EQ(FirstDifference(TopDownRgb(back), TopDownRgb(image)), -1);
      }
    }
  }
}

// A true-colour picture is written as tiles of 17 x 15 with tables of their
// own; it reads back whole, here and in the peers, however thin (a row of
// tiles, a column of them).
TEST(GifWriter, TrueColourMosaicIsLossless) {
  TempDir dir;
  struct Case { int32_t w, h; int tiles; };
  for (const Case& c : {Case{40, 33, 9}, Case{257, 3, 16}, Case{2, 129, 9}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PxImage image(uint32_t(c.w), uint32_t(c.h), 24, kFormatBmp);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        image.StorePixelColor(x, y, RGBQUAD{uint8_t(x * 6), uint8_t(y * 7), uint8_t((x * y + 40) & 255), 0});
    bool ok = false;
    std::vector<uint8_t> bytes = EncodeToBytes(image, &ok);
    ASSERT_TRUE(ok) << image.LastError();
    EXPECT_EQ(bytes[10], 0x11);  // no global table
    auto path = dir / "mosaic.gif";
    WriteAll(path, bytes);
    EXPECT_EQ(RunCapture("identify-im6.q16 -format 'x' '" + path.string() + "'"), std::string(size_t(c.tiles), 'x'));
    Pnm flat = ParsePnm(RunBytes("convert-im6.q16 '" + path.string() + "' -coalesce -delete 0--2 ppm:-"));
    ASSERT_EQ(flat.width, c.w);
    EXPECT_EQ(FirstDifference(flat.data, TopDownRgb(image)), -1);
    int pw = 0, ph = 0;
    auto pillow = PillowFrames(path, &pw, &ph, {c.tiles - 1});
    ASSERT_EQ(pillow.size(), 1u);
    ExpectSameFrame(image, pillow[0], pw, ph);
    PxImage back;
    ASSERT_TRUE(LoadFrame(path, 0, back));
    EXPECT_EQ(back.Bpp(), 24u);
    EXPECT_EQ(FirstDifference(TopDownRgb(back), TopDownRgb(image)), -1);
  }
}

// GIF keeps one transparent index: a picture whose transparency is one
// index (its alpha plane or its alpha palette) or, in true colour, the
// pixels of alpha 0, keeps it, as the peers read it; transparency that one
// index cannot say leaves the picture opaque.
TEST(GifWriter, TransparencyIsKeptWhereOneIndexSaysIt) {
  TempDir dir;
  auto clearAt = [](int32_t x, int32_t y) { return (x * 3 + y * 5) % 7 == 0; };
  struct Case {
    const char* name;
    uint32_t bpp;
    int mode;  // 0: alpha plane of one index, 1: alpha palette, 2: two indices, 3: index also visible,
               // 4: visible pixels in the transparent colour (black)
    bool kept;
  };
  const Case cases[] = {
      {"alpha plane, one index", 8, 0, true},
      {"alpha palette, index 0", 8, 1, true},
      {"alpha plane, true colour", 24, 0, true},
      {"alpha plane, true colour, visible black", 24, 4, true},
      {"alpha plane, two indices", 8, 2, false},
      {"alpha plane, index also visible", 8, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PxImage image = c.bpp == 24 ? PxImage(37, 20, 24, kFormatBmp) : MakePalettePicture(37, 20, 8, 3);
    if (c.bpp == 24) {
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 37; ++x)
          image.StorePixelColor(x, y, c.mode == 4 && x % 5 == 2 ? RGBQUAD{0, 0, 0, 0}
                                                                : RGBQUAD{uint8_t(x * 7), uint8_t(y * 9), 90, 0});
    }
    if (c.mode != 1) {
      ASSERT_TRUE(image.CreateAlphaPlane());
    }
    for (int32_t y = 0; y < 20; ++y) {
      for (int32_t x = 0; x < 37; ++x) {
        const bool clear = clearAt(x, y);
        if (c.bpp == 8) {
          uint8_t index = image.PixelIndexAt(x, y);
          if (index == 200 || index == 0) index = 9;
          if (clear) index = c.mode == 1 ? 0 : (c.mode == 2 && x % 2) ? 201 : 200;
          if (c.mode == 3 && !clear && x == 1) index = 200;
          image.StorePixelIndex(x, y, index);
        }
        if (c.mode != 1) image.alpha[size_t(y) * 37 + size_t(x)] = clear ? 0 : (x % 3 ? 255 : 128);
      }
    }
    if (c.mode == 1) {
      image.info.alphaPalette = true;
      for (uint32_t i = 0; i < 256; ++i) image.PaletteData()[i].rgbReserved = i == 0 ? 0 : 255;
    }
    bool ok = false;
    std::vector<uint8_t> bytes = EncodeToBytes(image, &ok);
    ASSERT_TRUE(ok) << image.LastError();
    if (c.bpp == 8) {
      ASSERT_EQ(bytes[13 + 768], 0x21);  // the graphic control after the global table
      EXPECT_EQ(bytes[13 + 768 + 3] & 1, c.kept ? 1 : 0);
      if (c.kept) {
        EXPECT_EQ(bytes[13 + 768 + 6], c.mode == 1 ? 0 : 200);
      }
    }
    auto path = dir / "clear.gif";
    WriteAll(path, bytes);
    int pw = 0, ph = 0;
    auto pillow = PillowFrames(path, &pw, &ph);
    ASSERT_FALSE(pillow.empty());
    const std::vector<uint8_t>& shown = pillow.back();
    int magickW = 0, magickH = 0;
    auto magick = MagickFrames(path, &magickW, &magickH);
    ASSERT_FALSE(magick.empty());
    PxImage back;
    ASSERT_TRUE(LoadFrame(path, 0, back));
    int wrong = 0;
    for (int32_t r = 0; r < 20; ++r) {
      for (int32_t x = 0; x < 37; ++x) {
        const bool clear = c.kept && clearAt(x, 19 - r);
        const size_t at = (size_t(r) * 37 + size_t(x)) * 4;
        wrong += (shown[at + 3] == 0) != clear;
        wrong += (magick.back()[at + 3] == 0) != clear;
        wrong += (back.info.backgroundIndex >= 0 && back.IsPixelTransparent(x, 19 - r)) != clear;
        if (!clear) {
          const RGBQUAD a = image.PixelColorAt(x, 19 - r, false), b = back.PixelColorAt(x, 19 - r, false);
          wrong += a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(GifWriter, AnimationReadBackByImageMagick) {
  TempDir dir;
  std::vector<PxImage> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(MakePalettePicture(50, 30, 8, i * 40));
    frames.back().info.frameDelay = uint32_t(10 * (i + 1));
  }
  frames[1].info.backgroundIndex = 5;
  PxImage* list[3] = {&frames[0], &frames[1], &frames[2]};
  for (int loop : {0, 1, 3}) {
    SCOPED_TRACE(loop);
    PxImageGIF writer;
    writer.SetLoopCount(loop);
    writer.SetComment("made by a test");
    PxMemFile file;
    file.Open();
    ASSERT_TRUE(writer.Encode(&file, list, 3)) << writer.LastError();
    auto path = dir / "anim.gif";
    WriteAll(path, std::vector<uint8_t>(file.Buffer(), file.Buffer() + file.DataSize()));
    EXPECT_EQ(RunCapture("identify-im6.q16 -format '%T,' '" + path.string() + "'"), "10,20,30,");
    std::string info = RunCapture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                  "im = Image.open(sys.argv[1]); print(im.n_frames, im.info.get('loop'), "
                                  "im.info.get('comment'))\" '" + path.string() + "'");
    const char* expected = loop == 0 ? "3 0 b'made by a test'\n"
                           : loop == 1 ? "3 None b'made by a test'\n"
                                       : "3 2 b'made by a test'\n";
    EXPECT_EQ(info, expected);
    int w = 0, h = 0;
    auto pil = PillowFrames(path, &w, &h);
    ASSERT_EQ(pil.size(), 3u);
    ExpectSameFrame(frames[2], pil[2], w, h);
  }
}

TEST(GifWriter, RefusalsAndWriteErrors) {
  PxImageGIF writer;
  PxImage colour(4, 4, 24, kFormatBmp);
  PxImage palette = MakePalettePicture(4, 4, 8, 0);
  PxImage empty;
  PxMemFile file;
  file.Open();
  struct Case { std::vector<PxImage*> list; const char* error; };
  const Case cases[] = {
      {{}, "multipage GIF, no images!"},
      {{&palette, nullptr}, "Bad image pointer"},
      {{&palette, &empty}, "Empty image"},
      {{&palette, &colour}, "PxImageGIF::Encode cannot create animated GIFs with a true color frame. Use DecreaseBpp before"},
  };
  for (const Case& c : cases) {
    PxImage** list = c.list.empty() ? nullptr : const_cast<PxImage**>(c.list.data());
    EXPECT_FALSE(writer.Encode(&file, list, int32_t(c.list.size())));
    EXPECT_STREQ(writer.LastError(), c.error);
    EXPECT_EQ(file.DataSize(), 0);  // nothing written before every frame passed
  }
  PxImage* one[1] = {&palette};
  EXPECT_FALSE(writer.Encode(nullptr, one, 1));
  EXPECT_STREQ(writer.LastError(), "invalid file pointer");

  PxImage wide(65536, 1, 8, kFormatBmp);
  ASSERT_TRUE(wide.HasPixels());
  EXPECT_FALSE(wide.Encode(&file, kFormatGif));
  EXPECT_STREQ(wide.LastError(), "GIF: width and height must not exceed 65535");

  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  PxIOFile devFull(full);
  PxImage big = MakePalettePicture(400, 300, 8, 1);
  EXPECT_FALSE(big.Encode(&devFull, kFormatGif));
  EXPECT_STREQ(big.LastError(), "Write Error in GIF file");
  std::fclose(full);
}

// ---- damaged files

TEST_F(GifFiles, MalformedFiles) {
  std::vector<uint8_t> anim = ReadAll(dir_ / "transparency.gif");
  std::vector<uint8_t> inter = ReadAll(dir_ / "interlace_13.gif");
  struct Case { const char* name; std::vector<uint8_t> bytes; int ok; };  // ok: 1, 0, or -1 either
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0});
  cases.push_back({"signature only", {'G', 'I', 'F', '8', '9', 'a'}, 0});
  cases.push_back({"not a GIF", {'G', 'I', 'F', '7', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0});
  for (size_t cut : {size_t{13}, size_t{40}, size_t{800}, size_t{1500}, anim.size() - 30}) {
    cases.push_back({"cut short", std::vector<uint8_t>(anim.begin(), anim.begin() + long(std::min(cut, anim.size()))), -1});
  }
  {
    // Frames composed in true colour over a palette screen, cut short.
    std::vector<uint8_t> local = ReadAll(dir_ / "local_disposal3.gif");
    for (size_t cut : {local.size() / 2, local.size() - 20})
      cases.push_back({"local tables cut short", std::vector<uint8_t>(local.begin(), local.begin() + long(cut)), -1});
  }
  {
    std::vector<uint8_t> b = anim;
    for (size_t i = 820; i < 1200 && i < b.size(); i += 3) b[i] ^= 0xA5;
    cases.push_back({"scrambled image data", b, -1});
  }
  {
    std::vector<uint8_t> b = inter;
    size_t at = 13 + 768 + 10;  // the code size byte after the descriptor
    b[at] = 12;
    cases.push_back({"code size 12", b, 1});
    b[at] = 0;
    cases.push_back({"code size 0", b, 1});
  }
  {
    // The interlaced image claims 13 rows but its data holds the pixels of
    // more: rows past the last pass must go nowhere.
    std::vector<uint8_t> b = inter;
    b[13 + 768 + 7] = 4;  // height 4 in the descriptor, same data
    b[8] = 4;             // and on the screen
    cases.push_back({"interlaced data longer than the image", b, 1});
    std::vector<uint8_t> c = ReadAll(dir_ / "sixteen.gif");
    c[13 + 48 + 7] = 2;
    c[8] = 2;
    cases.push_back({"plain data longer than the image", c, 1});
  }
  {
    std::vector<uint8_t> b = anim;
    b[6] = 0; b[7] = 0; b[8] = 0; b[9] = 0;  // screen 0 x 0: the first image gives it
    cases.push_back({"zero screen", b, 1});
    std::vector<uint8_t> c = anim;
    c[6] = 0xFF; c[7] = 0xFF; c[8] = 0xFF; c[9] = 0xFF;
    cases.push_back({"65535 x 65535 screen", c, 0});
  }
  {
    std::vector<uint8_t> b{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0};
    for (int i = 0; i < 5000; ++i) b.push_back(uint8_t(i * 37 + 1));
    cases.push_back({"junk after the header", b, 0});
  }
  {
    std::vector<uint8_t> b(anim.begin(), anim.begin() + 13 + 768);
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0x4C, 0x01, 0});  // a 0 x 0 image
    b.insert(b.end(), anim.begin() + 13 + 768, anim.end());
    cases.push_back({"zero-size image first", b, 1});
  }
  {
    std::vector<uint8_t> b(anim.begin(), anim.begin() + 13 + 768);
    b.insert(b.end(), {0x21, 0xF9, 0x09});  // graphic control of the wrong size
    b.insert(b.end(), anim.begin() + 13 + 768, anim.end());
    cases.push_back({"broken extension before any image", b, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int frame : {0, 2}) {
      std::vector<uint8_t> bytes = c.bytes;
      PxMemFile file(bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
      if (bytes.empty()) file.Open();
      PxImage image;
      image.info.frame = frame;
      const bool ok = image.Decode(&file, kFormatGif);
      if (c.ok == 1 && frame == 0) {
        EXPECT_TRUE(ok) << image.LastError();
      }
      if (c.ok == 0) {
        EXPECT_FALSE(ok);
      }
      if (ok) {
        EXPECT_TRUE(image.HasPixels());
        EXPECT_GT(image.Width(), 0u);
        TopDownRgb(image);  // every pixel readable
      }
    }
  }
}

}  // namespace

std::vector<uint32_t> RgbRowFromTop(const PxImage& image, int32_t fromTop) {
  std::vector<uint32_t> row;
  const int32_t y = int32_t(image.Height()) - 1 - fromTop;
  for (int32_t x = 0; x < int32_t(image.Width()); ++x) {
    const RGBQUAD c = image.PixelColorAt(x, y, false);
    row.push_back((uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue);
  }
  return row;
}

// A frame whose data ends before its last row, or holds bad codes, is drawn
// as far as it goes and the read is marked damaged; the rows it never
// reached keep what the screen showed.
TEST_F(GifFiles, DataEndingEarlyIsADamagedRead) {
  std::vector<uint8_t> whole = ReadAll(dir_ / "interlace_40.gif");  // two data sub-blocks
  PxImage full;
  {
    PxMemFile file(whole.data(), int32_t(whole.size()));
    ASSERT_TRUE(full.Decode(&file, kFormatGif));
    EXPECT_FALSE(full.IsDamaged());
  }
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 100);  // the second sub-block cut
  PxMemFile file(cut.data(), int32_t(cut.size()));
  PxImage image;
  ASSERT_TRUE(image.Decode(&file, kFormatGif)) << image.LastError();
  EXPECT_TRUE(image.IsDamaged());
  EXPECT_STREQ(image.LastError(), "GIF: image data ends before the last row");
  EXPECT_EQ(RgbRowFromTop(image, 0), RgbRowFromTop(full, 0));  // the top row arrived whole

  // A first frame covering the screen is decoded as the screen itself; with
  // disposal 3 it is drawn on a filled screen (kept for the restore). Both
  // must show the same: the frame's pixels, and the fill (the last graphic
  // control's transparent index, even with its flag off) where the data
  // never reached.
  auto withControl = [&cut](uint8_t flags) {
    std::vector<uint8_t> b(cut.begin(), cut.begin() + 13 + 768);
    b.insert(b.end(), {0x21, 0xF9, 4, flags, 0, 0, 5, 0});
    b.insert(b.end(), cut.begin() + 13 + 768, cut.end());
    return b;
  };
  std::vector<uint8_t> transparent = ReadAll(dir_ / "disposal2.gif");  // transparent index 0
  std::vector<uint8_t> transparent3 = transparent;
  const size_t control = size_t(13 + 768 + 19 + 3);  // after the loop block
  ASSERT_EQ(transparent3[control - 3], 0x21);
  transparent3[control] = uint8_t((transparent3[control] & ~0x1C) | 3 << 2);
  const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> pairs[] = {
      {withControl(0), withControl(3 << 2)}, {withControl(1 << 2), withControl(3 << 2)}, {transparent, transparent3}};
  for (auto [same, restored] : pairs) {
    PxImage a, b;
    PxMemFile fa(same.data(), int32_t(same.size())), fb(restored.data(), int32_t(restored.size()));
    ASSERT_TRUE(a.Decode(&fa, kFormatGif));
    ASSERT_TRUE(b.Decode(&fb, kFormatGif));
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    EXPECT_EQ(a.Bpp(), b.Bpp());
    EXPECT_EQ(a.info.backgroundIndex, b.info.backgroundIndex);
    EXPECT_EQ(a.IsDamaged(), b.IsDamaged());
    int wrong = 0;
    for (int32_t y = 0; y < int32_t(a.Height()); ++y)
      for (int32_t x = 0; x < int32_t(a.Width()); ++x) wrong += a.PixelIndexAt(x, y) != b.PixelIndexAt(x, y);
    EXPECT_EQ(wrong, 0);
    for (int32_t r : {0, int32_t(a.Height()) - 1}) EXPECT_EQ(RgbRowFromTop(a, r), RgbRowFromTop(b, r)) << r;
  }
  {
    std::vector<uint8_t> filledBytes = withControl(0);
    PxMemFile file2(filledBytes.data(), int32_t(filledBytes.size()));
    PxImage filled;
    ASSERT_TRUE(filled.Decode(&file2, kFormatGif));
    EXPECT_EQ(filled.PixelIndexAt(0, 0), 5);  // the bottom row was never reached
  }

  // The next decode by the same image starts undamaged.
  PxMemFile again(whole.data(), int32_t(whole.size()));
  ASSERT_TRUE(image.Decode(&again, kFormatGif));
  EXPECT_FALSE(image.IsDamaged());
}

// ---- work bounded by the file

namespace {

// Pieces of a GIF put together by hand. Every image's data is one pixel of
// index 1 (code size 2: clear, 1, end); larger images end early.
void AppendScreen(std::vector<uint8_t>& b, int width, int height, int globalBits) {
  const uint8_t flags = globalBits >= 0 ? uint8_t(0x80 | globalBits) : 0;
  b.insert(b.end(), {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                     uint8_t(height >> 8), flags, 0, 0});
  if (globalBits >= 0)
    for (int i = 0; i < (2 << globalBits); ++i) b.insert(b.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)});
}

void AppendControl(std::vector<uint8_t>& b, int disposal, int transparent) {
  const uint8_t flags = uint8_t(disposal << 2 | (transparent >= 0 ? 1 : 0));
  b.insert(b.end(), {0x21, 0xF9, 4, flags, 10, 0, uint8_t(transparent >= 0 ? transparent : 0), 0});
}

// A local table of four colours, seeded so that each frame's differs.
void AppendImage(std::vector<uint8_t>& b, int left, int top, int width, int height, int localSeed) {
  b.insert(b.end(), {0x2C, uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8), uint8_t(width),
                     uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), uint8_t(localSeed >= 0 ? 0x81 : 0)});
  if (localSeed >= 0)
    for (int i = 0; i < 4; ++i)
      b.insert(b.end(), {uint8_t(localSeed * 3 + i * 50), uint8_t(localSeed * 5 + 1), uint8_t(200 - i * 40)});
  b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
}

// An image with a colour table of its own of any size (2 to 256 entries,
// entry i coloured by the seed).
void AppendImageWithTable(std::vector<uint8_t>& b, int left, int top, int width, int height, int bits, int seed) {
  b.insert(b.end(), {0x2C, uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8), uint8_t(width),
                     uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), uint8_t(0x80 | (bits - 1))});
  for (int i = 0; i < (1 << bits); ++i) b.insert(b.end(), {uint8_t(seed + i), uint8_t(seed * 3 + 7), uint8_t(255 - i)});
  b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
}

// Full-screen frames of one pixel of data, each cleared by disposal 2, taking
// turns with one-pixel frames whose own table of `bits` brings colours the
// cleared palette screen cannot show.
std::vector<uint8_t> ClearedScreenThenOwnColours(int width, int height, int frames, int bits) {
  std::vector<uint8_t> b;
  AppendScreen(b, width, height, 7);
  for (int i = 0; i < frames; ++i) {
    AppendControl(b, 2, -1);
    if (i % 2 == 0) {
      AppendImage(b, 0, 0, width, height, -1);
    } else {
      AppendImageWithTable(b, i % 100, 0, 1, 1, bits, i % 40);
    }
  }
  b.push_back(0x3B);
  return b;
}

// Many frames of (almost) no data on a large screen, each of which costs
// the composition a whole screen or a whole frame rectangle.
struct CostlyFrames {
  const char* name;
  std::vector<uint8_t> (*build)(int frames);
};

const CostlyFrames kCostlyFrames[] = {
    // Each frame restores the screen before it: what it covers, nearly the
    // whole screen, is kept and given back.
    {"near-full-screen frames restoring the previous screen",
     [](int frames) {
       std::vector<uint8_t> b;
       AppendScreen(b, 8192, 4096, 7);
       for (int i = 0; i < frames; ++i) {
         AppendControl(b, 3, -1);
         AppendImage(b, 1 + i % 2, 1, 8190, 4094, -1);
       }
       b.push_back(0x3B);
       return b;
     }},
    // Each full-screen frame is cleared by disposal 2, and the small frame
    // after it brings colours the cleared palette screen cannot show: the
    // screen is filled, looked over and made true colour again each time.
    {"frames in colours of their own after the screen was cleared",
     [](int frames) { return ClearedScreenThenOwnColours(4096, 2048, frames, 1); }},
    // No global table: the true-colour screen keeps and gives back what each
    // full-screen frame (one pixel of data) covers.
    {"full-screen frames restoring the true-colour screen",
     [](int frames) {
       std::vector<uint8_t> b;
       AppendScreen(b, 4096, 2048, -1);
       AppendImage(b, 0, 0, 1, 1, 0);
       for (int i = 1; i < frames; ++i) {
         AppendControl(b, 3, -1);
         AppendImage(b, 0, 0, 4096, 2048, i % 40);
       }
       b.push_back(0x3B);
       return b;
     }},
    // Each full-screen frame gives the whole screen back to the background.
    {"full-screen frames cleared by disposal 2",
     [](int frames) {
       std::vector<uint8_t> b;
       AppendScreen(b, 8192, 4096, 7);
       for (int i = 0; i < frames; ++i) {
         AppendControl(b, 2, -1);
         AppendImage(b, 0, 0, 8192, 4096, -1);
       }
       b.push_back(0x3B);
       return b;
     }},
    // A transparent index other than 0 fills each full-screen frame before
    // its data arrives.
    {"full-screen frames filled with their transparent index",
     [](int frames) {
       std::vector<uint8_t> b;
       AppendScreen(b, 8192, 4096, 7);
       for (int i = 0; i < frames; ++i) {
         AppendControl(b, 1, 7);
         AppendImage(b, 0, 0, 8192, 4096, -1);
       }
       b.push_back(0x3B);
       return b;
     }},
};

}  // namespace

// A few kilobytes of such frames would cost the composition hundreds of
// screens (minutes); the read stops after a bounded amount of screen work
// (a small file: four screens at the memory limit) with a clear text, while
// a short run of the same frames reads.
TEST(GifWork, ManyCostlyFramesStopWithinTheBudget) {
  constexpr int kFrames = 200;
  for (const CostlyFrames& c : kCostlyFrames) {
    SCOPED_TRACE(c.name);
    {
      std::vector<uint8_t> bytes = c.build(6);
      PxMemFile file(bytes.data(), int32_t(bytes.size()));
      PxImageGIF gif;
      gif.info.frame = 5;
      EXPECT_TRUE(gif.Decode(&file)) << gif.LastError();
      EXPECT_GT(gif.ScreenWork(), 0.0);
    }
    std::vector<uint8_t> bytes = c.build(kFrames);
    ASSERT_LT(bytes.size(), 16384u);
    for (bool allFrames : {false, true}) {
      SCOPED_TRACE(allFrames ? "every frame" : "the last frame");
      PxMemFile file(bytes.data(), int32_t(bytes.size()));
      PxImageGIF gif;
      gif.info.frame = kFrames - 1;
      gif.info.getAllFrames = allFrames;
      EXPECT_FALSE(gif.Decode(&file));
      EXPECT_LE(gif.ScreenWork(), 4.0 * double(kPxImageMaxBytes));
      if (!allFrames) {  // the list of every frame may be refused first
        EXPECT_STREQ(gif.LastError(), "GIF: the frames cost too much work to compose for the size of the file");
      }
    }
  }
}

// A real animation: 49 small frames in colours of their own over a 300 x 200
// picture, each undone by disposal 3 (so the screen is composed in true
// colour), made by ImageMagick: every frame as ImageMagick and Pillow show
// it.
TEST(GifWork, RealAnimationReadsEveryFrame) {
  TempDir dir;
  const auto gif = dir.path() / "restore.gif";
  std::string command = "convert-im6.q16 -size 300x200 xc:'rgb(20,40,60)' -fill 'rgb(200,180,20)' "
                        "-draw 'rectangle 10,10 120,80' -dispose Previous -delay 4";
  for (int i = 1; i < 50; ++i) {
    command += " \\( -size 12x9 xc:'rgb(" + std::to_string(i * 5) + "," + std::to_string(255 - i * 4) + "," +
               std::to_string(90 + i) + ")' -repage +" + std::to_string(i * 5) + "+" + std::to_string(i * 3) +
               " \\)";
  }
  ASSERT_TRUE(Shell(command + " -loop 0 '" + gif.string() + "'"));
  int pw = 0, ph = 0;
  auto pillow = PillowFrames(gif, &pw, &ph);
  int w = 0, h = 0;
  auto expected = MagickFrames(gif, &w, &h);
  ASSERT_EQ(expected.size(), 50u);
  ASSERT_EQ(pillow.size(), 50u);
  std::vector<uint8_t> bytes = ReadAll(gif);
  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    PxImageGIF image;
    ASSERT_TRUE(DecodeFrame(bytes, n, image)) << image.LastError();
    EXPECT_FALSE(image.IsDamaged());
    if (n > 0) {
      EXPECT_EQ(image.Bpp(), 24u);
    }
    ExpectSameFrame(image, expected[n], w, h);
    ExpectSameFrame(image, pillow[n], pw, ph);
  }
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  PxImageGIF all;
  all.info.getAllFrames = true;
  ASSERT_TRUE(all.Decode(&file)) << all.LastError();
  ASSERT_EQ(all.frameListSize, 50);
  for (size_t n = 0; n < expected.size(); ++n) {
    ASSERT_NE(all.frames[n], nullptr);
    ExpectSameFrame(*all.frames[n], expected[n], w, h);
  }
}

namespace {

// One costly step of the composition repeated: each unit of frames must add
// exactly what that step touches to the work counter, no more (a frame's
// rectangle must not cost a screen) and no less (a step left uncounted is a
// step a hostile file can repeat for free).
struct CostlyStep {
  const char* name;
  void (*prefix)(std::vector<uint8_t>&);
  void (*unit)(std::vector<uint8_t>&, int);
  double cost;  // bytes of screen memory one unit touches
};

constexpr int kStepW = 64, kStepH = 48, kStepPixels = kStepW * kStepH;

void PaletteScreen(std::vector<uint8_t>& b) {
  AppendScreen(b, kStepW, kStepH, 7);
  AppendControl(b, 1, -1);
  AppendImage(b, 0, 0, kStepW, kStepH, -1);
}

void TrueColourScreen(std::vector<uint8_t>& b) {
  AppendScreen(b, kStepW, kStepH, -1);
  AppendControl(b, 1, -1);
  AppendImage(b, 0, 0, 8, 8, 0);
}

const CostlyStep kCostlySteps[] = {
    {"disposal 3 keeps and gives back the frame's rectangle", PaletteScreen,
     [](std::vector<uint8_t>& b, int) {
       AppendControl(b, 3, -1);
       AppendImage(b, 5, 4, 10, 8, -1);
     },
     2.0 * 10 * 8},
    {"disposal 2 clears the frame's rectangle", PaletteScreen,
     [](std::vector<uint8_t>& b, int) {
       AppendControl(b, 2, -1);
       AppendImage(b, 5, 4, 10, 8, -1);
     },
     10.0 * 8},
    {"disposal 2 of the whole screen fills a new screen", PaletteScreen,
     [](std::vector<uint8_t>& b, int) {
       AppendControl(b, 2, -1);
       AppendImage(b, 0, 0, kStepW, kStepH, -1);
     },
     double(kStepPixels)},
    {"a transparent index other than 0 fills the frame", PaletteScreen,
     [](std::vector<uint8_t>& b, int) {
       AppendControl(b, 1, 7);
       AppendImage(b, 5, 4, 10, 8, -1);
     },
     12.0 * 8},  // rows of 12 bytes
    // The whole-screen frame, in the global colours, is looked over for
    // colours its table changes (the small frame before it still shows) and
    // made true colour (pixels and the map of transparent ones). Cleared
    // whole, the screen starts again in palette: the small frame (rows of 4
    // bytes) is looked over for an index it does not show, the screen is
    // filled with it (the file names no transparent index), and looked over.
    {"a cleared palette screen turns to true colour and back", PaletteScreen,
     [](std::vector<uint8_t>& b, int i) {
       AppendControl(b, 2, -1);
       AppendImage(b, 0, 0, kStepW, kStepH, -1);
       AppendControl(b, 1, -1);
       AppendImageWithTable(b, 5, 4, 2, 2, 8, i);
     },
     double(kStepPixels) + 4.0 * kStepPixels + 4.0 * 2 + kStepPixels + kStepPixels},
    {"disposal 3 on the true-colour screen", TrueColourScreen,
     [](std::vector<uint8_t>& b, int i) {
       AppendControl(b, 3, -1);
       AppendImage(b, 5, 4, 10, 8, i % 40);
     },
     2.0 * 4 * 10 * 8},
    {"disposal 2 on the true-colour screen", TrueColourScreen,
     [](std::vector<uint8_t>& b, int i) {
       AppendControl(b, 2, -1);
       AppendImage(b, 5, 4, 10, 8, i % 40);
     },
     4.0 * 10 * 8},
};

// The work of composing every frame of the file (its last frame asked for).
double ScreenWorkOf(std::vector<uint8_t> bytes, bool* ok) {
  PxMemFile counting(bytes.data(), int32_t(bytes.size()));
  PxImageGIF probe;
  probe.info.frame = 1 << 30;  // refused after counting, before composing
  probe.Decode(&counting);
  PxMemFile file(bytes.data(), int32_t(bytes.size()));
  PxImageGIF gif;
  gif.info.frame = probe.info.frameCount - 1;
  *ok = gif.Decode(&file);
  return gif.ScreenWork();
}

}  // namespace

TEST(GifWork, EachCostlyStepIsCountedByWhatItTouches) {
  for (const CostlyStep& step : kCostlySteps) {
    SCOPED_TRACE(step.name);
    std::vector<uint8_t> shorter, longer;
    step.prefix(shorter);
    for (int i = 0; i < 3; ++i) step.unit(shorter, i + 1);
    longer = shorter;
    step.unit(longer, 4);
    shorter.push_back(0x3B);
    longer.push_back(0x3B);
    bool okShorter = false, okLonger = false;
    const double before = ScreenWorkOf(shorter, &okShorter);
    const double after = ScreenWorkOf(longer, &okLonger);
    ASSERT_TRUE(okShorter);
    ASSERT_TRUE(okLonger);
    EXPECT_EQ(after - before, step.cost);
  }
  // The first screen: filled once, as palette indices or in true colour
  // with its map of transparent pixels. The palette screen's clear is an
  // index the first frame (rows of 12 bytes) does not show: the file names
  // no transparent index and the global table has no entry to spare.
  for (bool trueColour : {false, true}) {
    std::vector<uint8_t> first;
    AppendScreen(first, kStepW, kStepH, trueColour ? -1 : 7);
    AppendControl(first, 1, -1);
    AppendImage(first, 5, 4, 10, 8, trueColour ? 0 : -1);
    AppendControl(first, 1, -1);
    AppendImage(first, 5, 4, 10, 8, trueColour ? 1 : -1);
    first.push_back(0x3B);
    bool ok = false;
    EXPECT_EQ(ScreenWorkOf(first, &ok), trueColour ? 4.0 * kStepPixels : kStepPixels + 12.0 * 8) << trueColour;
    EXPECT_TRUE(ok);
  }
  // Raising the palette screen to a deeper frame's depth passes over the
  // screen at the new depth: a 1-bit screen (rows of 8 bytes) raised to 4
  // bits and then to 8, each time looked over once more (the frames' tables
  // bring entries the screen's palette lacks, though none it shows).
  std::vector<uint8_t> b;
  AppendScreen(b, kStepW, kStepH, 0);
  AppendControl(b, 1, -1);
  AppendImage(b, 0, 0, kStepW, kStepH, -1);
  for (int bits : {4, 8}) {
    b.insert(b.end(), {0x2C, 5, 0, 4, 0, 2, 0, 2, 0, uint8_t(0x80 | (bits - 1))});
    for (int i = 0; i < (1 << bits); ++i) b.insert(b.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)});
    b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
  }
  b.push_back(0x3B);
  bool ok = false;
  const double fourBit = 8.0 * kStepH * 4, eightBit = 8.0 * kStepH * 8;
  EXPECT_EQ(ScreenWorkOf(b, &ok), 2 * (fourBit + eightBit));
  EXPECT_TRUE(ok);
}

// The hostile file of sprite-sized budgets: 2,000 frames that nearly cover
// an 8192 x 4096 screen, each cleared by disposal 2, in 47 KB. Each clear
// touches 33 MB; the read stops once the file's budget is spent, with the
// text, instead of clearing 66 GB.
TEST(GifWork, NearFullScreenClearsStopAtTheBudget) {
  std::vector<uint8_t> b;
  AppendScreen(b, 8192, 4096, 7);
  for (int i = 0; i < 2000; ++i) {
    AppendControl(b, 2, -1);
    AppendImage(b, 1 + i % 7, 1 + i % 5, 8180, 4080, -1);
  }
  b.push_back(0x3B);
  ASSERT_LT(b.size(), 48u * 1024);
  PxMemFile file(b.data(), int32_t(b.size()));
  PxImageGIF gif;
  gif.info.frame = 1999;
  EXPECT_FALSE(gif.Decode(&file));
  EXPECT_STREQ(gif.LastError(), "GIF: the frames cost too much work to compose for the size of the file");
  // Two bytes of image data a frame: the budget is the floor.
  EXPECT_EQ(gif.PictureDataBytes(), 2.0 * 2000);
  EXPECT_EQ(gif.ScreenWorkBudget(), 4.0 * double(kPxImageMaxBytes));
  EXPECT_LE(gif.ScreenWork(), gif.ScreenWorkBudget());
  EXPECT_GT(gif.ScreenWork(), gif.ScreenWorkBudget() - 8180.0 * 4080);  // refused only by the budget
}

namespace {

// Sub-blocks of `bytes` bytes in all, then the terminator.
void AppendSubBlocks(std::vector<uint8_t>& b, size_t bytes, uint8_t value) {
  for (; bytes > 0; bytes -= std::min<size_t>(bytes, 255)) {
    const size_t n = std::min<size_t>(bytes, 255);
    b.push_back(uint8_t(n));
    b.insert(b.end(), n, value);
  }
  b.push_back(0);
}

// Files of costly frames that carry next to no image data, padded to
// megabytes by blocks that draw nothing.
struct PaddedFile {
  const char* name;
  std::vector<uint8_t> (*build)();
};

std::vector<uint8_t> EmptyClearedFrames(size_t commentBytes) {
  std::vector<uint8_t> b;
  AppendScreen(b, 8000, 8000, 7);
  if (commentBytes > 0) {
    b.insert(b.end(), {0x21, 0xFE});
    AppendSubBlocks(b, commentBytes, 'c');
  }
  for (int i = 0; i < 600; ++i) {
    AppendControl(b, 2, -1);
    AppendImage(b, 0, 0, 8000, 8000, -1);
  }
  b.push_back(0x3B);
  return b;
}

const PaddedFile kPaddedFiles[] = {
    {"a 2 MB comment before 600 empty 8000 x 8000 frames cleared by disposal 2",
     [] { return EmptyClearedFrames(2u << 20); }},
    {"application blocks between the frames",
     [] {
       std::vector<uint8_t> b;
       AppendScreen(b, 8000, 8000, 7);
       for (int i = 0; i < 600; ++i) {
         b.insert(b.end(), {0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'});
         AppendSubBlocks(b, 3500, 'x');
         AppendControl(b, 2, -1);
         AppendImage(b, 0, 0, 8000, 8000, -1);
       }
       b.push_back(0x3B);
       return b;
     }},
    // Each small frame's table of 256 colours takes the cleared screen to
    // true colour; the next full-screen frame clears it back to palette.
    {"colour tables flipping the screen between true colour and palette",
     [] { return ClearedScreenThenOwnColours(4096, 4096, 6000, 8); }},
    // Codes a one-pixel frame cannot hold: what its decoder reads beyond
    // two bytes a pixel buys nothing.
    {"a one-pixel frame carrying 2 MB of codes",
     [] {
       std::vector<uint8_t> b;
       AppendScreen(b, 8000, 8000, 7);
       b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2});
       AppendSubBlocks(b, 2u << 20, 0);
       std::vector<uint8_t> frames = EmptyClearedFrames(0);
       b.insert(b.end(), frames.begin() + 13 + 768, frames.end());
       return b;
     }},
};

}  // namespace

// What a file may cost is bound by its image data, not by its size: comments,
// application blocks, colour tables and data a frame cannot hold buy no
// work. Padded to megabytes, each file gets the floor of the budget, as it
// would without the padding; composed to the end, it stops there with the
// text (each file costs the floor's gigabyte of memory filled, so the first
// only is composed).
TEST(GifWork, PaddingBuysNoWork) {
  for (const PaddedFile& p : kPaddedFiles) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> bytes = p.build();
    ASSERT_GT(bytes.size(), 2u << 20);
    PxMemFile file(bytes.data(), int32_t(bytes.size()));
    PxImageGIF gif;
    gif.info.frame = 1 << 30;  // counted only
    EXPECT_FALSE(gif.Decode(&file));
    const int32_t frames = gif.info.frameCount;
    ASSERT_GT(frames, 500);
    EXPECT_LE(gif.PictureDataBytes(), 2.0 * frames);
    EXPECT_EQ(gif.ScreenWorkBudget(), 4.0 * double(kPxImageMaxBytes));
    if (&p != &kPaddedFiles[0]) continue;
    PxMemFile again(bytes.data(), int32_t(bytes.size()));
    PxImageGIF last;
    last.info.frame = frames - 1;
    EXPECT_FALSE(last.Decode(&again));
    EXPECT_STREQ(last.LastError(), "GIF: the frames cost too much work to compose for the size of the file");
    EXPECT_LE(last.ScreenWork(), last.ScreenWorkBudget());
  }
}

// Sprite animations: 300 small frames (8 to 32 pixels) with 16-entry tables
// of their own over a global table, transparent holes, disposal 1, 2 and 3
// in turn, on screens up to 4000 x 3000 (60 to 75 KB). Every frame reads,
// the composition of all 300 costs a few screens, and the frames sampled
// (where reading used to be refused) are those Pillow shows.
TEST(GifWork, SpriteAnimationsReadWhole) {
  struct Case { int width, height; std::vector<int> compared; };
  const Case cases[] = {{1000, 1000, {1, 2, 3, 20, 171, 172, 299}},
                        {1920, 1080, {74, 75}},
                        {4000, 3000, {20, 21}},
                        {7680, 4320, {}}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto gif = dir.path() / "sprites.gif";
    ASSERT_TRUE(Shell("/usr/bin/python3 '" + std::string(PW_TEST_SOURCE_DIR) + "/gif_sprites.py' '" + gif.string() +
                      "' " + std::to_string(c.width) + " " + std::to_string(c.height) + " 300"));
    std::vector<uint8_t> bytes = ReadAll(gif);
    const double screen = double(c.width) * c.height;
    {
      PxMemFile file(bytes.data(), int32_t(bytes.size()));
      PxImageGIF last;
      last.info.frame = 299;
      ASSERT_TRUE(last.Decode(&file)) << last.LastError();
      EXPECT_EQ(last.info.frameCount, 300);
      EXPECT_FALSE(last.IsDamaged());
      // The first screen, one look over it and one pass to true colour.
      EXPECT_LE(last.ScreenWork(), 7.0 * screen);
    }
    if (c.compared.empty()) continue;
    int w = 0, h = 0;
    auto pillow = PillowFrames(gif, &w, &h, c.compared);
    ASSERT_EQ(pillow.size(), c.compared.size());
    for (size_t i = 0; i < c.compared.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(c.compared[i]));
      PxMemFile file(bytes.data(), int32_t(bytes.size()));
      PxImageGIF image;
      image.info.frame = c.compared[i];
      ASSERT_TRUE(image.Decode(&file)) << image.LastError();
      ExpectSameFrame(image, pillow[i], w, h);
    }
  }
}
