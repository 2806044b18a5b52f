// Moving a maker note whose offsets count from the TIFF header, on notes a
// hostile file could hold: counts past the note's end, a sub-directory that
// points at itself, values that run out of the note. Every case ends, reads
// nothing outside the note, and changes only offsets that pointed wholly
// inside it. (The cameras' real layouts go through the tools in
// tests/tools/maker_note_test.cpp, read back by exiftool.)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "exif/MakerNoteOffsets.h"

namespace {

// A little-endian directory at the note's start: (tag, type, count, field).
std::vector<uint8_t> Note(const std::vector<std::vector<uint32_t>>& entries, size_t size) {
  std::vector<uint8_t> note(size, 0);
  auto put16 = [&](size_t at, uint32_t v) { note[at] = v & 0xFF; note[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) note[at + i] = (v >> (8 * i)) & 0xFF; };
  put16(0, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    put16(2 + 12 * i, entries[i][0]);
    put16(4 + 12 * i, entries[i][1]);
    put32(6 + 12 * i, entries[i][2]);
    put32(10 + 12 * i, entries[i][3]);
  }
  return note;
}

uint32_t Field(const std::vector<uint8_t>& note, size_t entry) {
  const size_t at = 10 + 12 * entry;
  return uint32_t{note[at]} | uint32_t{note[at + 1]} << 8 | uint32_t{note[at + 2]} << 16 | uint32_t{note[at + 3]} << 24;
}

constexpr uint32_t kWas = 1000, kNow = 300;

}  // namespace

TEST(MakerNoteOffsets, NotesThatDoNotCheckOutAreLeftAsTheyCame) {
  std::vector<uint8_t> countPastTheEnd = Note({{1, 2, 40, kWas + 40}}, 64);
  countPastTheEnd[0] = 0xFF;
  countPastTheEnd[1] = 0xFF;
  const std::vector<std::vector<uint8_t>> notes = {
      {},                                       // empty
      {0x01},                                   // shorter than a count
      countPastTheEnd,                          // 65535 entries in 64 bytes
      Note({{1, 0, 40, kWas + 40}}, 96),        // type 0
      Note({{1, 99, 40, kWas + 40}}, 96),       // a type nobody knows
      Note({}, 32),                             // no entries
  };
  for (const std::vector<uint8_t>& note : notes) {
    EXPECT_EQ(RebaseMakerNote(note, "Canon", false, kWas, kNow), note);
    EXPECT_FALSE(RecogniseMakerNote(note, "Canon", false).known);
  }
  // A maker whose layout is not known: even a sound directory stays.
  const std::vector<uint8_t> sound = Note({{1, 2, 40, kWas + 40}}, 96);
  EXPECT_EQ(RebaseMakerNote(sound, "Acme", false, kWas, kNow), sound);
  EXPECT_NE(RebaseMakerNote(sound, "Canon", false, kWas, kNow), sound);
}

// Only an offset whose whole value lay inside the note moves with it.
TEST(MakerNoteOffsets, OnlyValuesWhollyInsideTheNoteMove) {
  const std::vector<uint8_t> note = Note({{1, 2, 40, kWas + 40},       // inside
                                          {2, 2, 40, kWas + 80},       // runs past the end
                                          {3, 2, 40, kWas - 10},       // before the note
                                          {4, 2, 40, 0xFFFFFFF0u},     // far past everything
                                          {5, 3, 2, 0x00050004u}},     // inline, not an offset
                                         100);
  const std::vector<uint8_t> moved = RebaseMakerNote(note, "Canon", false, kWas, kNow);
  EXPECT_EQ(Field(moved, 0), kNow + 40);
  for (size_t entry = 1; entry < 5; ++entry) EXPECT_EQ(Field(moved, entry), Field(note, entry)) << entry;
}

// A sub-directory inside the note moves and is walked once, however its
// pointers loop, whichever way the note moves (moved forward by less than
// its length, a moved offset still points inside it).
TEST(MakerNoteOffsets, SubDirectoriesMoveAndLoopsEnd) {
  std::vector<uint8_t> note = Note({{0x2010, 13, 1, kWas + 40}}, 120);
  const std::vector<uint8_t> sub = Note({{0x0100, 13, 1, kWas + 40},   // back at itself
                                         {0x0101, 13, 1, kWas},        // at the top directory
                                         {0x0102, 2, 20, kWas + 80}}, 80);
  std::copy(sub.begin(), sub.end(), note.begin() + 40);
  for (const uint32_t now : {kNow, kWas + 40}) {
    SCOPED_TRACE(now);
    const std::vector<uint8_t> moved = RebaseMakerNote(note, "Canon", false, kWas, now);
    const std::vector<uint8_t> movedSub(moved.begin() + 40, moved.end());
    EXPECT_EQ(Field(moved, 0), now + 40);
    EXPECT_EQ(Field(movedSub, 0), now + 40);
    EXPECT_EQ(Field(movedSub, 1), now);
    EXPECT_EQ(Field(movedSub, 2), now + 80);
  }
}
