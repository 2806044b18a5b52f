// GIF to GIF frame by frame on animations whose frames bring their own
// colour tables: the converted file must show what the source shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../imagelib/jpeg_test_util.h"
#include "tools/PictureOps.h"

using namespace pwtest;

namespace {

// Every frame as ImageMagick composes it, RGBA, top row first.
std::vector<uint8_t> Coalesced(const std::filesystem::path& gif) {
  return RunBytes("convert-im6.q16 '" + gif.string() + "' -coalesce rgba:-");
}

// Pillow's optimised animations over colours the standard palette holds, so
// the conversion's reduction to that palette is exact: per-frame palettes
// in a different order each, partial frames with local tables; the second
// file adds transparency and disposal 1, 3, 1, 2.
TEST(GifFrameConversion, LocalTablesAndTransparencyMatchImageMagick) {
  TempDir dir;
  const auto plain = dir / "plain.gif", clear = dir / "clear.gif";
  ASSERT_TRUE(Shell(
      "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageDraw\n"
      "S = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),\n"
      "     (192, 192, 192), (255, 170, 0), (220, 146, 0), (255, 85, 0), (254, 0, 0), (150, 0, 0),\n"
      "     (255, 142, 142), (115, 37, 0)]\n"
      "def frames():\n"
      "    out = []\n"
      "    for i in range(4):\n"
      "        pal = S[4 * i:] + S[:4 * i]\n"
      "        im = Image.new('P', (40, 30), pal.index(S[7])); im.putpalette([v for c in pal for v in c])\n"
      "        d = ImageDraw.Draw(im)\n"
      "        d.rectangle((2, 2, 12, 10), fill=pal.index(S[8]))\n"
      "        d.rectangle((5 + 6 * i, 12, 14 + 6 * i, 22), fill=pal.index(S[1 + i]))\n"
      "        d.ellipse((20, 2 + i, 30, 9 + i), fill=pal.index(S[6 + i]))\n"
      "        for k in range(i + 1): d.point((30 + k, 25), fill=pal.index(S[10 + k]))\n"
      "        out.append(im)\n"
      "    return out\n"
      "f = frames(); f[0].save(sys.argv[1], save_all=True, append_images=f[1:], optimize=True, duration=50)\n"
      "f = frames(); f[0].save(sys.argv[2], save_all=True, append_images=f[1:], optimize=True, duration=50, "
      "disposal=[1, 3, 1, 2], transparency=0)\" '" + plain.string() + "' '" + clear.string() + "'"));
  for (const auto& source : {plain, clear}) {
    SCOPED_TRACE(source.filename().string());
    const auto target = dir / ("out_" + source.filename().string());
    ASSERT_TRUE(ConvertGifFrames(Wide(source), Wide(target), -1, -1, false, nullptr));
    const std::vector<uint8_t> expected = Coalesced(source), ours = Coalesced(target);
    ASSERT_EQ(expected.size(), size_t{4} * 40 * 30 * 4);
    ASSERT_EQ(ours.size(), expected.size());
    int transparent = 0, mismatches = 0;
    for (size_t i = 0; i < expected.size() && mismatches < 5; i += 4) {
      const bool clearThere = expected[i + 3] == 0;
      transparent += clearThere;
      const bool same = clearThere ? ours[i + 3] == 0
                                   : ours[i + 3] != 0 && std::equal(&ours[i], &ours[i + 3], &expected[i]);
      if (!same) {
        ADD_FAILURE() << "frame " << i / (40 * 30 * 4) << " pixel " << (i / 4) % (40 * 30) << ": ours "
                      << int(ours[i]) << "," << int(ours[i + 1]) << "," << int(ours[i + 2]) << "/"
                      << int(ours[i + 3]) << ", ImageMagick " << int(expected[i]) << "," << int(expected[i + 1])
                      << "," << int(expected[i + 2]) << "/" << int(expected[i + 3]);
        ++mismatches;
      }
    }
    if (source == clear) {
      EXPECT_GT(transparent, 0);
    }
  }
}

// What disposal 2 gives back in a file that names no transparent index is
// transparent (as ImageMagick shows it) and stays so through a GIF to GIF
// conversion: a file of one global table, where the screen takes a spare
// entry for the clear (the frames keep that table: colours the standard
// palette lacks stay exact), and one of tables of its own, composed in true
// colour (colours the standard palette holds, so that its reduction is
// exact).
TEST(GifFrameConversion, ClearedAreasStayTransparent) {
  TempDir dir;
  const auto four = dir / "four.png", global = dir / "global.gif", own = dir / "own.gif";
  // Frames in four colours (background, a rectangle on it, two later frames).
  auto frames = [](const char* const (&c)[4]) {
    return std::string("-size 40x30 xc:'") + c[0] + "' -fill '" + c[1] + "' -draw 'rectangle 2,2 12,9' " +
           "-dispose Background \\( -size 10x8 xc:'" + c[2] + "' -repage +5+4 \\) \\( -size 6x6 xc:'" + c[3] +
           "' -repage +20+10 \\)";
  };
  const char* const odd[4] = {"rgb(30,90,160)", "rgb(250,200,40)", "rgb(200,30,30)", "rgb(20,160,60)"};
  const char* const standard[4] = {"rgb(0,0,128)", "rgb(255,170,0)", "rgb(128,0,0)", "rgb(0,128,0)"};
  ASSERT_TRUE(Shell(std::string("convert-im6.q16 -size 4x1 xc:'") + odd[0] + "' -fill '" + odd[1] +
                    "' -draw 'point 1,0' -fill '" + odd[2] + "' -draw 'point 2,0' -fill '" + odd[3] +
                    "' -draw 'point 3,0' '" + four.string() + "' && convert-im6.q16 " + frames(odd) +
                    " +dither -remap '" + four.string() + "' '" + global.string() + "' && convert-im6.q16 " +
                    frames(standard) + " '" + own.string() + "'"));
  for (const auto& source : {global, own}) {
    SCOPED_TRACE(source.filename().string());
    const auto target = dir / ("out_" + source.filename().string());
    ASSERT_TRUE(ConvertGifFrames(Wide(source), Wide(target), -1, -1, false, nullptr));
    const std::vector<uint8_t> expected = Coalesced(source), ours = Coalesced(target);
    ASSERT_EQ(expected.size(), size_t{3} * 40 * 30 * 4);
    ASSERT_EQ(ours.size(), expected.size());
    int transparent = 0, wrong = 0;
    for (size_t i = 0; i < expected.size(); i += 4) {
      transparent += expected[i + 3] == 0;
      wrong += expected[i + 3] == 0 ? ours[i + 3] != 0
                                    : ours[i + 3] == 0 || !std::equal(&ours[i], &ours[i + 3], &expected[i]);
    }
    EXPECT_EQ(transparent, 10 * 8);  // frame 1's rectangle in frame 2
    EXPECT_EQ(wrong, 0);
  }
}

// A GIF whose only frame leaves part of the screen uncovered, converted to
// formats of one picture: PNG keeps the uncovered part transparent, BMP (no
// transparency) shows the screen's background colour there; the frame's
// pixels are unchanged in both.
TEST(GifFrameConversion, UncoveredScreenInOtherFormats) {
  TempDir dir;
  const auto gif = dir / "page.gif";
  ASSERT_TRUE(Shell("convert-im6.q16 -size 30x20 xc:'rgb(30,90,160)' -fill 'rgb(250,200,40)' "
                    "-draw 'rectangle 2,2 12,9' -repage 40x30+5+4 '" + gif.string() + "'"));
  const std::vector<uint8_t> bytes = ReadAll(gif);
  ASSERT_EQ(bytes[6], 40);
  ASSERT_TRUE(bytes[10] & 0x80);
  const uint8_t* background = &bytes[13 + 3 * size_t(bytes[11])];
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const auto out = dir / (std::string("page.") + format);
    ASSERT_TRUE(ConvertPicture(Wide(gif), Wide(out), -1, -1, false));
    const std::vector<uint8_t> rgba = RunBytes("convert-im6.q16 '" + out.string() + "' -depth 8 rgba:-");
    ASSERT_EQ(rgba.size(), size_t{40} * 30 * 4);
    int wrong = 0;
    for (int r = 0; r < 30; ++r) {
      for (int x = 0; x < 40; ++x) {
        const uint8_t* p = &rgba[(size_t(r) * 40 + x) * 4];
        const bool inside = x >= 5 && x < 35 && r >= 4 && r < 24;
        const bool yellow = x >= 7 && x <= 17 && r >= 6 && r <= 13;
        if (inside) {
          const uint8_t want[3] = {uint8_t(yellow ? 250 : 30), uint8_t(yellow ? 200 : 90), uint8_t(yellow ? 40 : 160)};
          wrong += p[3] != 255 || !std::equal(p, p + 3, want);
        } else if (std::string(format) == "png") {
          wrong += p[3] != 0;
        } else {
          wrong += p[0] != background[0] || p[1] != background[1] || std::abs(p[2] - background[2]) > 1;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A later frame whose data ends early is a damaged source: told beside the
// original, refused over it. (The first frame reads whole, so only the
// frames after it show the damage.)
TEST(GifFrameConversion, ADamagedLaterFrameIsTold) {
  TempDir dir;
  const auto whole = dir / "whole.gif", cut = dir / "cut.gif";
  ASSERT_TRUE(Shell("convert-im6.q16 -size 64x64 xc:red \\( xc:gray +noise Random \\) xc:blue '" +
                    whole.string() + "'"));
  const uintmax_t size = std::filesystem::file_size(whole);
  ASSERT_GT(size, 4000u);
  // Half the file: inside the noise frame, whose data is most of it.
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, size / 2);
  bool damaged = true;
  ASSERT_TRUE(ConvertGifFrames(Wide(whole), Wide(dir / "a.gif"), -1, -1, false, nullptr, false, &damaged));
  EXPECT_FALSE(damaged);
  damaged = false;
  ASSERT_TRUE(ConvertGifFrames(Wide(cut), Wide(dir / "b.gif"), -1, -1, false, nullptr, false, &damaged));
  EXPECT_TRUE(damaged);
  EXPECT_FALSE(ConvertGifFrames(Wide(cut), Wide(dir / "c.gif"), -1, -1, false, nullptr, true, &damaged));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.gif"));
}

}  // namespace
