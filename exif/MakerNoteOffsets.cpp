// Maker notes whose offsets count from the TIFF header, and how they follow
// their note when it moves. Every read is bounded by the note's bytes; a
// note that does not check out is left byte for byte as it came.
#include "exif/MakerNoteOffsets.h"

#include <cctype>
#include <cstring>
#include <set>

#include "exif/ExifTagEntry.h"

namespace {

constexpr uint32_t kMaxEntries = 512;
constexpr int kMaxDepth = 4;

bool StartsWith(const std::vector<uint8_t>& bytes, const char* prefix, size_t length) {
  return bytes.size() >= length && memcmp(bytes.data(), prefix, length) == 0;
}

bool MakeStartsWith(const std::string& make, const char* prefix) {
  const size_t n = strlen(prefix);
  if (make.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(make[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The note's bytes read and written in one byte order, every access checked
// against the note's length.
class NoteBytes {
 public:
  NoteBytes(std::vector<uint8_t>& bytes, bool big) : bytes_(bytes), big_(big) {}
  bool Fits(uint64_t at, uint64_t length) const { return at <= bytes_.size() && length <= bytes_.size() - at; }
  uint16_t U16(uint32_t at) const {
    const uint8_t* p = &bytes_[at];
    return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(uint32_t at) const {
    const uint8_t* p = &bytes_[at];
    return big_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  void PutU32(uint32_t at, uint32_t v) {
    uint8_t* p = &bytes_[at];
    for (int i = 0; i < 4; ++i) p[big_ ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t>& bytes_;
  bool big_;
};

// A directory of 1 to 512 entries of known types stands at `at`, whole.
bool DirectoryChecks(std::vector<uint8_t>& note, uint32_t at, bool big) {
  const NoteBytes bytes(note, big);
  if (!bytes.Fits(at, 2)) return false;
  const uint32_t count = bytes.U16(at);
  if (count == 0 || count > kMaxEntries || !bytes.Fits(at + 2, 12 * uint64_t{count})) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t type = bytes.U16(at + 2 + 12 * i + 2);
    if (type == 0 || (TiffTypeSize(type) == 0 && type != kTiffIfd)) return false;
  }
  return true;
}

// The preview image a maker's note points at by a start and a length tag
// (the start counted from the TIFF header).
struct PreviewTags {
  uint16_t start = 0;
  uint16_t length = 0;
};

PreviewTags PreviewTagsOf(const std::string& make, const std::vector<uint8_t>& note) {
  if (StartsWith(note, "AOC\0", 4)) return {0x0004, 0x0003};
  if (MakeStartsWith(make, "Minolta") || MakeStartsWith(make, "Konica Minolta") || StartsWith(note, "OLYMP\0", 6))
    return {0x0088, 0x0089};
  return {};
}

// Where the preview's start and length fields stand in the note's top
// directory (both LONG, one value); false when it has not both.
bool PreviewFields(NoteBytes& bytes, uint32_t directory, PreviewTags tags, uint32_t* startField,
                   uint32_t* lengthField) {
  if (tags.start == 0 || !bytes.Fits(directory, 2)) return false;
  const uint32_t count = bytes.U16(directory);
  if (count > kMaxEntries || !bytes.Fits(directory + 2, 12 * uint64_t{count})) return false;
  bool start = false, length = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = directory + 2 + 12 * i;
    if (bytes.U16(entry + 2) != kTiffLong || bytes.U32(entry + 4) != 1) continue;
    const uint16_t tag = bytes.U16(entry);
    if (tag == tags.start) { *startField = entry + 8; start = true; }
    if (tag == tags.length) { *lengthField = entry + 8; length = true; }
  }
  return start && length;
}

struct Rebase {
  NoteBytes bytes;
  uint32_t oldOffset;
  uint32_t newOffset;
  PreviewTags preview;
  std::set<uint32_t> visited;

  // An offset that pointed at `length` bytes inside the note, moved with
  // it; false (nothing changed) for one that pointed elsewhere.
  bool Inside(uint32_t offset, uint64_t length) const {
    return offset >= oldOffset && bytes.Fits(offset - oldOffset, length);
  }

  void Directory(uint32_t at, int depth) {
    if (depth > kMaxDepth || !visited.insert(at).second) return;
    if (!bytes.Fits(at, 2)) return;
    const uint32_t count = bytes.U16(at);
    if (count > kMaxEntries || !bytes.Fits(at + 2, 12 * uint64_t{count})) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = at + 2 + 12 * i;
      const uint16_t type = bytes.U16(entry + 2);
      const uint32_t n = bytes.U32(entry + 4);
      const uint32_t field = entry + 8;
      const uint64_t size = uint64_t{n} * (type == kTiffIfd ? 4 : TiffTypeSize(type));
      if (size > 4) {
        const uint32_t offset = bytes.U32(field);
        if (Inside(offset, size)) bytes.PutU32(field, offset - oldOffset + newOffset);
      } else if (type == kTiffIfd && n == 1) {
        // A sub-directory inside the note counts its values the same way.
        const uint32_t offset = bytes.U32(field);
        if (Inside(offset, 2)) {
          bytes.PutU32(field, offset - oldOffset + newOffset);
          Directory(offset - oldOffset, depth + 1);
        }
      }
    }
    uint32_t startField = 0, lengthField = 0;
    if (depth > 0 || !PreviewFields(bytes, at, preview, &startField, &lengthField)) return;
    const uint32_t start = bytes.U32(startField);
    const uint32_t length = bytes.U32(lengthField);
    if (length == 0) return;
    if (Inside(start, length)) {
      bytes.PutU32(startField, start - oldOffset + newOffset);
    } else {
      // The preview lies outside the note and was not taken into it (it
      // would not fit the block): its start would point at whatever stands
      // there in the new file.
      bytes.PutU32(lengthField, 0);
    }
  }
};

}  // namespace

MakerNoteLayout RecogniseMakerNote(const std::vector<uint8_t>& note, const std::string& make, bool tiffBigEndian) {
  MakerNoteLayout layout;
  uint32_t directory = 0;
  bool fixedOrder = false, fixedBig = false;
  if (StartsWith(note, "AOC\0", 4)) {
    directory = 6;  // "AOC\0", then "MM", "II" or two spaces
    if (StartsWith(note, "AOC\0MM", 6) || StartsWith(note, "AOC\0II", 6)) {
      fixedOrder = true;
      fixedBig = note[4] == 'M';
    }
  } else if (StartsWith(note, "QVC\0", 4)) {
    directory = 6;
  } else if (StartsWith(note, "Nikon\0\x01", 7)) {
    directory = 8;
  } else if (StartsWith(note, "OLYMP\0", 6) || StartsWith(note, "EPSON\0", 6)) {
    directory = 8;
  } else if (StartsWith(note, "Panasonic\0", 10)) {
    directory = 12;
  } else if (StartsWith(note, "SONY DSC ", 9) || StartsWith(note, "SONY CAM ", 9) ||
             StartsWith(note, "SONY MOBILE", 11)) {
    directory = 12;
  } else if (MakeStartsWith(make, "Canon")) {
    layout.canonFooter = true;
  } else if (MakeStartsWith(make, "Minolta") || MakeStartsWith(make, "Konica Minolta")) {
    // Minolta's other note formats are binary blocks or count from the note.
    for (const char* other : {"MINOL", "CAMER", "MLY0", "KC", "+M", "\xd7"})
      if (StartsWith(note, other, strlen(other))) return layout;
  } else if (MakeStartsWith(make, "NIKON")) {
    if (StartsWith(note, "Nikon", 5)) return layout;  // with its own TIFF header
  } else if (MakeStartsWith(make, "SONY")) {
    if (StartsWith(note, "\x01\x00", 2) || StartsWith(note, "SONY", 4)) return layout;
  } else {
    return layout;
  }
  std::vector<uint8_t> copy = note;
  for (const bool big : {tiffBigEndian, !tiffBigEndian}) {
    if (fixedOrder && big != fixedBig) continue;
    if (DirectoryChecks(copy, directory, big)) {
      layout.known = true;
      layout.directory = directory;
      layout.bigEndian = big;
      break;
    }
  }
  if (!layout.known) layout.canonFooter = false;
  return layout;
}

std::vector<uint8_t> RebaseMakerNote(std::vector<uint8_t> note, const std::string& make, bool tiffBigEndian,
                                     uint32_t oldOffset, uint32_t newOffset) {
  const MakerNoteLayout layout = RecogniseMakerNote(note, make, tiffBigEndian);
  if (!layout.known) return note;
  Rebase rebase{NoteBytes(note, layout.bigEndian), oldOffset, newOffset, PreviewTagsOf(make, note), {}};
  rebase.Directory(layout.directory, 0);
  // Canon's footer names where the note stood, in the block's byte order;
  // readers take it for the base of the note's offsets.
  if (layout.canonFooter && note.size() >= layout.directory + 8) {
    const size_t footer = note.size() - 8;
    const bool big = note[footer] == 'M';
    const char* mark = big ? "MM\0*" : "II*\0";
    if (memcmp(&note[footer], mark, 4) == 0 && big == tiffBigEndian) {
      NoteBytes footerBytes(note, big);
      const uint32_t stated = footerBytes.U32(static_cast<uint32_t>(footer + 4));
      footerBytes.PutU32(static_cast<uint32_t>(footer + 4), stated - oldOffset + newOffset);
    }
  }
  return note;
}

bool PreviewOutsideTheNote(const std::vector<uint8_t>& note, const std::string& make, bool tiffBigEndian,
                           uint32_t noteOffset, MakerNotePreview* preview) {
  const MakerNoteLayout layout = RecogniseMakerNote(note, make, tiffBigEndian);
  if (!layout.known) return false;
  std::vector<uint8_t> copy = note;
  NoteBytes bytes(copy, layout.bigEndian);
  uint32_t startField = 0, lengthField = 0;
  if (!PreviewFields(bytes, layout.directory, PreviewTagsOf(make, note), &startField, &lengthField)) return false;
  preview->start = bytes.U32(startField);
  preview->length = bytes.U32(lengthField);
  if (preview->length == 0) return false;
  const bool inside = preview->start >= noteOffset && bytes.Fits(preview->start - noteOffset, preview->length);
  return !inside;
}

std::vector<uint8_t> TakePreviewInside(std::vector<uint8_t> note, const std::string& make, bool tiffBigEndian,
                                       uint32_t noteOffset, const std::vector<uint8_t>& previewBytes) {
  const MakerNoteLayout layout = RecogniseMakerNote(note, make, tiffBigEndian);
  if (!layout.known || previewBytes.empty()) return note;
  const PreviewTags tags = PreviewTagsOf(make, note);
  NoteBytes bytes(note, layout.bigEndian);
  uint32_t startField = 0, lengthField = 0;
  if (!PreviewFields(bytes, layout.directory, tags, &startField, &lengthField)) return note;
  if (note.size() % 2) note.push_back(0);
  const uint64_t at = uint64_t{noteOffset} + note.size();
  if (at + previewBytes.size() > 0xFFFFFFFFu) return note;
  NoteBytes grown(note, layout.bigEndian);
  grown.PutU32(startField, static_cast<uint32_t>(at));
  grown.PutU32(lengthField, static_cast<uint32_t>(previewBytes.size()));
  note.insert(note.end(), previewBytes.begin(), previewBytes.end());
  return note;
}
