// A thumbnail of odd length ends the EXIF block with a pad byte (exiftool
// writes one, as every other item starts on an even offset): opening and
// closing the file unchanged, and editing a tag, keep it; a block read
// without the byte is written back without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "exif/ExifImageFile.h"
#include "exif_test_util.h"

using namespace exiftest;

namespace {

std::vector<uint8_t> App1Exif(const std::string& path) {
  const std::vector<uint8_t> j = ReadAll(path);
  for (size_t pos = 2; pos + 10 <= j.size() && j[pos] == 0xFF;) {
    const size_t length = (j[pos + 2] << 8) | j[pos + 3];
    if (j[pos + 1] == 0xE1 && std::memcmp(&j[pos + 4], "Exif\0\0", 6) == 0 && pos + 2 + length <= j.size())
      return {j.begin() + static_cast<std::ptrdiff_t>(pos), j.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length)};
    pos += 2 + length;
  }
  return {};
}

std::string Output(const std::string& command) {
  std::string out;
  exiftest::Run(command, &out);
  return out;
}

// A thumbnail of odd length by ImageMagick.
void MakeOddThumbnail(const std::string& thumb) {
  for (int quality = 70; quality < 90; ++quality) {
    ASSERT_EQ(exiftest::Run("convert-im6.q16 -size 16x12 gradient:yellow-navy -quality " + std::to_string(quality) + " " +
                  Quote(thumb)),
              0);
    if (ReadAll(thumb).size() % 2 == 1) break;
  }
  ASSERT_EQ(ReadAll(thumb).size() % 2, 1u);
}

// A JPEG whose EXIF block (in that byte order) ends with that thumbnail,
// written by exiftool.
void MakeJpegWithThumbnail(const std::string& file, const std::string& thumb, const std::string& order) {
  ASSERT_EQ(exiftest::Run("convert-im6.q16 -size 32x24 gradient:red-blue " + Quote(file)), 0);
  ASSERT_EQ(exiftest::Run("exiftool -q -overwrite_original -ExifByteOrder=" + order + " -Artist=ABC '-ThumbnailImage<=" +
                          thumb + "' " + Quote(file)),
            0);
}

// Opens the file for editing and closes it with no change.
void ReopenUnchanged(const std::string& file) {
  ExifImageFile f;
  ASSERT_EQ(f.Open(file, "r+"), kExifOk);
  ASSERT_EQ(f.Close(), kExifOk);
}

}  // namespace

TEST(ExifThumbnailPad, AnOddThumbnailKeepsItsPadByte) {
  TempDir tmp;
  const std::string thumb = tmp / "thumb.jpg";
  MakeOddThumbnail(thumb);
  for (const char* order : {"II", "MM"}) {
    SCOPED_TRACE(order);
    const std::string file = tmp / "odd.jpg";
    MakeJpegWithThumbnail(file, thumb, order);
    const std::vector<uint8_t> before = App1Exif(file);
    ASSERT_FALSE(before.empty());
    ReopenUnchanged(file);
    EXPECT_EQ(App1Exif(file), before);

    // An edit keeps the thumbnail whole, and the block even.
    {
      ExifImageFile f;
      ASSERT_EQ(f.Open(file, "r+"), kExifOk);
      ASSERT_EQ(f.PutExifTag(ExifEntryText(36867, kTiffAscii, 20, std::string("2020:01:02 03:04:05"))), kExifOk);
      ASSERT_EQ(f.Close(), kExifOk);
    }
    const std::vector<uint8_t> edited = App1Exif(file);
    EXPECT_EQ((edited.size() - 8) % 2, 0u);
    EXPECT_EQ(Output("exiftool -b -ThumbnailImage " + Quote(file)), Output("cat " + Quote(thumb)));
    EXPECT_EQ(ValidationProblems(file), "");

    // Some writers end the block right after an odd thumbnail, without the
    // pad byte (cut here: the segment's last byte, and the length with it):
    // an unchanged open and close keeps that block byte for byte too.
    const std::string unpadded = tmp / "unpadded.jpg";
    MakeJpegWithThumbnail(unpadded, thumb, order);
    const std::vector<uint8_t> padded = App1Exif(unpadded);
    ASSERT_EQ((padded.size() - 10) % 2, 0u);
    ASSERT_EQ(padded.back(), 0);
    std::vector<uint8_t> j = ReadAll(unpadded);
    const auto at = std::search(j.begin(), j.end(), padded.begin(), padded.end());
    ASSERT_NE(at, j.end());
    const size_t pos = static_cast<size_t>(at - j.begin());
    j.erase(j.begin() + static_cast<std::ptrdiff_t>(pos + padded.size() - 1));
    const size_t length = padded.size() - 3;
    j[pos + 2] = static_cast<uint8_t>(length >> 8);
    j[pos + 3] = static_cast<uint8_t>(length & 0xFF);
    WriteAll(unpadded, j);
    const std::vector<uint8_t> cut = App1Exif(unpadded);
    ASSERT_EQ(cut.size(), padded.size() - 1);
    ASSERT_EQ(Output("exiftool -b -ThumbnailImage " + Quote(unpadded)), Output("cat " + Quote(thumb)));
    ReopenUnchanged(unpadded);
    EXPECT_EQ(App1Exif(unpadded), cut);
  }
}
