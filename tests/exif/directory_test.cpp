// Directories: the reader's value rules, the writer's layout, the drop
// rules of the thumbnail bookkeeping, rationals and the Huffman check.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "exif/ExifJpegCodec.h"
#include "exif/TagDirectory.h"
#include "jpeg_builder.h"
#include "tiff_helpers.h"

using namespace exiftest;

namespace {

// Rounds to float precision, so the table checks the fraction of the float a tag would hold rather
// than of the exact quotient: 1/125 as a float gives 168430/21053749, not 1/125.
float F32(double v) { return static_cast<float>(v); }

// A one-directory TIFF structure; `values` is appended after the directory
// and entry offsets are relative to the header, so callers place values at
// 8 + 2 + 12n + 4 onwards.
std::vector<uint8_t> OneIfd(bool big, const std::vector<std::vector<uint32_t>>& entries,
                            const std::vector<uint8_t>& values = {}) {
  // Header(8) puts the single directory straight after the 8-byte header, the layout ValuesAt
  // counts on.
  TiffBytes t(big);
  t.Header(8);
  // Each entry vector is tag, type, count, then the raw 32-bit value-or-offset field. An inline
  // SHORT in a big-endian structure therefore sits in the high half, as in 640u << 16.
  t.U16(static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) t.Entry(uint16_t(e[0]), uint16_t(e[1]), e[2], e[3]);
  // A next-directory offset of zero ends the chain after this one directory.
  t.U32(0);
  // The values come straight after the next pointer, so the first value byte is at
  // ValuesAt(entries.size()).
  t.Bytes(values);
  return t.Data();
}

// 8 header bytes, 2 for the entry count, 12 per entry and 4 for the next pointer: for nine
// entries, 8 + 2 + 108 + 4 = 122.
uint32_t ValuesAt(size_t n) { return static_cast<uint32_t>(8 + 2 + 12 * n + 4); }

// Tag 0 with index 0 selects the first directory of the top-level chain. Index 1 is the next one,
// which the thumbnail tests reach as {{0, 1}}.
TagDirectory* Main(ExifTiffAppSeg& seg) { return seg.FindDirectory({{0, 0}}); }

// Numerator and denominator words in big-endian order, for the value area of a big-endian OneIfd.
std::vector<uint8_t> BigEndianPairs(std::initializer_list<uint32_t> v) {
  TiffBytes t(true);
  for (uint32_t x : v) t.U32(x);
  return t.Data();
}

}  // namespace

TEST(DoubleToRational, Table) {
  struct Case {
    double x;
    ExifResult status;
    uint32_t p, q;
  } cases[] = {
      {0, kExifOk, 0, 1},
      {72, kExifOk, 72, 1},
      {0.5, kExifOk, 1, 2},
      {4.5, kExifOk, 9, 2},
      {F32(1.0 / 125), kExifOk, 168430, 21053749},
      {F32(1.0 / 3), kExifOk, 11184811, 33554432},
      {2e-10, kExifNoFraction, 0, 1},
      {-1, kExifNoFraction, 0, 1},
      {5e10, kExifNoFraction, 0xFFFFFFFFu, 1},
      {NAN, kExifNoFraction, 0, 1},
      {INFINITY, kExifNoFraction, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    // Both outputs start at 7, so each row also proves that a failing conversion still writes a
    // defined pair. Negative, NaN and 2e-10 leave 0/1; values past the 32-bit range leave
    // 0xFFFFFFFF/1.
    uint32_t p = 7, q = 7;
    EXPECT_EQ(DoubleToRational(c.x, &p, &q, 1e-10), c.status) << c.x;
    EXPECT_EQ(p, c.p) << c.x;
    EXPECT_EQ(q, c.q) << c.x;
  }
  uint32_t p, q;
  // A negative tolerance is refused even for 1.5, which has the exact fraction 3/2.
  EXPECT_EQ(DoubleToRational(1.5, &p, &q, -1), kExifNoFraction);
}

TEST(DoubleToRational, EndsForEveryValueWithAClosePair) {
  // A fixed seed makes any failing value repeat from run to run.
  std::mt19937_64 rng(42);
  // 10^-9.5 is about 3.2e-10 and 10^9.6 about 4.0e9, so every x stays below the largest 32-bit
  // numerator and above the 1e-10 tolerance.
  std::uniform_real_distribution<double> exponent(-9.5, 9.6);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::pow(10.0, exponent(rng));
    uint32_t p = 0, q = 0;
    ASSERT_EQ(DoubleToRational(x, &p, &q, 1e-10), kExifOk) << x;
    ASSERT_GT(q, 0u);
    // Closeness is only asserted away from the low end, where a 32-bit denominator limits
    // precision. At 3.2e-10 even q = 4294967295 leaves p at 1, and the pair can miss x by tens of
    // percent.
    if (x > 1e-4 && x < 1e6) {
      ASSERT_NEAR(double(p) / q, x, x * 1e-6) << x;
    }
  }
}

TEST(TagDirectoryRead, ValueRules) {
  // ASCII "Nikn" without NUL, SHORT 256 = 640, SBYTE x3 inline,
  // RATIONAL 0/0, SRATIONAL 0/0, RATIONAL 72/1, unknown type 14, count 0,
  // a value area beyond the end.
  const size_t n = 9;
  // Value area at v: 0/0 at v, 0/0 at v + 8 and 72/1 at v + 16, matching the offsets of tags 301,
  // 302 and 282.
  std::vector<uint8_t> values = BigEndianPairs({0, 0, 0, 0, 72, 1});
  // v = 122 for nine entries.
  const uint32_t v = ValuesAt(n);
  const std::vector<uint8_t> tiff = OneIfd(true, {
      {256, kTiffShort, 1, 640u << 16},
      {271, kTiffAscii, 4, 0x4E696B6E},
      {282, kTiffRational, 1, v + 16},
      {300, kTiffSByte, 3, 0xFF7F0100},
      {301, kTiffRational, 1, v},
      {302, kTiffSRational, 1, v + 8},
      {303, 14, 1, 0},
      {304, kTiffLong, 0, 0},
      {305, kTiffDouble, 4, 4000},
  }, values);
  // Dropped entries do not fail the parse: the status stays kExifOk while tags 303, 304 and 305
  // are left out.
  ExifResult st;
  auto seg = ParseTiff(tiff, &st);
  ASSERT_EQ(st, kExifOk);
  TagDirectory* d = Main(*seg);
  ASSERT_NE(d, nullptr);
  auto* width = dynamic_cast<ExifEntryU32*>(d->GetEntry(256));
  ASSERT_NE(width, nullptr);
  // The inline SHORT is widened to a LONG entry on reading, and it is written back as a LONG too.
  EXPECT_EQ(width->Type(), kTiffLong);
  EXPECT_EQ(width->Value(), 640u);
  auto* make = dynamic_cast<ExifEntryText*>(d->GetEntry(271));
  ASSERT_NE(make, nullptr);
  // The count stays 4 with no terminating NUL added.
  EXPECT_EQ(make->Count(), 4u);
  EXPECT_EQ(make->Value(), "Nikn");
  auto* sbytes = dynamic_cast<ExifEntryS8Vec*>(d->GetEntry(300));
  ASSERT_NE(sbytes, nullptr);
  // The three inline signed bytes keep their order and their signs.
  EXPECT_EQ(sbytes->Value(), (std::vector<char>{-1, 127, 1}));
  auto* zero = dynamic_cast<ExifEntryFloat*>(d->GetEntry(301));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Value(), 0.0f);
  // A zero denominator has no value, but the tag is kept as stored.
  auto* zeroSigned = dynamic_cast<ExifEntryFloat*>(d->GetEntry(302));
  ASSERT_NE(zeroSigned, nullptr);
  EXPECT_EQ(zeroSigned->Value(), 0.0f);
  // 72/1 is stored at v + 16.
  EXPECT_EQ(dynamic_cast<ExifEntryFloat*>(d->GetEntry(282))->Value(), 72.0f);
  // Unknown type 14 is not kept.
  EXPECT_EQ(d->GetEntry(303), nullptr);
  // A zero count is not kept.
  EXPECT_EQ(d->GetEntry(304), nullptr);
  // A DOUBLE value of 32 bytes at offset 4000 lies past the end of the data, so the entry is not
  // kept.
  EXPECT_EQ(d->GetEntry(305), nullptr);

  // Written back: the text as it was stored (no NUL added), the rationals
  // their fractions.
  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd = ReadRawIfd(out, FirstIfdOffset(out));
  const RawEntry* text = ifd.Find(271);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->count, 4u);
  // Four bytes fit in the entry's own field, so the text is read at fieldPos rather than at an
  // offset.
  EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(text->fieldPos),
                        out.begin() + static_cast<std::ptrdiff_t>(text->fieldPos) + 4),
            std::string("Nikn"));
  const RawEntry* res = ifd.Find(282);
  EXPECT_EQ(U32(out, res->field), 72u);
  EXPECT_EQ(U32(out, res->field + 4), 1u);
  // 0/0 comes back as 0/0, not the 0/1 that DoubleToRational(0) gives, so the stored pair is
  // written rather than one derived from the float.
  for (uint16_t tag : {301, 302}) {
    const RawEntry* zeroOverZero = ifd.Find(tag);
    ASSERT_NE(zeroOverZero, nullptr) << tag;
    EXPECT_EQ(U32(out, zeroOverZero->field), 0u) << tag;
    EXPECT_EQ(U32(out, zeroOverZero->field + 4), 0u) << tag;
  }
  EXPECT_EQ(ifd.Find(256)->type, kTiffLong);
}

TEST(TagDirectoryRead, EntryCountLimit) {
  // 8191 entries are the most a directory may hold; one more must fail.
  for (uint32_t n : {8191u, 8192u}) {
    TiffBytes t(false);
    // Offset 1 holds the entry count; the stream then reads the directory from there.
    t.U8(0);  // position 0 means "no directory": start one byte in
    t.U16(static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) t.Entry(static_cast<uint16_t>(1000 + i), kTiffShort, 1, 7);
    t.U32(0);
    std::vector<uint8_t> buf = t.Data();
    ExifResult st;
    ExifStream mem(&st, buf.data(), static_cast<int64_t>(buf.size()), "r");
    // Little-endian, the same order as TiffBytes(false).
    mem.SetByteOrder(false);
    TagDirectory dir(0, 0, 1, 0, nullptr, nullptr);
    const ExifResult rs = dir.Read(&mem);
    if (n == 8191) {
      EXPECT_EQ(rs, kExifOk);
      EXPECT_EQ(dir.Entries().size(), 8191u);
    } else {
      // A refused directory keeps none of its entries rather than a partial list.
      EXPECT_EQ(rs, kExifReadFailed);
      EXPECT_TRUE(dir.Entries().empty());
    }
  }
}

TEST(TagDirectoryRead, PointersMakeSubDirectoriesOnceEach) {
  // IFD0: GPS pointer and interoperability-style pointer 330 to the same
  // directory; the GPS directory holds one entry.
  const size_t n = 3;
  // 8 + 2 + 36 + 4 = 50: the sub-directory starts right after the main directory's next pointer.
  const uint32_t gps = ValuesAt(n);
  // One ASCII entry of two bytes held inline, then a zero next pointer.
  TiffBytes values(false);
  values.U16(1);
  values.Entry(1, kTiffAscii, 2, 'N');
  values.U32(0);
  // Tags 330 and 34853 both point at offset 50.
  const std::vector<uint8_t> tiff = OneIfd(false, {
      {271, kTiffAscii, 4, 0x00434241},
      {330, 13, 1, gps},  // type 13 (IFD) is read as LONG
      {34853, kTiffLong, 1, gps},
  }, values.Data());
  auto seg = ParseTiff(tiff);
  TagDirectory* d = Main(*seg);
  std::vector<TagDirectory*> subs330, subsGps;
  d->GetSubDirectories(330, &subs330);
  d->GetSubDirectories(34853, &subsGps);
  // The directory at offset 50 is read only once, under one of the two pointers.
  EXPECT_EQ(subs330.size() + subsGps.size(), 1u);
  EXPECT_EQ(d->GetEntry(330)->Type(), kTiffLong);
  ASSERT_EQ(subs330.size(), 1u);  // the lower tag is read first
  EXPECT_NE(subs330[0]->GetEntry(1), nullptr);

  // Written: the pointer without a directory is left out, the other one
  // points at the sub-directory written after the main directory's values.
  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd = ReadRawIfd(out, FirstIfdOffset(out));
  EXPECT_EQ(ifd.Find(34853), nullptr);
  const RawEntry* p = ifd.Find(330);
  ASSERT_NE(p, nullptr);
  EXPECT_GT(p->field, ifd.offset + 2 + 12 * ifd.entries.size());
  // In a little-endian field an inline ASCII value starts at the low byte.
  EXPECT_EQ(ReadRawIfd(out, p->field).Find(1)->field & 0xFF, uint32_t('N'));
}

TEST(TagDirectoryRead, SubDirectoryRecursionIsCapped) {
  // An EXIF pointer whose directory holds an interoperability pointer back
  // to a chain of ever new positions: each level points 12 bytes further.
  TiffBytes t(false);
  t.Header(8);
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    // Each directory is 2 + 12 + 4 = 18 bytes, so here + 18 is the directory right after it. The
    // one at 8 points at 26, that one at 44, and so on.
    const uint32_t here = static_cast<uint32_t>(t.Size());
    t.U16(1);
    t.Entry(i == 0 ? 34665 : 40965, kTiffLong, 1, here + 18);
    t.U32(0);
  }
  auto seg = ParseTiff(t.Data());
  int depth = 0;
  const TagDirectory* d = Main(*seg);
  // Walks down the first sub-directory of each level. Depth counts every directory visited, the
  // main one included.
  while (d != nullptr) {
    std::vector<TagDirectory*> subs;
    d->GetSubDirectories(depth == 0 ? 34665 : 40965, &subs);
    d = subs.empty() ? nullptr : subs[0];
    ++depth;
  }
  // The main directory plus at most kMaxDepth levels below it are read, although the bytes hold
  // 40.
  EXPECT_LE(depth, DirectoryReadLimits::kMaxDepth + 1);
  // At least the main directory, the EXIF directory and one level below it are read.
  EXPECT_GE(depth, 3);
}

TEST(TagDirectoryWrite, OddEndStartsOneByteLaterAndNegativeRationalsKeepTheirSign) {
  // One two-byte ASCII entry held inline, so the value area starts empty.
  auto seg = ParseTiff(OneIfd(true, {{271, kTiffAscii, 2, 0x41000000}}));
  TagDirectory* d = Main(*seg);
  d->SetEntry(std::make_unique<ExifEntryFloatVec>(37380, kTiffSRational, 2, std::vector<float>{-0.5f, -3.0f}));
  // Five bytes do not fit inline, so this value is written out of line with an odd length.
  d->SetEntry(std::make_unique<ExifEntryU8Vec>(700, kTiffByte, 5, std::vector<unsigned char>{1, 2, 3, 4, 5}));
  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd = ReadRawIfd(out, FirstIfdOffset(out));
  const RawEntry* sr = ifd.Find(37380);
  ASSERT_NE(sr, nullptr);
  // -0.5 is written as -1/2 and -3.0 as -3/1, both signed.
  EXPECT_EQ(static_cast<int32_t>(U32(out, sr->field)), -1);
  EXPECT_EQ(U32(out, sr->field + 4), 2u);
  EXPECT_EQ(static_cast<int32_t>(U32(out, sr->field + 8)), -3);
  EXPECT_EQ(sr->field % 2, 0u);  // after the 5-byte value: padded to even
  // Writing leaves the in-memory values as they were.
  EXPECT_EQ(dynamic_cast<ExifEntryFloatVec*>(d->GetEntry(37380))->Value(), (std::vector<float>{-0.5f, -3.0f}));

  // Every value area and directory starts on an even offset.
  for (const RawEntry& e : ifd.entries) {
    // Only values longer than four bytes have an offset in their field; the shorter ones are held
    // inline and skipped.
    if (TiffTypeSize(e.type) * e.count > 4) {
      EXPECT_EQ(e.field % 2, 0u) << e.tag;
    }
  }
}

TEST(TagDirectoryWrite, RoundTripsEveryTypeInBothByteOrders) {
  for (bool big : {false, true}) {
    // The default header writes little-endian, as the 'I' check below confirms.
    auto seg = std::make_unique<ExifTiffAppSeg>(0xFFE1, "Exif");
    seg->InitDefaultHeader();
    if (big) {
      // A segment parsed from a big-endian structure keeps that order, which gives the big-endian
      // pass its 'M' header.
      auto parsed = ParseTiff(OneIfd(true, {{271, kTiffAscii, 2, 0x41000000}}));
      seg = std::move(parsed);
    }
    // Creates the main directory and the EXIF directory beneath it in one call.
    ASSERT_EQ(seg->CreateDirectoryPath({{0, 0}, {34665, 0}}), kExifOk);
    TagDirectory* d = seg->FindDirectory({{0, 0}, {34665, 0}});
    // One entry of each type, including limits such as 65535, 0xDEADBEEF and -1e100.
    d->SetEntry(std::make_unique<ExifEntryU16Vec>(1, kTiffShort, 3, std::vector<unsigned short>{1, 65535, 3}));
    d->SetEntry(std::make_unique<ExifEntryU32>(2, kTiffLong, 1, 0xDEADBEEFu));
    d->SetEntry(std::make_unique<ExifEntryS16>(3, kTiffSShort, 1, static_cast<short>(-2)));
    d->SetEntry(std::make_unique<ExifEntryS32Vec>(4, kTiffSLong, 2, std::vector<int>{-5, 7}));
    d->SetEntry(std::make_unique<ExifEntryFloat>(5, kTiffFloat, 1, 1.25f));
    d->SetEntry(std::make_unique<ExifEntryDoubleVec>(6, kTiffDouble, 2, std::vector<double>{3.5, -1e100}));
    d->SetEntry(std::make_unique<ExifEntryFloatVec>(7, kTiffRational, 3, std::vector<float>{0.5f, 35, 2.8f}));
    d->SetEntry(std::make_unique<ExifEntryText>(8, kTiffAscii, 6, std::string("hello")));
    d->SetEntry(std::make_unique<ExifEntryU8>(9, kTiffByte, 1, static_cast<unsigned char>(200)));
    ExifResult st;
    const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg, &st));
    ASSERT_EQ(st, kExifOk);
    EXPECT_EQ(out[0], big ? 'M' : 'I');
    auto back = ParseTiff(out, &st);
    ASSERT_EQ(st, kExifOk);
    TagDirectory* e = back->FindDirectory({{0, 0}, {34665, 0}});
    ASSERT_NE(e, nullptr);
    for (auto& [tag, entry] : d->Entries()) {
      ExifTagEntry* got = e->GetEntry(tag);
      ASSERT_NE(got, nullptr) << tag;
      EXPECT_EQ(got->Type(), entry->Type()) << tag;
      EXPECT_EQ(got->Count(), entry->Count()) << tag;
      // Every value must come back unchanged, along with its type and count.
      EXPECT_EQ(got->Numbers(), entry->Numbers()) << tag;
    }
    EXPECT_EQ(dynamic_cast<ExifEntryText*>(e->GetEntry(8))->Value(), "hello");
  }
}

TEST(TagDirectoryWrite, ThumbnailDropRules) {
  // IFD0 and IFD1; IFD1 describes a JPEG thumbnail and also carries strip
  // tags, which the writer removes for compression 6.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  TiffBytes t(false);
  t.Header(8);
  t.U16(1);
  t.Entry(271, kTiffAscii, 2, 'A');
  // IFD1 starts at 26 = 8 + 2 + 12 + 4, right after IFD0.
  t.U32(26);  // IFD1
  t.U16(6);
  t.Entry(256, kTiffLong, 1, 160);
  t.Entry(259, kTiffShort, 1, 6);
  t.Entry(273, kTiffLong, 1, 100);
  t.Entry(278, kTiffLong, 1, 0);
  // 26 + 2 + 72 + 4 = 104 is the first byte after IFD1, where the JPEG bytes are appended.
  t.Entry(513, kTiffLong, 1, 26 + 2 + 72 + 4);
  t.Entry(514, kTiffLong, 1, 4);
  t.U32(0);
  t.Bytes(jpeg);
  auto seg = ParseTiff(t.Data());
  TagDirectory* thumb = seg->FindDirectory({{0, 1}});
  ASSERT_NE(thumb, nullptr);
  // The thumbnail is read from the offset and length given by tags 513 and 514.
  EXPECT_EQ(thumb->ThumbnailBytes(), jpeg);

  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd0 = ReadRawIfd(out, FirstIfdOffset(out));
  ASSERT_NE(ifd0.next, 0u);
  const RawIfd ifd1 = ReadRawIfd(out, ifd0.next);
  // Width and the strip offset and rows-per-strip tags are removed from a compression 6 directory.
  for (uint16_t gone : {256, 273, 278}) EXPECT_EQ(ifd1.Find(gone), nullptr) << gone;
  const RawEntry* off = ifd1.Find(513);
  const RawEntry* len = ifd1.Find(514);
  ASSERT_TRUE(off && len);
  EXPECT_EQ(len->field, 4u);
  // The offset written for tag 513 points at the carried JPEG bytes.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + off->field, out.begin() + off->field + 4), jpeg);
  EXPECT_TRUE(thumb->ThumbnailBytes().empty());  // carried into one rewrite only

  // Without its data the thumbnail directory is left out of the chain.
  const std::vector<uint8_t> again = TiffOf(WriteSegmentBytes(*seg));
  // A second write has no thumbnail bytes left, so IFD0's next pointer becomes 0.
  EXPECT_EQ(ReadRawIfd(again, FirstIfdOffset(again)).next, 0u);
}

TEST(TagDirectoryWrite, UnreadableStripsLeaveNoOffsetsBehind) {
  // IFD0 describes strips that lie outside the segment: they cannot be
  // carried, so no strip offset may point into the rewritten segment.
  TiffBytes t(true);
  t.Header(8);
  t.U16(6);
  t.Entry(256, kTiffLong, 1, 4);
  t.Entry(257, kTiffLong, 1, 2);
  t.Entry(259, kTiffShort, 1, 1);
  t.Entry(271, kTiffAscii, 2, 'A' << 24);
  // Offset 5000 lies far past the 8-byte header and one directory that make up the data.
  t.Entry(273, kTiffLong, 1, 5000);
  t.Entry(279, kTiffLong, 1, 8);
  t.U32(0);
  auto seg = ParseTiff(t.Data());
  ASSERT_NE(seg->FindDirectory({{0, 0}}), nullptr);
  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd0 = ReadRawIfd(out, FirstIfdOffset(out));
  // Other entries of the same directory are kept.
  EXPECT_NE(ifd0.Find(271), nullptr);
  // Offsets and byte counts are both removed, so neither is written without the other.
  EXPECT_EQ(ifd0.Find(273), nullptr);
  EXPECT_EQ(ifd0.Find(279), nullptr);
}

TEST(TagDirectoryWrite, UncompressedThumbnailRoundTrips) {
  // A 4 x 2 RGB thumbnail in one strip (RowsPerStrip missing: the whole image).
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  TiffBytes t(true);
  t.Header(8);
  t.U16(1);
  t.Entry(271, kTiffAscii, 2, 0x41000000);
  t.U32(26);
  const uint32_t n = 7;
  // 26 + 2 + 84 + 4 = 116: the pixels follow IFD1's next pointer.
  const uint32_t data = 26 + 2 + 12 * n + 4;
  t.U16(n);
  // Big-endian inline SHORTs sit in the high half of the field.
  t.Entry(256, kTiffShort, 1, 4u << 16);
  t.Entry(257, kTiffShort, 1, 2u << 16);
  t.Entry(259, kTiffShort, 1, 1u << 16);
  t.Entry(273, kTiffLong, 1, data);
  t.Entry(277, kTiffShort, 1, 3u << 16);
  // 24 bytes = 4 × 2 pixels × 3 samples.
  t.Entry(279, kTiffLong, 1, 24);
  t.Entry(284, kTiffShort, 1, 1u << 16);
  t.U32(0);
  t.Bytes(pixels);
  auto seg = ParseTiff(t.Data());
  TagDirectory* thumb = seg->FindDirectory({{0, 1}});
  ASSERT_NE(thumb, nullptr);
  // With no tag 278 the whole image is one strip.
  EXPECT_EQ(thumb->StripsPerImage(), 1u);
  // 4 pixels × 3 samples = 12 bytes a row.
  EXPECT_EQ(thumb->RowBytes(), 12u);
  ASSERT_NE(thumb->Thumbnail(), nullptr);
  EXPECT_EQ(thumb->Thumbnail()->pixels, pixels);

  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  auto back = ParseTiff(out);
  TagDirectory* again = back->FindDirectory({{0, 1}});
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->Thumbnail(), nullptr);
  EXPECT_EQ(again->Thumbnail()->pixels, pixels);
}

// A thumbnail stored in separate colour planes (PlanarConfiguration 2):
// every plane has its own strips, and a rewrite writes each of them with
// its real offset and byte count.
TEST(TagDirectoryWrite, PlanarThumbnailRoundTripsWithItsStrips) {
  // 4 x 3 RGB, two rows a strip: per plane strips of 8 and 4 bytes.
  const std::vector<uint8_t> red = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> green = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const std::vector<uint8_t> blue = {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
  std::vector<uint8_t> interleaved;
  for (size_t i = 0; i < red.size(); ++i) interleaved.insert(interleaved.end(), {red[i], green[i], blue[i]});
  TiffBytes t(false);
  t.Header(8);
  t.U16(1);
  t.Entry(271, kTiffAscii, 2, 0x41);
  t.U32(26);
  // Ten entries put the value area at 26 + 2 + 120 + 4 = 152.
  const uint32_t n = 10, values = 26 + 2 + 12 * n + 4;
  // Three SHORTs take 6 bytes (152 to 158), six strip offsets 24 (158 to 182) and six counts 24
  // (182 to 206); the pixels start at 206.
  const uint32_t bitsAt = values, offsetsAt = bitsAt + 6, countsAt = offsetsAt + 24, pixelsAt = countsAt + 24;
  t.U16(n);
  t.Entry(256, kTiffShort, 1, 4);
  t.Entry(257, kTiffShort, 1, 3);
  t.Entry(258, kTiffShort, 3, bitsAt);
  t.Entry(259, kTiffShort, 1, 1);
  t.Entry(262, kTiffShort, 1, 2);
  t.Entry(273, kTiffLong, 6, offsetsAt);
  t.Entry(277, kTiffShort, 1, 3);
  t.Entry(278, kTiffShort, 1, 2);
  t.Entry(279, kTiffLong, 6, countsAt);
  t.Entry(284, kTiffShort, 1, 2);
  t.U32(0);
  for (int i = 0; i < 3; ++i) t.U16(8);
  // Three rows at two rows a strip make two strips a plane: 2 × 4 = 8 bytes, then one row of 4.
  // Three planes give six strips.
  const uint32_t stripBytes[6] = {8, 4, 8, 4, 8, 4};
  uint32_t at = pixelsAt;
  // Offsets run back to back: 206, 214, 218, 226, 230, 238.
  for (uint32_t bytes : stripBytes) {
    t.U32(at);
    at += bytes;
  }
  for (uint32_t bytes : stripBytes) t.U32(bytes);
  // The planes lie one after another in the order the offsets were counted.
  for (const auto* plane : {&red, &green, &blue}) t.Bytes(*plane);

  auto seg = ParseTiff(t.Data());
  TagDirectory* thumb = seg->FindDirectory({{0, 1}});
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->StripsPerImage(), 6u);
  ASSERT_NE(thumb->Thumbnail(), nullptr);
  // Thumbnail() returns the pixels interleaved, one sample of each plane a pixel.
  EXPECT_EQ(thumb->Thumbnail()->pixels, interleaved);

  const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*seg));
  const RawIfd ifd0 = ReadRawIfd(out, FirstIfdOffset(out));
  const RawIfd ifd1 = ReadRawIfd(out, ifd0.next);
  const RawEntry* offsets = ifd1.Find(273);
  const RawEntry* counts = ifd1.Find(279);
  ASSERT_NE(offsets, nullptr);
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(offsets->count, 6u);
  ASSERT_EQ(counts->count, 6u);
  // Each strip's bytes are the rows of its plane.
  const std::vector<uint8_t>* planes[3] = {&red, &green, &blue};
  // Strip s belongs to plane s / 2 and starts at byte (s % 2) × 8 within it. Strip 3, for example,
  // is green bytes 8 to 11.
  for (uint32_t s = 0; s < 6; ++s) {
    SCOPED_TRACE(s);
    const uint32_t offset = U32(out, offsets->field + 4 * s), count = U32(out, counts->field + 4 * s);
    ASSERT_EQ(count, stripBytes[s]);
    ASSERT_LE(size_t{offset} + count, out.size());
    const std::vector<uint8_t>& plane = *planes[s / 2];
    const size_t first = (s % 2) * 8;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + offset, out.begin() + offset + count),
              std::vector<uint8_t>(plane.begin() + long(first), plane.begin() + long(first + count)));
  }
  auto back = ParseTiff(out);
  TagDirectory* again = back->FindDirectory({{0, 1}});
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->Thumbnail(), nullptr);
  EXPECT_EQ(again->Thumbnail()->pixels, interleaved);
}

TEST(TagDirectory, SubDirectoriesUnderTagsAndCollectOrder) {
  auto seg = std::make_unique<ExifTiffAppSeg>(0xFFE1, "Exif");
  seg->InitDefaultHeader();
  EXPECT_EQ(seg->CreateDirectoryPath({}), kExifBadPath);
  // Index 1 of the top chain cannot be made before index 0 exists; once it does, the same path
  // succeeds.
  EXPECT_EQ(seg->CreateDirectoryPath({{0, 1}}), kExifBadPath);
  ASSERT_EQ(seg->CreateDirectoryPath({{0, 0}, {34853, 0}}), kExifOk);
  ASSERT_EQ(seg->CreateDirectoryPath({{0, 0}, {34665, 0}, {40965, 0}}), kExifOk);
  ASSERT_EQ(seg->CreateDirectoryPath({{0, 1}}), kExifOk);
  // Index 3 is refused while index 2 is missing.
  EXPECT_EQ(seg->CreateDirectoryPath({{0, 3}}), kExifBadPath);
  TagDirectory* main = seg->FindDirectory({{0, 0}});
  // Tag 271 cannot hold a sub-directory.
  EXPECT_EQ(main->AddSubDirectoryUnderTag(271), kExifNotSubDirTag);
  ASSERT_EQ(main->AddSubDirectoryUnderTag(34853), kExifOk);  // a second GPS directory
  auto* ptr = dynamic_cast<ExifEntryU32Vec*>(main->GetEntry(34853));
  ASSERT_NE(ptr, nullptr);
  // The pointer entry becomes two LONGs, one per GPS directory, both still 0.
  EXPECT_EQ(ptr->Value(), (std::vector<unsigned>{0, 0}));
  EXPECT_EQ(seg->FindDirectory({{0, 0}, {34853, 1}})->Index(), 1);
  EXPECT_EQ(seg->FindDirectory({{0, 0}, {34853, 2}}), nullptr);

  DirectoryTagList list;
  // Each top-level directory collects its own tags and those of everything beneath it, under its
  // own path.
  for (auto& d : seg->Directories()) d->CollectTags(&list, {{0, d->Index()}});
  std::vector<TagDirectoryPath> paths;
  for (auto& e : list) paths.push_back(e.path);
  // Depth first: a directory comes before its sub-directories, and sub-directories follow in
  // ascending tag order, so 34665 and its child precede 34853.
  EXPECT_EQ(paths, (std::vector<TagDirectoryPath>{{{0, 0}},
                                                 {{0, 0}, {34665, 0}},
                                                 {{0, 0}, {34665, 0}, {40965, 0}},
                                                 {{0, 0}, {34853, 0}},
                                                 {{0, 0}, {34853, 1}},
                                                 {{0, 1}}}));
  // Removing the pointer entry also removes the directories it held; a second removal finds
  // nothing.
  EXPECT_TRUE(main->RemoveEntry(34853));
  EXPECT_EQ(seg->FindDirectory({{0, 0}, {34853, 0}}), nullptr);
  EXPECT_FALSE(main->RemoveEntry(34853));
}

TEST(TagDirectory, StripsPerImageRules) {
  struct Case {
    uint32_t length;
    int64_t rows;  // -1: missing
    uint16_t planar, samples;
    uint32_t strips;
  } cases[] = {
      {100, 16, 1, 3, 7}, {100, 0, 1, 3, 1}, {100, -1, 1, 3, 1}, {100, 0xFFFFFFFF, 1, 3, 1},
      {0, 16, 1, 3, 0},   {100, 50, 2, 3, 6},
  };
  for (const Case& c : cases) {
    TagDirectory d(0, 1, 0, 0, nullptr, nullptr);
    d.SetEntry(std::make_unique<ExifEntryU32>(257, kTiffLong, 1, c.length));
    // A rows value of -1 leaves tag 278 out altogether.
    if (c.rows >= 0) {
      d.SetEntry(std::make_unique<ExifEntryU32>(278, kTiffLong, 1, static_cast<uint32_t>(c.rows)));
    }
    d.SetEntry(std::make_unique<ExifEntryU16>(284, kTiffShort, 1, c.planar));
    d.SetEntry(std::make_unique<ExifEntryU16>(277, kTiffShort, 1, c.samples));
    EXPECT_EQ(d.StripsPerImage(), c.strips) << c.length << " " << c.rows;
  }
}

TEST(DeriveHuffmanLookup, RefusesTablesNoDecoderCouldUse) {
  HuffmanLookup lookup;
  uint8_t values[256] = {};
  // Every symbol is below 12, small enough for a DC table.
  for (int i = 0; i < 256; ++i) values[i] = static_cast<uint8_t>(i % 12);
  // The standard DC luminance table.
  const uint8_t dc[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DeriveHuffmanLookup(dc, values, true, &lookup), kExifOk);
  EXPECT_EQ(lookup.lookLength[0], 2);      // code 00 has length 2
  // No code has length 1.
  EXPECT_EQ(lookup.maxCode[1], -1);
  EXPECT_EQ(lookup.maxCode[17], -1);

  uint8_t dc16[256];
  memcpy(dc16, values, 256);
  // A symbol of 16 is refused in a DC table but accepted in an AC table.
  dc16[3] = 16;
  EXPECT_EQ(DeriveHuffmanLookup(dc, dc16, true, &lookup), kExifBadHuffman);
  EXPECT_EQ(DeriveHuffmanLookup(dc, dc16, false, &lookup), kExifOk);  // AC symbols may be large

  const uint8_t tooMany[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  uint8_t many[16];
  memcpy(many, tooMany, 16);
  many[15] = 255;
  // 2 codes of length 15 and 255 of length 16 make 257, more than the 256 symbols a table can
  // hold.
  many[14] = 2;  // 257 codes
  EXPECT_EQ(DeriveHuffmanLookup(many, values, false, &lookup), kExifBadHuffman);
  const uint8_t overflow[16] = {2, 1};  // codes 0 and 1 fill length 1
  EXPECT_EQ(DeriveHuffmanLookup(overflow, values, false, &lookup), kExifBadHuffman);
  const uint8_t full[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A table with no codes at all is accepted.
  EXPECT_EQ(DeriveHuffmanLookup(full, values, false, &lookup), kExifOk);
}

namespace {

// Stored fractions: a copy writes back the pairs it read (in either byte
// order, and from a clone of the entry); a changed value gets a fraction of
// its own.
TEST(TagDirectoryWrite, CopiedRationalsKeepTheirStoredFractions) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    TiffBytes pairs(big);
    // Pairs 1/250 and 28/5 for tag 33434, then 31/1, 4944/100 and 0/1, then -7/21 for the
    // SRATIONAL.
    for (uint32_t x : {1u, 250u, 28u, 5u, 31u, 1u, 4944u, 100u, 0u, 1u, static_cast<uint32_t>(-7), 21u})
      pairs.U32(x);
    // v = 50, so the three values sit at 50, 66 and 90.
    const uint32_t v = ValuesAt(3);
    const std::vector<uint8_t> tiff =
        OneIfd(big, {{33434, kTiffRational, 2, v}, {34853 - 1, kTiffRational, 3, v + 16}, {37380, kTiffSRational, 1, v + 40}},
               pairs.Data());
    ExifResult st;
    auto seg = ParseTiff(tiff, &st);
    ASSERT_EQ(st, kExifOk);
    // Through a copy of the directory's entries, as the tools carry them.
    auto copy = std::make_unique<ExifTiffAppSeg>(0xFFE1, "Exif");
    copy->InitDefaultHeader();
    // The copy writes in the same byte order as the source, so the raw words below compare equal.
    copy->SetBigEndian(big);
    DirectoryTagList list;
    Main(*seg)->CollectTags(&list, {{0, 0}});
    // Entries pass from one segment to the other only through the collected tag list.
    ASSERT_EQ(copy->ApplyTagList(list), kExifOk);
    const std::vector<uint8_t> out = TiffOf(WriteSegmentBytes(*copy));
    ASSERT_EQ(out[0], big ? 'M' : 'I');
    const RawIfd ifd = ReadRawIfd(out, FirstIfdOffset(out));
    auto fractions = [&](uint16_t tag) {
      std::vector<uint32_t> got;
      const RawEntry* e = ifd.Find(tag);
      if (e == nullptr) return got;
      for (uint32_t i = 0; i < 2 * e->count; ++i) got.push_back(U32(out, e->field + 4 * i));
      return got;
    };
    EXPECT_EQ(fractions(33434), (std::vector<uint32_t>{1, 250, 28, 5}));
    // Unreduced pairs are kept as stored: 4944/100 is not written as 1236/25, and -7/21 below is
    // not written as -1/3.
    EXPECT_EQ(fractions(34852), (std::vector<uint32_t>{31, 1, 4944, 100, 0, 1}));
    EXPECT_EQ(fractions(37380), (std::vector<uint32_t>{static_cast<uint32_t>(-7), 21}));

    // A value set anew is written from its value.
    auto* exposure = dynamic_cast<ExifEntryFloatVec*>(copy->FindDirectory({{0, 0}})->GetEntry(33434));
    ASSERT_NE(exposure, nullptr);
    // Changing the second value of 33434 to 0.5 drops its stored fraction, so 1/2 is written in
    // its place.
    exposure->Value()[1] = 0.5f;
    const std::vector<uint8_t> changed = TiffOf(WriteSegmentBytes(*copy));
    const RawIfd changedIfd = ReadRawIfd(changed, FirstIfdOffset(changed));
    const RawEntry* e = changedIfd.Find(33434);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(U32(changed, e->field + 8), 1u);
    EXPECT_EQ(U32(changed, e->field + 12), 2u);
  }
}

}  // namespace
