// Where the tools find a picture's EXIF block, and that the image library
// (size, orientation, density, shooting time) and the tag copy agree on it:
// a JPEG whose EXIF segment stands after its tables, one with two EXIF
// segments, one entry that cannot be read, a PNG eXIf chunk too long to
// hold, and an uncompressed thumbnail. Pictures made by ImageMagick, Pillow
// and exiftool; the segments moved or patched here are read back by
// exiftool first, so the tests hold the tools to what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/ExifHelpers.h"
#include "imagelib/PxImage.h"
#include "tests/tools/beside_runs.h"
#include "tests/tools/resize_rule.h"
#include "tests/tools/scratch_folder.h"
#include "tests/tools/tool_tree.h"
#include "tools/ClassifyTool.h"
#include "tools/CloneExif.h"
#include "tools/Convertor.h"
#include "tools/FailureReason.h"
#include "tools/PictureOps.h"
#include "tools/ResizePictures.h"

using namespace tooltest;

namespace {

// A 64x40 JPEG by ImageMagick, tagged by exiftool.
void TaggedJpeg(const std::string& path, const std::string& exiftoolArguments) {
  MustRun("convert-im6.q16 -size 64x40 gradient:red-blue -quality 92 " + Quote(path));
  MustRun("exiftool -q -overwrite_original " + exiftoolArguments + " " + Quote(path));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint16_t Be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}

// The segments of a JPEG up to its first scan: marker, where its 0xFF
// stands, and its size with the marker.
struct Segment {
  uint8_t marker;
  size_t at;
  size_t size;
};

std::vector<Segment> SegmentsOf(const std::string& jpeg) {
  std::vector<Segment> found;
  for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF;) {
    const Segment s{static_cast<uint8_t>(jpeg[at + 1]), at, size_t{2} + Be16(jpeg, at + 2)};
    found.push_back(s);
    if (s.marker == 0xDA) break;
    at += s.size;
  }
  return found;
}

bool IsExif(const std::string& jpeg, const Segment& s) {
  return s.marker == 0xE1 && jpeg.compare(s.at + 4, 6, std::string("Exif\0\0", 6)) == 0;
}

size_t ExifSegmentCount(const std::string& path) {
  const std::string jpeg = ReadFile(path);
  size_t count = 0;
  for (const Segment& s : SegmentsOf(jpeg)) count += IsExif(jpeg, s) ? 1 : 0;
  return count;
}

// The first EXIF segment, marker included.
std::string ExifSegmentOf(const std::string& path) {
  const std::string jpeg = ReadFile(path);
  for (const Segment& s : SegmentsOf(jpeg))
    if (IsExif(jpeg, s)) return jpeg.substr(s.at, s.size);
  return std::string();
}

// Moves the EXIF segment behind the first quantisation table, as some
// writers place it.
void MoveExifBehindTheTables(const std::string& path) {
  const std::string exif = ExifSegmentOf(path);
  ASSERT_FALSE(exif.empty());
  std::string jpeg = ReadFile(path);
  jpeg.erase(jpeg.find(exif), exif.size());
  for (const Segment& s : SegmentsOf(jpeg)) {
    if (s.marker != 0xDB) continue;
    jpeg.insert(s.at + s.size, exif);
    WriteBytes(path, jpeg);
    return;
  }
  FAIL() << "no DQT in " << path;
}

// True when the file's EXIF segment stands after a quantisation table.
bool ExifStandsBehindTheTables(const std::string& path) {
  const std::string jpeg = ReadFile(path);
  bool tables = false;
  for (const Segment& s : SegmentsOf(jpeg)) {
    if (s.marker == 0xDB) tables = true;
    if (IsExif(jpeg, s)) return tables;
  }
  return false;
}

// Sets the count of IFD0 entry `tag` of the file's EXIF block.
void SetMainEntryCount(const std::string& path, uint16_t tag, uint32_t count) {
  std::string jpeg = ReadFile(path);
  const std::string exif = ExifSegmentOf(path);
  ASSERT_FALSE(exif.empty());
  const size_t tiff = jpeg.find(exif) + 10;
  const bool big = jpeg[tiff] == 'M';
  auto get = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= uint32_t{static_cast<uint8_t>(jpeg[at + (big ? i : bytes - 1 - i)])} << (8 * (bytes - 1 - i));
    return v;
  };
  const size_t ifd0 = tiff + get(tiff + 4, 4);
  for (uint32_t i = 0, n = get(ifd0, 2); i < n; ++i) {
    const size_t entry = ifd0 + 2 + 12 * size_t{i};
    if (get(entry, 2) != tag) continue;
    for (int k = 0; k < 4; ++k)
      jpeg[entry + 4 + (big ? k : 3 - k)] = static_cast<char>((count >> (8 * (3 - k))) & 0xFF);
    WriteBytes(path, jpeg);
    return;
  }
  FAIL() << "no entry " << tag;
}

std::string PerMetre(const std::string& png) {
  return Tag(png, "PixelsPerUnitX") + " " + Tag(png, "PixelsPerUnitY");
}

ConvertOutcome ConvertToJpegBeside(const std::string& path) {
  ConvertRequest convert;
  convert.sources = SplitSources(W(path));
  convert.sameFolder = true;
  convert.targets = ConvertTargets{};  // JPG
  return RunConvert(convert, nullptr, nullptr);
}

ResizeOutcome ResizeOver(const std::string& path, int width) {
  SetResizeRule(true, false, false, width, width);
  ResizeRequest resize;
  resize.sources = SplitSources(W(path));
  resize.overwrite = true;
  return RunResize(resize, nullptr, nullptr);
}

// A picture whose tags no tool can carry: conversion (with the shooting
// time asked for), resize beside it and over it, and a clone from it onto
// a tagged JPEG all fail, nothing is written, and neither picture changes.
void ExpectEveryToolRefuses(const std::string& source) {
  const std::string bytes = ReadFile(source);
  const std::string stem = source.substr(0, source.rfind('.'));
  g_ConvertSetPhotoTime = true;
  EXPECT_EQ(ConvertToJpegBeside(source).done, 0u);
  g_ConvertSetPhotoTime = false;
  EXPECT_FALSE(fs::exists(stem + "_1.jpg"));
  SetResizeRule(true, false, false, 20, 20);
  ResizeRequest beside;
  beside.sources = SplitSources(W(source));
  EXPECT_EQ(RunResize(beside, nullptr, nullptr).done, 0u);
  EXPECT_FALSE(fs::exists(stem + "morvalen.jpg"));
  EXPECT_EQ(ResizeOver(source, 20).done, 0u);
  EXPECT_EQ(ReadFile(source), bytes);
  const std::string receiving = stem + "-receiving.jpg";
  TaggedJpeg(receiving, "-Artist=Own");
  const std::string own = ReadFile(receiving);
  EXPECT_FALSE(RunCloneExifSingle(W(source), W(receiving), false));
  EXPECT_EQ(ReadFile(receiving), own);
}

}  // namespace

// The EXIF segment after the quantisation tables (exiftool reads it there,
// as the sort always did): conversion (with the shooting time asked for),
// both resize modes, the shooting-time writer, and cloning from and onto
// such a picture all take the block; every result has exactly one.
TEST(ExifReach, AnExifBlockBehindTheTablesReachesEveryTool) {
  Scratch dir("pw-exifreach");
  const std::string late = dir / "late.jpg";
  TaggedJpeg(late, "-Orientation#=6 -XResolution=240 -YResolution=240 -ResolutionUnit=inches "
                   "-Artist='Behind The Tables' -DateTimeOriginal='2017:03:04 05:06:07' "
                   "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=E");
  const std::string tags = Tags(late);
  MoveExifBehindTheTables(late);
  ASSERT_TRUE(ExifStandsBehindTheTables(late));
  ASSERT_EQ(Tags(late), tags);  // exiftool reads the block where it stands now
  const std::string original = ReadFile(late);

  g_ConvertSetPhotoTime = true;
  const std::string converted = ConvertedBeside(late, "jpg");
  g_ConvertSetPhotoTime = false;
  EXPECT_TRUE(TagsKeptIn(tags, Tags(converted)));
  EXPECT_EQ(ExifSegmentCount(converted), 1u);

  // 20 wide as shown: stored on its side, 32x20.
  const std::string resized = ResizedBeside(late, 20);
  EXPECT_EQ(Identify(resized), "32x20;");
  EXPECT_TRUE(TagsKeptIn(tags, Tags(resized)));
  EXPECT_EQ(ReadFile(late), original);

  const std::string over = dir / "over.jpg";
  WriteBytes(over, original);
  EXPECT_EQ(ResizeOver(over, 20).done, 1u);
  EXPECT_EQ(Identify(over), "32x20;");
  EXPECT_TRUE(TagsKeptIn(tags, Tags(over)));
  EXPECT_EQ(ExifSegmentCount(over), 1u);

  const std::string stamped = dir / "stamped.jpg";
  WriteBytes(stamped, original);
  ASSERT_TRUE(WriteShootingTimeText(W(stamped), "2020:01:02 03:04:05"));
  EXPECT_EQ(ExifSegmentCount(stamped), 1u);
  EXPECT_EQ(Tag(stamped, "DateTimeOriginal") + "|" + Tag(stamped, "Artist"), "2020:01:02 03:04:05|Behind The Tables");

  // Cloned from it: the receiving picture takes its tags.
  const std::string receiving = dir / "receiving.jpg";
  TaggedJpeg(receiving, "-Artist=Receiver -Orientation#=3");
  ASSERT_TRUE(RunCloneExifSingle(W(late), W(receiving), false));
  EXPECT_TRUE(TagsKeptIn(tags, Tags(receiving)));
  EXPECT_EQ(ExifSegmentCount(receiving), 1u);

  // Cloned onto it: its own block goes, the giver's comes, its image data stays.
  const std::string giver = dir / "giver.jpg";
  TaggedJpeg(giver, "-Artist=Giver -Orientation#=8 -DateTimeOriginal='2001:02:03 04:05:06'");
  const std::string target = dir / "target.jpg";
  WriteBytes(target, original);
  ASSERT_TRUE(RunCloneExifSingle(W(giver), W(target), false));
  EXPECT_EQ(ExifSegmentCount(target), 1u);
  EXPECT_EQ(Tag(target, "Artist") + "|" + Tag(target, "Orientation") + "|" + Tag(target, "GPSLatitude"), "Giver|8|");
  EXPECT_EQ(ImageData(ReadFile(target)), ImageData(original));
}

// A picture whose EXIF block the image library reads but the tag reader
// cannot open (an unused Huffman table with a DC value above 15, which
// libjpeg never builds): a conversion or resize would lose the tags (and
// the conversion write the file's time as the shooting time), so the
// picture fails, and over the original nothing is touched.
TEST(ExifReach, ABlockTheTagReaderCannotTakeFailsThePicture) {
  Scratch dir("pw-exifreach");
  const std::string source = dir / "tables.jpg";
  TaggedJpeg(source, "-Orientation#=6 -Artist=Kept -DateTimeOriginal='2013:04:05 06:07:08'");
  {
    std::string jpeg = ReadFile(source);
    std::string table = std::string("\xFF\xC4\x00\x14\x03\x01", 6) + std::string(15, '\0') + "\x10";
    for (const Segment& s : SegmentsOf(jpeg)) {
      if (s.marker != 0xDB) continue;
      jpeg.insert(s.at + s.size, table);
      break;
    }
    WriteBytes(source, jpeg);
  }
  ASSERT_EQ(Tag(source, "Orientation") + " " + Tag(source, "Artist"), "6 Kept");
  ASSERT_EQ(Identify(source), "64x40;");
  ASSERT_FALSE(ExifTagSource(W(source)).Opened());
  ExpectEveryToolRefuses(source);
}

// An EXIF segment that lost the 0xFF of its marker: the image library's
// header reader still takes it (orientation 6), while the tag reader, like
// libjpeg, passes over it as stray bytes and finds no EXIF segment at all.
// A result made without the tags would drop them in silence: conversion,
// resize and a clone from it fail, and nothing is written.
TEST(ExifReach, ABlockOnlyTheImageLibraryFindsFailsThePicture) {
  Scratch dir("pw-exifreach");
  const std::string source = dir / "stray.jpg";
  // ColorSpace 1: exiftool's default 0xFFFF would put an 0xFF in the block.
  TaggedJpeg(source, "-Orientation#=6 -Artist=Kept -DateTimeOriginal='2013:04:05 06:07:08' -ColorSpace=sRGB");
  {
    const std::string exif = ExifSegmentOf(source);
    ASSERT_FALSE(exif.empty());
    // Without an 0xFF in it, libjpeg skips the whole segment as stray bytes.
    ASSERT_EQ(exif.find('\xFF', 1), std::string::npos);
    std::string jpeg = ReadFile(source);
    jpeg.erase(jpeg.find(exif), 1);
    WriteBytes(source, jpeg);
  }
  {
    const ExifTagSource tags(W(source));
    ASSERT_TRUE(tags.Opened());
    ASSERT_FALSE(tags.HasExifSegment());
    PxImage header;
    ASSERT_TRUE(ReadJpegHeader(W(source), header));
    ASSERT_TRUE(header.info.exif.present);
    ASSERT_EQ(header.info.exif.orientation, 6);
  }
  ExpectEveryToolRefuses(source);
}

// Two EXIF segments: the first is the picture's (exiftool takes its
// Orientation 6 and 240 dpi), for the size rule, the sort, the density and
// the tag copy alike.
TEST(ExifReach, OfTwoExifSegmentsTheFirstSpeaks) {
  Scratch dir("pw-exifreach");
  const std::string two = dir / "two.jpg";
  TaggedJpeg(two, "-Orientation#=6 -XResolution=240 -YResolution=240 -ResolutionUnit=inches "
                  "-DateTimeOriginal='2016:02:03 04:05:06' -Artist=First");
  const std::string second = dir / "second.jpg";
  TaggedJpeg(second, "-Orientation#=1 -XResolution=72 -YResolution=72 -ResolutionUnit=inches "
                     "-DateTimeOriginal='2010:01:01 00:00:00' -Artist=Second");
  {
    const std::string first = ExifSegmentOf(two), other = ExifSegmentOf(second);
    std::string jpeg = ReadFile(two);
    jpeg.insert(jpeg.find(first) + first.size(), other);
    WriteBytes(two, jpeg);
  }
  ASSERT_EQ(ExifSegmentCount(two), 2u);
  // exiftool's orientation and resolution are the first segment's (of
  // other tags it shows the later value, but lists the first one first).
  ASSERT_EQ(Tag(two, "Orientation") + " " + Tag(two, "XResolution"), "6 240");
  ASSERT_EQ(Shell("exiftool -a -s3 -DateTimeOriginal " + Quote(two)), "2016:02:03 04:05:06\n2010:01:01 00:00:00\n");

  EXPECT_EQ(N(ResolutionFolder(W(two))), "40_64");
  EXPECT_EQ(N(ShootingMonthFolder(W(two))), "201602");
  const std::string png = ConvertedBeside(two, "png");
  EXPECT_EQ(Identify(png), "40x64;");
  EXPECT_EQ(PerMetre(png), "9449 9449");
  // 32 wide as shown: 32x52, stored on its side.
  const std::string resized = ResizedBeside(two, 32);
  EXPECT_EQ(Identify(resized), "52x32;");
  EXPECT_EQ(Tag(resized, "Orientation") + " " + Tag(resized, "XResolution") + " " + Tag(resized, "Artist"),
            "6 240 First");
  EXPECT_EQ(ExifSegmentCount(resized), 1u);
}

// Artist with a count of 0x7FFFFFFF points past the block: exiftool reads
// the rest, and so does every tool (the tag copy leaves that entry out).
TEST(ExifReach, OneUnreadableEntryLeavesTheRestOfTheBlock) {
  Scratch dir("pw-exifreach");
  const std::string source = dir / "damaged.jpg";
  // The JFIF header says 72 dpi: the density must come from the EXIF block.
  TaggedJpeg(source, "-EXIF:Orientation#=6 -EXIF:XResolution=240 -EXIF:YResolution=240 -EXIF:ResolutionUnit=inches "
                     "-DateTimeOriginal='2015:11:12 13:14:15' -Artist='Somebody Else' "
                     "-JFIF:XResolution=72 -JFIF:YResolution=72 -JFIF:ResolutionUnit=inches");
  SetMainEntryCount(source, 0x013B, 0x7FFFFFFF);
  ASSERT_EQ(Tag(source, "EXIF:Orientation") + " " + Tag(source, "EXIF:XResolution") + " " + Tag(source, "JFIF:XResolution") +
                " " + Tag(source, "Artist"),
            "6 240 72 ");

  EXPECT_EQ(N(ShootingMonthFolder(W(source))), "201511");
  const std::string png = ConvertedBeside(source, "png");
  EXPECT_EQ(Identify(png), "40x64;");
  EXPECT_EQ(PerMetre(png), "9449 9449");
  const std::string jpeg = ConvertedBeside(source, "jpg");
  EXPECT_EQ(Tag(jpeg, "Orientation") + " " + Tag(jpeg, "XResolution") + " " + Tag(jpeg, "DateTimeOriginal"),
            "6 240 2015:11:12 13:14:15");
}

// An eXIf chunk longer than the PNG reader holds (Pillow writes one with a
// 9 MB description), before or after the pixels: the pixels do not depend
// on it, so the picture reads (header and whole) and a plain picture is
// made of it (PNG to BMP). What must carry its tags fails that picture
// with the reason: a JPEG (its shooting time) or PNG (its eXIf chunk) made
// from it, a resize (its chunk, its size as shown), a clone onto it (its
// orientation); nothing is written, the original stays byte for byte.
TEST(ExifReach, APngExifChunkTooLongToReadFailsOnlyWhatMustCarryIt) {
  Scratch dir("pw-exifreach");
  const std::string before = dir / "before.png";
  MustRun("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
      "im = Image.new('RGB', (64, 40), (200, 10, 10))\n"
      "exif = Image.Exif(); exif[0x0112] = 6; exif[0x013B] = 'Long Chunk'\n"
      "exif[0x9003] = '2014:01:02 03:04:05'; exif[0x010E] = 'x' * 9000000\n"
      "im.save(sys.argv[1], exif=exif.tobytes())\" " + Quote(before));
  ASSERT_EQ(Tag(before, "Orientation"), "6");
  // The same picture with the chunk moved behind its pixel data.
  const std::string after = dir / "after.png";
  {
    const std::string bytes = ReadFile(before);
    std::string head = bytes.substr(0, 8), exif, end;
    for (size_t at = 8; at + 12 <= bytes.size();) {
      const size_t whole = 12 + (size_t{Be16(bytes, at)} << 16 | Be16(bytes, at + 2));
      const std::string type = bytes.substr(at + 4, 4);
      (type == "eXIf" ? exif : type == "IEND" ? end : head) += bytes.substr(at, whole);
      at += whole;
    }
    ASSERT_GT(exif.size(), 9000000u);
    WriteBytes(after, head + exif + end);
  }
  ASSERT_EQ(Tag(after, "Orientation"), "6");
  const std::string source = dir / "source.jpg";
  TaggedJpeg(source, "-Artist=Cloned");
  const std::wstring reason = FailureReasonSentence(FailureReason::kExifTooLong);
  ASSERT_FALSE(reason.empty());
  const auto told = [&reason](const RunReport& report) {
    return std::find(report.notes.begin(), report.notes.end(), reason) != report.notes.end();
  };

  for (const std::string& png : {before, after}) {
    SCOPED_TRACE(png);
    for (const bool headerOnly : {true, false}) {
      PxImage image;
      if (headerOnly) image.info.escape = -1;
      ASSERT_TRUE(image.LoadFile(W(png), kFormatPng)) << image.LastError();
      EXPECT_EQ(image.Width(), 64u);
      EXPECT_EQ(image.HasPixels(), !headerOnly);
      EXPECT_TRUE(image.info.exif.tooLongToRead);
      EXPECT_FALSE(image.info.exif.present);
    }
    const std::string stem = png.substr(0, png.size() - 4);
    EXPECT_EQ(Identify(ConvertedBeside(png, "bmp")), "64x40;");

    const std::string bytes = ReadFile(png);
    g_ConvertSetPhotoTime = true;
    const ConvertOutcome jpg = ConvertToJpegBeside(png);
    g_ConvertSetPhotoTime = false;
    EXPECT_EQ(jpg.done, 0u);
    EXPECT_TRUE(told(jpg.report));
    EXPECT_FALSE(fs::exists(stem + ".jpg"));
    ConvertRequest toPng;
    toPng.sources = SplitSources(W(png));
    toPng.sameFolder = true;
    toPng.targets = ConvertTargets{};
    toPng.targets.jpg = false;
    toPng.targets.png = true;
    const ConvertOutcome same = RunConvert(toPng, nullptr, nullptr);
    EXPECT_EQ(same.done, 0u);
    EXPECT_TRUE(told(same.report));
    EXPECT_FALSE(fs::exists(stem + "_1.png"));
    const ResizeOutcome resized = ResizeOver(png, 32);
    EXPECT_EQ(resized.done, 0u);
    EXPECT_TRUE(told(resized.report));
    EXPECT_FALSE(RunCloneExifSingle(W(source), W(png), false));
    ASSERT_EQ(g_CloneExifLog.size(), 1u);
    EXPECT_EQ(ReasonOfLine(g_CloneExifLog[0]), FailureReason::kExifTooLong);
    EXPECT_FALSE(fs::exists(stem + ".jpg"));
    EXPECT_EQ(ReadFile(png), bytes);
  }
}

// An uncompressed (strip) EXIF thumbnail goes along with a JPEG converted or
// resized from a JPEG, as a JPEG thumbnail does. The EXIF block comes from
// a two-page TIFF by ImageMagick (its second page, 4x3, is IFD1), written
// in by exiftool, which reads the thumbnail back (ThumbnailTIFF).
TEST(ExifReach, AnUncompressedThumbnailGoesAlong) {
  Scratch dir("pw-exifreach");
  const std::string pages = dir / "pages.tif";
  MustRun("convert-im6.q16 -size 8x6 xc:red \\( -size 4x3 gradient:lime-blue \\) -compress none -depth 8 " +
      Quote(pages));
  const std::string source = dir / "strips.jpg";
  TaggedJpeg(source, "'-EXIF<=" + pages + "'");
  MustRun("exiftool -q -overwrite_original -IFD0:SubfileType= -IFD0:ImageWidth= -IFD0:ImageHeight= "
      "-IFD0:BitsPerSample= -IFD0:Compression= -IFD0:PhotometricInterpretation= -IFD0:FillOrder= "
      "-IFD0:SamplesPerPixel= -IFD0:RowsPerStrip= -IFD0:PlanarConfiguration= -IFD0:PageNumber= "
      "-IFD0:WhitePoint= -IFD0:PrimaryChromaticities= -IFD1:SubfileType#=1 -IFD1:PageNumber= "
      "-Artist=Strips -DateTimeOriginal='2012:12:12 12:12:12' " + Quote(source));
  const auto thumbnail = [](const std::string& path) {
    return Shell("exiftool -b -ThumbnailTIFF " + Quote(path) + " | convert-im6.q16 tiff:- -depth 8 txt:- 2>/dev/null");
  };
  const std::string pixels = thumbnail(source);
  ASSERT_NE(pixels.find("4,3,"), std::string::npos) << pixels;  // "# ImageMagick pixel enumeration: 4,3,..."

  EXPECT_EQ(thumbnail(ConvertedBeside(source, "jpg")), pixels);
  EXPECT_EQ(thumbnail(ResizedBeside(source, 32)), pixels);
}
