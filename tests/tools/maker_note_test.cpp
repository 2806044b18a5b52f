// Camera maker notes whose values are found by offsets counted from the TIFF
// header (Canon, Konica Minolta, Pentax "AOC"): every tool that writes a
// JPEG puts the note at another place in its EXIF block, and the note must
// still read, in exiftool, with the values it had, without exiftool having
// to guess its base. The notes are laid out here, byte by byte, in the
// cameras' layouts (the note standing before the main directory, far from
// where a rewrite puts it), and exiftool reads each source cleanly first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/beside_runs.h"
#include "tests/tools/resize_rule.h"
#include "tests/tools/scratch_folder.h"
#include "tests/tools/tool_tree.h"
#include "tools/CloneExif.h"
#include "tools/Convertor.h"
#include "tools/ResizePictures.h"

using namespace tooltest;

namespace {

// Values in a block's byte order.
struct Order {
  bool big;
  std::string U16(uint32_t v) const {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    return big ? std::string{b[1], b[0]} : std::string(b, 2);
  }
  std::string U32(uint32_t v) const {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * (big ? 3 - i : i))) & 0xFF);
    return out;
  }
  std::string Shorts(const std::vector<uint32_t>& values) const {
    std::string out;
    for (uint32_t v : values) out += U16(v);
    return out;
  }
  std::string Longs(const std::vector<uint32_t>& values) const {
    std::string out;
    for (uint32_t v : values) out += U32(v);
    return out;
  }
};

std::string Ascii(const std::string& text) { return text + std::string(1, '\0'); }

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::string value;  // in the block's byte order
};

// A directory standing at `at` (counted from the TIFF header), its entries
// in the order given, a zero next-directory field, then its out-of-line
// values, each on an even offset, as cameras write them.
std::string Directory(const Order& order, uint32_t at, const std::vector<Entry>& entries) {
  std::string table = order.U16(static_cast<uint32_t>(entries.size()));
  std::string values;
  const uint32_t valuesAt = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (const Entry& e : entries) {
    table += order.U16(e.tag) + order.U16(e.type) + order.U32(e.count);
    if (e.value.size() <= 4) {
      table += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      table += order.U32(valuesAt + static_cast<uint32_t>(values.size()));
      values += e.value;
      if (values.size() % 2) values += '\0';
    }
  }
  return table + order.U32(0) + values;
}

// A JPEG by ImageMagick: the preview image a note points at (a small one,
// or one of noise too large to go along with a large note).
std::string PreviewJpeg(const Scratch& dir, bool large) {
  const std::string path = dir / "preview-source.jpg";
  MustRun(std::string("convert-im6.q16 -size ") +
          (large ? "180x140 xc: +noise Random -quality 95 " : "16x12 gradient:yellow-navy -strip -quality 80 ") +
          Quote(path));
  return ReadFile(path);
}

// Where a note's preview image lies: inside the note, after the EXIF
// directory in the block, or after the picture's end (as in a DiMAGE Z5
// photo); too large to go along (the note then holds 30 000 bytes of its
// own, and the preview 50 000).
enum class PreviewAt { kInNote, kInBlock, kAfterThePicture, kTooLargeToGoAlong };

struct Camera {
  const char* name;
  bool big;
  std::string make, model;
  // The note's bytes when it stands at `at` from the TIFF header; a preview
  // outside it starts at `previewStart`.
  std::string (*note)(const Order& order, uint32_t at, const std::string& preview, uint32_t previewStart);
  PreviewAt previewAt = PreviewAt::kInNote;
};

// Canon: a directory at the note's start, its values after it, and the
// 8-byte footer that names where the note stands.
std::string CanonNote(const Order& order, uint32_t at, const std::string&, uint32_t) {
  std::vector<uint32_t> settings(24, 0);
  settings[0] = 2 * static_cast<uint32_t>(settings.size());
  settings[1] = 1;   // MacroMode
  settings[3] = 4;   // Quality
  const std::string body = Directory(order, at, {
      {0x0001, 3, static_cast<uint32_t>(settings.size()), order.Shorts(settings)},
      {0x0006, 2, 32, Ascii("Canon EOS TEST") + std::string(17, '\0')},
      {0x0007, 2, 24, Ascii("Firmware Version 1.1.1") + std::string(1, '\0')},
      {0x0009, 2, 32, Ascii("Gao Shan") + std::string(23, '\0')},
      {0x000c, 4, 1, order.U32(1234567)},
  });
  return body + (order.big ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + order.U32(at);
}

// Konica Minolta: a directory at the note's start; its camera settings out
// of line, and a preview image (inside the note when `previewStart` is 0,
// else starting there), found by its start counted from the TIFF header.
std::string MinoltaNote(const Order& order, uint32_t at, const std::string& preview, uint32_t previewStart) {
  std::vector<uint32_t> settings(60, 0);
  settings[1] = 1;   // ExposureMode
  settings[3] = 2;   // WhiteBalance
  settings[4] = 3;   // MinoltaImageSize
  std::vector<Entry> entries = {
      {0x0000, 7, 4, "MLT0"},
      {0x0003, 4, static_cast<uint32_t>(settings.size()), Order{true}.Longs(settings)},
      {0x0040, 4, 1, order.U32(654321)},
      {0x0088, 4, 1, order.U32(previewStart)},
      {0x0089, 4, 1, order.U32(static_cast<uint32_t>(preview.size()))},
  };
  if (preview.size() > 40000) entries.push_back({0x0999, 7, 30000, std::string(30000, 'x')});
  if (previewStart != 0) return Directory(order, at, entries);
  const std::string without = Directory(order, at, entries);
  entries[3].value = order.U32(at + static_cast<uint32_t>(without.size()));
  return Directory(order, at, entries) + preview;
}

// Pentax: "AOC\0" and the byte order, then the directory; a serial number
// out of line and a preview inside the note.
std::string PentaxNote(const Order& order, uint32_t at, const std::string& preview, uint32_t) {
  const std::string header = std::string("AOC\0", 4) + (order.big ? "MM" : "II");
  std::vector<Entry> entries = {
      {0x0000, 1, 4, std::string("\x04\x00\x00\x00", 4)},
      {0x0003, 4, 1, order.U32(static_cast<uint32_t>(preview.size()))},
      {0x0004, 4, 1, order.U32(0)},
      {0x0229, 2, 14, Ascii("K10D-12345678")},
  };
  const uint32_t directoryAt = at + static_cast<uint32_t>(header.size());
  const std::string without = Directory(order, directoryAt, entries);
  entries[2].value = order.U32(directoryAt + static_cast<uint32_t>(without.size()));
  return header + Directory(order, directoryAt, entries) + preview;
}

// A JPEG whose EXIF block holds Make, Model, a shooting time and the note,
// the note first after the TIFF header (which stands 12 bytes into the
// file: the EXIF segment comes first); a preview outside the note follows
// the block or the picture.
void CameraJpeg(const Scratch& dir, const Camera& camera, const std::string& path) {
  const Order order{camera.big};
  const std::string preview = PreviewJpeg(dir, camera.previewAt == PreviewAt::kTooLargeToGoAlong);
  const std::string plain = dir / "plain.jpg";
  MustRun("convert-im6.q16 -size 96x64 gradient:teal-orange -strip -quality 90 " + Quote(plain));
  const std::string jpeg = ReadFile(plain);
  const uint32_t noteAt = 8;
  // The layout does not depend on where the preview starts: laid out once
  // to find that place, then again with it.
  auto build = [&](uint32_t previewStart) {
    std::string note = camera.note(order, noteAt, preview, previewStart);
    if (note.size() % 2) note += '\0';
    const uint32_t mainAt = noteAt + static_cast<uint32_t>(note.size());
    const auto mainEntries = [&](uint32_t exifAt) {
      return std::vector<Entry>{{0x010f, 2, static_cast<uint32_t>(camera.make.size() + 1), Ascii(camera.make)},
                                {0x0110, 2, static_cast<uint32_t>(camera.model.size() + 1), Ascii(camera.model)},
                                {0x8769, 4, 1, order.U32(exifAt)}};
    };
    const uint32_t exifAt = mainAt + static_cast<uint32_t>(Directory(order, mainAt, mainEntries(0)).size());
    // The note's entry points back at the note; its value is not copied here.
    const std::string exif = Directory(order, exifAt, {
        {0x9000, 7, 4, "0230"},
        {0x9003, 2, 20, Ascii("2009:08:07 06:05:04")},
        {0x927c, 7, static_cast<uint32_t>(note.size()), order.U32(noteAt)},
    });
    return (camera.big ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + order.U32(mainAt) + note +
           Directory(order, mainAt, mainEntries(exifAt)) + exif;
  };
  const bool outside = camera.previewAt != PreviewAt::kInNote;
  std::string block = build(outside ? 1 : 0);  // any start but 0 keeps the preview out of the note
  std::string trailer;
  if (camera.previewAt == PreviewAt::kInBlock) {
    block = build(static_cast<uint32_t>(block.size())) + preview;
  } else if (outside) {
    block = build(static_cast<uint32_t>(block.size() + jpeg.size() - 2));
    trailer = preview;
  }
  const std::string segment = std::string("Exif\0\0", 6) + block;
  const uint32_t length = static_cast<uint32_t>(segment.size() + 2);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << jpeg.substr(0, 2) << "\xFF\xE1" << static_cast<char>(length >> 8) << static_cast<char>(length & 0xFF)
      << segment << jpeg.substr(2) << trailer;
}

// exiftool's warnings for a file, one per line.
std::string Warnings(const std::string& path) {
  return Shell("exiftool -a -s3 -Warning " + Quote(path) + " 2>&1");
}

// The note's values as exiftool reads them (numbers as stored), but where
// the preview starts, which moves with the note.
std::string NoteValues(const std::string& path) {
  return Shell("exiftool -a -G1 -s -n -MakerNotes:all -x PreviewImageStart " + Quote(path) + " 2>&1");
}

std::string Preview(const std::string& path) {
  return Shell("exiftool -b -PreviewImage " + Quote(path) + " 2>/dev/null");
}

const Camera kCameras[] = {
    {"Canon, little-endian", false, "Canon", "Canon EOS 400D DIGITAL", CanonNote},
    {"Canon, big-endian", true, "Canon", "Canon EOS 400D DIGITAL", CanonNote},
    {"Konica Minolta, big-endian", true, "KONICA MINOLTA", "DiMAGE Z5", MinoltaNote},
    {"Konica Minolta, little-endian", false, "KONICA MINOLTA", "DiMAGE Z5", MinoltaNote},
    {"Pentax AOC, big-endian", true, "PENTAX Corporation", "PENTAX K10D", PentaxNote},
    {"Konica Minolta, preview after the EXIF directory", true, "KONICA MINOLTA", "DiMAGE Z5", MinoltaNote,
     PreviewAt::kInBlock},
    {"Konica Minolta, preview after the picture", false, "KONICA MINOLTA", "DiMAGE Z5", MinoltaNote,
     PreviewAt::kAfterThePicture},
    {"Konica Minolta, preview too large to go along", true, "KONICA MINOLTA", "DiMAGE Z5", MinoltaNote,
     PreviewAt::kTooLargeToGoAlong},
};

// What exiftool reads of a note whose preview was left behind: the same,
// but a preview length of 0 and no preview.
std::string WithoutPreview(const std::string& values) {
  std::istringstream lines(values);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" PreviewImage ") != std::string::npos) continue;
    if (line.find(" PreviewImageLength ") != std::string::npos) line = line.substr(0, line.rfind(':')) + ": 0";
    kept += line + "\n";
  }
  return kept;
}

}  // namespace

// Conversion, resizing beside and over the source, and cloning onto a JPEG
// and onto a PNG: each result's note reads as the source's, its preview
// image included (wherever it lay in the source), and exiftool finds
// nothing to adjust. A preview that cannot go along (the block would not
// fit its segment) is said to be none, and the picture is still written.
TEST(MakerNotes, NotesCountedFromTheTiffHeaderReadTheSameAfterEveryTool) {
  for (const Camera& camera : kCameras) {
    SCOPED_TRACE(camera.name);
    Scratch dir("pw-makernote");
    const std::string source = dir / "camera.jpg";
    CameraJpeg(dir, camera, source);
    ASSERT_EQ(Warnings(source), "");
    const std::string values = NoteValues(source);
    const std::string preview = Preview(source);
    // exiftool decodes the note: its values, and the preview where there is one.
    ASSERT_NE(values.find(camera.make == "Canon" ? "Gao Shan" : camera.make == "KONICA MINOLTA" ? "MLT0" : "K10D-"),
              std::string::npos) << values;
    ASSERT_EQ(preview.empty(), camera.make == "Canon");

    std::vector<std::pair<std::string, std::string>> results;
    results.emplace_back("converted", ConvertedBeside(source, "jpg"));
    results.emplace_back("resized beside", ResizedBeside(source, 48));
    const std::string over = dir / "over.jpg";
    MustRun("cp " + Quote(source) + " " + Quote(over));
    SetResizeRule(true, false, false, 40, 40);
    ResizeRequest resize;
    resize.sources = SplitSources(W(over));
    resize.overwrite = true;
    EXPECT_EQ(RunResize(resize, nullptr, nullptr).done, 1u);
    results.emplace_back("resized over itself", over);
    const std::string receivingJpeg = dir / "receiving.jpg";
    MustRun("convert-im6.q16 -size 50x30 gradient:white-black -quality 85 " + Quote(receivingJpeg));
    ASSERT_TRUE(RunCloneExifSingle(W(source), W(receivingJpeg), false));
    results.emplace_back("cloned onto a JPEG", receivingJpeg);
    const std::string receivingPng = dir / "other.png";
    MustRun("convert-im6.q16 -size 30x50 gradient:red-green " + Quote(receivingPng));
    ASSERT_TRUE(RunCloneExifSingle(W(source), W(receivingPng), false));
    results.emplace_back("cloned onto a PNG", dir / "other.jpg");

    const bool previewGoes = camera.previewAt != PreviewAt::kTooLargeToGoAlong;
    for (const auto& [how, result] : results) {
      SCOPED_TRACE(how);
      EXPECT_EQ(Warnings(result), "");
      EXPECT_EQ(NoteValues(result), previewGoes ? values : WithoutPreview(values));
      EXPECT_TRUE(Preview(result) == (previewGoes ? preview : "")) << "preview of " << Preview(result).size() << " bytes";
    }
  }
}

namespace {

// Nikon's note carries its own TIFF header: its offsets count from there,
// so it reads the same wherever it stands.
std::string NikonNote(const Order&, uint32_t, const std::string&, uint32_t) {
  const Order big{true};
  return std::string("Nikon\0\x02\x10\0\0MM\0*", 14) + big.U32(8) +
         Directory(big, 8, {{0x0001, 7, 4, "0210"},
                            {0x0004, 2, 8, Ascii("FINE   ")},
                            {0x0005, 2, 13, Ascii("AUTO        ")}});
}

// A maker this library does not know, whose note happens to look like a
// directory with an offset in it: what it means is not known, so nothing
// in it is changed.
std::string UnknownNote(const Order& order, uint32_t at, const std::string&, uint32_t) {
  return Directory(order, at, {{0x0001, 2, 12, Ascii("Acme 12 bits")}, {0x0002, 4, 1, order.U32(7)}});
}

std::string NoteBytes(const std::string& path) {
  return Shell("exiftool -b -MakerNotes " + Quote(path) + " 2>/dev/null");
}

}  // namespace

// Notes of other layouts go along byte for byte: one that counts from its
// own header still reads the same, and one of a maker not known is not
// touched.
TEST(MakerNotes, NotesOfOtherLayoutsGoAlongByteForByte) {
  const Camera cameras[] = {
      {"Nikon, own TIFF header", false, "NIKON CORPORATION", "NIKON D80", NikonNote},
      {"unknown maker", false, "Acme", "Acme One", UnknownNote},
  };
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.name);
    Scratch dir("pw-makernote");
    const std::string source = dir / "camera.jpg";
    CameraJpeg(dir, camera, source);
    const std::string note = NoteBytes(source);
    ASSERT_GT(note.size(), 20u);
    const std::string converted = ConvertedBeside(source, "jpg");
    EXPECT_TRUE(NoteBytes(converted) == note);
    EXPECT_EQ(NoteValues(converted), NoteValues(source));
    if (camera.make == "NIKON CORPORATION") {
      EXPECT_NE(NoteValues(source).find("FINE"), std::string::npos) << NoteValues(source);
      EXPECT_EQ(Warnings(source), "");
      EXPECT_EQ(Warnings(converted), "");
    }
  }
}
