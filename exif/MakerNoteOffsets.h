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
// own bytes is not carried along with the note: its length is made 0 so that
// nothing reads the bytes that now stand at its old place. A note of a
// layout not known is returned as it is.
std::vector<uint8_t> RebaseMakerNote(std::vector<uint8_t> note, const std::string& make, bool tiffBigEndian,
                                     uint32_t oldOffset, uint32_t newOffset);
