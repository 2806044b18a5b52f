// A camera's maker note (EXIF tag 0x927C) is a block of the camera maker's
// own format. Many makers store it as a directory whose out-of-line values
// are found by offsets counted from the TIFF header of the EXIF block, not
// from the note itself: when the note lands elsewhere in a rewritten block,
// those offsets must move with it, or every such value (and the note's
// preview image) reads as the bytes that now stand there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kMakerNoteTag = 0x927C;

// The TIFF-header-counted directory layouts this library knows: which
// maker, where the directory starts in the note.
struct MakerNoteLayout {
  bool known = false;       // a layout whose offsets count from the TIFF header
  uint32_t directory = 0;   // where the directory starts in the note
  bool bigEndian = false;   // the directory's byte order
  bool canonFooter = false; // ends in "II*\0"/"MM\0*" and the note's own offset
};

// Recognises the note by the camera's Make and the note's first bytes, and
// checks that a directory really stands where the layout says. A note of
// any other format (its own TIFF header, offsets counted from the note, a
// binary block) or one that does not check out is not known.
MakerNoteLayout RecogniseMakerNote(const std::vector<uint8_t>& note, const std::string& make, bool tiffBigEndian);

// The note as it must read once it stands at `newOffset` from the TIFF
// header, having stood at `oldOffset`: every out-of-line value that lay
// inside the note, every sub-directory inside it and a Canon footer follow
// it by the distance moved. A preview image the note points at outside its
// own bytes did not travel with it (see TakePreviewInside): its length is
// made 0 so that nothing reads the bytes that now stand at its old place. A
// note of a layout not known is returned as it is.
std::vector<uint8_t> RebaseMakerNote(std::vector<uint8_t> note, const std::string& make, bool tiffBigEndian,
                                     uint32_t oldOffset, uint32_t newOffset);

// A preview image that a note of a known layout points at outside its own
// bytes (Minolta and Olympus 0x0088/0x0089, Pentax 0x0004/0x0003): where it
// starts, counted from the TIFF header, and how long it is.
struct MakerNotePreview {
  uint32_t start = 0;
  uint32_t length = 0;
};
// False when the note is of no known layout, has no such preview, or holds
// it inside its own bytes (then it moves with the note anyway).
bool PreviewOutsideTheNote(const std::vector<uint8_t>& note, const std::string& make, bool tiffBigEndian,
                           uint32_t noteOffset, MakerNotePreview* preview);
// The note with the preview's bytes after its own (on an even offset) and
// its start pointing there, as if the camera had put it inside the note:
// so it travels with the note. `preview` as PreviewOutsideTheNote found it.
std::vector<uint8_t> TakePreviewInside(std::vector<uint8_t> note, const std::string& make, bool tiffBigEndian,
                                       uint32_t noteOffset, const std::vector<uint8_t>& previewBytes);
