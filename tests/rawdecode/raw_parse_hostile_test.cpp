// Hostile containers, one row per fault the parsers must not have: cycles,
// self-pointing entries, wrapping lengths, huge counts, unterminated texts,
// values that would divide by zero or overflow. Every row must end cleanly
// (the sanitizer build runs this too), with the defined outcome, within a
// bound on its processor time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "raw_test_encoder.h"
#include "raw_tiff_writer.h"
#include "rawdecode/raw_parsers.h"

using namespace rawtest;

namespace {

// Builds hostile byte streams with ByteSink and TiffWriter, hands each one to a parser through a
// MemoryContext, and checks the fields the parser leaves behind. Small helpers shape the
// containers: a TIFF header with tail padding, 12-byte directory entries, a 26-byte CIFF prefix
// and a chain of nested CIFF heaps. The single test walks a table of Row values in order. Each
// row's lambda runs as a packaged_task on its own thread, while the calling thread polls the
// future and that thread's processor-time clock, and aborts the program if the row overspends.
struct Row {
  // Label passed to SCOPED_TRACE, so failures name their row, and printed to stderr before an
  // overrunning row aborts the program.
  const char* fault;
  // Builds the bytes, calls a parser and makes its own EXPECT checks on a worker thread; anything
  // it throws is kept in the future and rethrown by done.get() on the test thread.
  std::function<void()> run;
};

// Little-endian TIFF bytes: header, then `body` from offset 8.
std::vector<uint8_t> LeTiff(std::function<void(ByteSink&)> body) {
  ByteSink s(true);
  s.Text("II");
  s.U16(42);
  // The first directory offset is 8, so the first byte that body writes is the first IFD.
  s.U32(8);
  body(s);
  // Sixteen zero bytes follow the body, so a read just past the last written field stays inside
  // the buffer and finds zeros.
  s.PadTo(s.bytes.size() + 16);
  return s.bytes;
}
void Entry(ByteSink& s, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
  // The comma operator sequences the four writes left to right, giving tag and type as 16-bit
  // values, then count and value as 32-bit values: 12 bytes per entry.
  s.U16(tag), s.U16(type), s.U32(count), s.U32(value);
}

std::vector<uint8_t> Ciff(std::vector<uint8_t> heap) {
  // The 26 zero bytes come before the heap, so the heap starts at file offset 26, the start that
  // the CIFF rows pass to read_ciff_heap.
  std::vector<uint8_t> b(26, 0);
  b.insert(b.end(), heap.begin(), heap.end());
  return b;
}

// A heap whose only record is a sub-heap one level deeper, `depth` times.
std::vector<uint8_t> NestedHeap(int depth) {
  // Traced: depth 0 gives a count of 0 and a table offset of 0, which is 6 bytes. Depth 1 appends
  // to those 6 bytes a count of 1, a record (0x300A, length 6, offset 0) and a table offset of 6,
  // for 22 bytes. Each level wraps the whole of the level below.
  std::vector<uint8_t> heap;
  if (depth > 0) heap = NestedHeap(depth - 1);
  ByteSink t(true);
  t.U16(depth > 0 ? 1 : 0);
  // The one record spans the entire inner heap from its offset 0, so descending into it meets the
  // next level's table at its own end.
  if (depth > 0) t.U16(0x300A), t.U32(uint32_t(heap.size())), t.U32(0);
  // The table begins right after the inner heap. Its offset goes in the last four bytes of the
  // heap, the place the other CIFF rows here also use for the table pointer.
  uint32_t table = uint32_t(heap.size());
  heap.insert(heap.end(), t.bytes.begin(), t.bytes.end());
  ByteSink o(true);
  o.U32(table);
  heap.insert(heap.end(), o.bytes.begin(), o.bytes.end());
  return heap;
}

void RunTiff(std::vector<uint8_t> bytes, const std::function<void(raw_decode_context*)>& check = {}) {
  MemoryContext m(std::move(bytes));
  // Preset to 1 so that rows which should rule the file out as raw can check that it drops to 0.
  m->raw_image_count = 1;
  read_tiff_container(m.get(), 0);
  // Holds for every TIFF row: cycles and repeated pointers must not record more than 10
  // directories.
  EXPECT_LE(m->ifd_count, 10);
  if (check) check(m.get());
}

}  // namespace

// Rows run one after another in table order. A failing EXPECT is reported under the row's label
// and the loop carries on; only an overrun ends the run.
TEST(RawParseHostile, EveryRowEndsCleanly) {
  const Row rows[] = {
      {"TIFF chain pointing at its own directory",
       [] {
         // One directory with one entry whose next-directory offset is 8, its own start; the check
         // requires it to be recorded once.
         RunTiff(LeTiff([](ByteSink& s) {
                   s.U16(1);
                   Entry(s, 256, 4, 1, 64);
                   s.U32(8);
                 }),
                 [](raw_decode_context* c) { EXPECT_EQ(c->ifd_count, 1); });
       }},
      {"4096 sub-directories, all the directory itself",
       [] {
         RunTiff(LeTiff([](ByteSink& s) {
           s.U16(1);
           // The 4096 LONG offsets are stored at 26 = 8 header + 2 count + 12 entry + 4 next. That
           // is exactly where the loop writes 4096 copies of 8, each naming IFD0 itself.
           Entry(s, 330, 4, 4096, 26);
           s.U32(0);
           for (int i = 0; i < 4096; ++i) s.U32(8);
         }));
       }},
      {"512 EXIF pointers to one EXIF directory claiming 65535 entries",
       [] {
         RunTiff(LeTiff([](ByteSink& s) {
           s.U16(512);
           // The EXIF directory follows IFD0 at 8 + 2 + 6144 + 4 = 6158.
           const uint32_t exif = 8 + 2 + 512 * 12 + 4;
           for (int i = 0; i < 512; ++i) Entry(s, 34665, 4, 1, exif);
           s.U32(0);
           // Claims 65535 entries, but only 100 are written before the 16 padding bytes, so most
           // of the claimed entries lie past the end of the file.
           s.U16(65535);
           for (int i = 0; i < 100; ++i) Entry(s, 33434, 5, 1, 0);
         }));
       }},
      {"maker note whose Nikon sub-directory leads back to the EXIF directory",
       [] {
         RunTiff(LeTiff([](ByteSink& s) {
                   // IFD0 at 8: make, EXIF at 8 + 2 + 24 + 4 = 38; "NIKON" at 80
                   s.U16(2);
                   Entry(s, 271, 2, 6, 80);
                   Entry(s, 34665, 4, 1, 38);
                   s.U32(0);
                   s.U16(1);  // EXIF at 38: the maker note at 60
                   // A 20-byte UNDEFINED value at 60, where the bare directory below is written.
                   Entry(s, 37500, 7, 20, 60);
                   s.U32(0);
                   s.PadTo(60);
                   s.U16(1);  // bare note: 0x11 points at IFD0
                   // A LONG of 8 sends the note back to IFD0, whose EXIF pointer leads to this
                   // note again.
                   Entry(s, 0x11, 4, 1, 8);
                   s.U32(0);
                   s.PadTo(80);
                   s.Text(std::string("NIKON\0", 6));
                 }),
                 [](raw_decode_context* c) { EXPECT_STREQ(c->camera_make, "NIKON"); });
       }},
      {"tag 50459 pointing at its own directory, and DNG private data pointing at it",
       [] {
         RunTiff(LeTiff([](ByteSink& s) {
           s.U16(2);
           // Eight UNDEFINED bytes at 40, where an inner TIFF header is written, while 50740
           // points at IFD0 at 8.
           Entry(s, 50459, 7, 8, 40);
           Entry(s, 50740, 4, 1, 8);
           s.U32(0);
           s.PadTo(40);
           s.Text("II");
           s.U16(42);
           s.U32(uint32_t(-32));  // 40 - 32 = 8: the directory itself
         }));
       }},
      {"a JPEG of 5000 APP1 segments, each a TIFF of 512 entries: one budget for the file",
       [] {
         std::vector<uint8_t> tiff = LeTiff([](ByteSink& s) {
           s.U16(512);
           for (int i = 0; i < 512; ++i) Entry(s, 33434, 5, 1, 8);
           // The next-directory offset of 8 loops each embedded TIFF back onto its own directory.
           s.U32(8);
         });
         std::vector<uint8_t> b = {0xFF, 0xD8};
         for (int i = 0; i < 5000; ++i) {
           // The length counts its own two bytes, six "Exif\0\0" bytes and the 6174-byte TIFF (8 +
           // 2 + 6144 + 4 + 16), making 6182, which fits the two length bytes.
           size_t len = 2 + 6 + tiff.size();
           b.insert(b.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0});
           b.insert(b.end(), tiff.begin(), tiff.end());
         }
         MemoryContext m(b);
         EXPECT_EQ(read_jpeg_markers(m.get()), 1);
         // The record budget, shared across all 5000 segments, must be spent down to 0 rather than
         // refilled for each segment.
         EXPECT_EQ(m->parse.records_left, 0u);
       }},
      {"JPEG segment length below 2 (would step back)",
       [] {
         // The first APP1 declares length 0, less than the two length bytes themselves.
         MemoryContext m({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xE1, 0, 0});
         EXPECT_EQ(read_jpeg_markers(m.get()), 1);
       }},
      {"CIFF: a sub-heap that is the heap itself; heaps nested 300 deep",
       [] {
         ByteSink h(true);
         // The heap is 12 table bytes plus a 4-byte table offset, 16 in all, so a record of length
         // 16 at offset 0 names the entire heap.
         h.U16(1), h.U16(0x300A), h.U32(16), h.U32(0);  // the whole heap again
         h.U32(0);                                     // table at 0
         MemoryContext m(Ciff(h.bytes));
         read_ciff_heap(m.get(), 26, 16);
         MemoryContext n(Ciff(NestedHeap(300)));
         n->byte_order = 0x4949;
         // The length is everything after the 26-byte prefix, and depth must come back to 0 after
         // descending through 300 levels.
         read_ciff_heap(n.get(), 26, n->stream_size - 26);
         EXPECT_EQ(n->parse.depth, 0);
       }},
      {"CIFF table offset and count beyond the heap",
       [] {
         ByteSink h(true);
         // Count 0xFFFF, with the following 0x7FFFFFFF doubling as the table offset read from the
         // last four bytes of a 6-byte heap.
         h.U16(0xFFFF);
         h.U32(0x7FFFFFFF);
         MemoryContext m(Ciff(h.bytes));
         read_ciff_heap(m.get(), 26, 6);
         // Lengths of 2^40 and a negative start exercise spans outside both the file and 32-bit
         // range.
         read_ciff_heap(m.get(), 26, int64_t(1) << 40);
         read_ciff_heap(m.get(), -5, 100);
       }},
      {"MRW block of length 0xFFFFFFF8 (a 32-bit sum would not move)",
       [] {
         ByteSink s(false);
         s.Text(std::string("\0MRM", 4));
         s.U32(0xFFFFFFF0);
         s.Text(std::string("\0XYZ", 4));
         // 0xFFFFFFF8 plus the 8-byte block header is 2^32, which wraps to 0 in 32 bits and would
         // leave the position where it was.
         s.U32(0xFFFFFFF8);
         s.PadTo(64);
         MemoryContext m(s.bytes);
         m->byte_order = 0x4949;
         read_minolta_blocks(m.get(), 0);
         // The byte order set before the call must be unchanged afterwards.
         EXPECT_EQ(m->byte_order, 0x4949);
       }},
      {"RIFF: LIST sizes beyond the parent, empty chunks, 200 nested LISTs",
       [] {
         ByteSink s(true);
         s.Text("RIFF"), s.U32(0xFFFFFFFF), s.Text("AVI ");
         // Each of the 200 LISTs claims 0xFFFFFFFF bytes, more than its parent holds, and depth
         // must return to 0.
         for (int i = 0; i < 200; ++i) s.Text("LIST"), s.U32(0xFFFFFFFF), s.Text("ncdt");
         s.Text("JUNK"), s.U32(0);
         s.Text("nctg"), s.U32(0xFFFFFFFF);
         for (int i = 0; i < 50; ++i) s.U16(19), s.U16(0);
         MemoryContext m(s.bytes);
         read_riff_chunks(m.get());
         EXPECT_EQ(m->parse.depth, 0);
       }},
      {"Leaf packet of length 0xFFFFFFF0, then packets of length 0",
       [] {
         // 0xFFFFFFF0 wraps the position when added to it, while 0 leaves only the packet header
         // to advance over. Each case writes 300 packets.
         for (uint32_t skip : {0xFFFFFFF0u, 0u}) {
           ByteSink s(false);
           for (int i = 0; i < 300; ++i) {
             s.Text("PKTS"), s.U32(0);
             std::string name = "CaptProf_number_of_planes";
             // The name is padded with zeros to its 40-byte field.
             name.resize(40, '\0');
             s.Text(name);
             s.U32(skip);
           }
           MemoryContext m(s.bytes);
           m->byte_order = 0x4D4D;
           read_leaf_packets(m.get(), 0);
           EXPECT_EQ(m->parse.depth, 0);
         }
       }},
      {"Phase One, Sinar, Foveon and Fuji entry counts of 0xFFFFFFFF",
       [] {
         ByteSink p(true);
         // The header's offset 16 points at bytes 16 to 19, which hold the count 0xFFFFFFFF.
         p.Text("IIII"), p.U32(0x52617700), p.U32(16), p.U32(0), p.U32(0xFFFFFFFF), p.U32(0);
         p.PadTo(200);
         MemoryContext a(p.bytes);
         read_phase_one_header(a.get(), 0);
         ByteSink s(true);
         s.Text("PWAD"), s.U32(0xFFFFFFFF), s.U32(12);
         s.PadTo(100);
         MemoryContext b(s.bytes);
         read_sinar_ia(b.get());
         ByteSink f(true);
         f.Text("FOVb");
         f.PadTo(40);
         f.Text("SECd"), f.U32(0), f.U32(0xFFFFFFFF);
         for (int i = 0; i < 20; ++i) f.U32(0), f.U32(0xFFFFFFFF), f.U32(0x504F5250);
         // The final word, 40, is the offset of the SECd directory, read from the end of the file.
         f.U32(40);
         MemoryContext c(f.bytes);
         read_foveon_properties(c.get());
         // a PROP section claiming 2^32 - 1 properties
         ByteSink g(true);
         g.Text("FOVb");
         g.PadTo(40);
         g.Text("SECp"), g.U32(0), g.U32(0xFFFFFFFF), g.U32(0), g.U32(0), g.U32(0);
         for (int i = 0; i < 600; ++i) g.U32(0xFFFFFFFF);
         size_t dir = g.bytes.size();
         // A one-entry directory whose entry, at 40 with length 100, names the SECp section that
         // claims 0xFFFFFFFF properties while only 600 words follow it.
         g.Text("SECd"), g.U32(0), g.U32(1), g.U32(40), g.U32(100), g.U32(0x504F5250);
         g.U32(uint32_t(dir));
         MemoryContext d(g.bytes);
         read_foveon_properties(d.get());
         ByteSink r(false);
         // The whole file is one 4-byte count of 0xFFFFFFFF.
         r.U32(0xFFFFFFFF);
         MemoryContext e(r.bytes);
         read_fuji_directory(e.get(), 0);
       }},
      {"Konica scan up to a raw data offset far beyond the data",
       [] {
         MemoryContext m({'K', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
         m->raw_data_offset = 0xFFFFFFFF;
         read_maker_note(m.get(), 0, 0);
         // The multipliers must stay 0 even though the scan target lies far beyond the 12 bytes.
         EXPECT_EQ(m->camera_multipliers[0], 0);
       }},
      {"Nikon capture records with negative and oversized lengths; a serial of 2^32 - 1 bytes",
       [] {
         // Each n is written at offset 40 of the capture block; 0xFFFFFFFF reads as -1 when taken
         // as signed.
         for (uint32_t n : {0u, 3u, 0xFFFFFFFFu, 30u}) {
           ByteSink r(true);
           r.PadTo(22);
           r.U32(0x76A43207), r.PadTo(r.bytes.size() + 14), r.U32(n);
           r.PadTo(80);
           ByteSink s(false);
           s.U16(2);
           // Both entries point at 30 = 2 + 2 × 12 + 4, just after the next-directory word, where
           // r is appended.
           s.U16(0xE01), s.U16(7), s.U32(uint32_t(r.bytes.size())), s.U32(2 + 24 + 4);
           s.U16(0x1D), s.U16(2), s.U32(0xFFFFFFFF), s.U32(2 + 24 + 4);
           s.U32(0);
           s.Raw(r.bytes);
           s.PadTo(4096);
           // Offsets 200 to 4095 become '7' digits, leaving r at 30 to 109 intact.
           std::fill(s.bytes.begin() + 200, s.bytes.end(), '7');
           MemoryContext m(s.bytes);
           m->byte_order = 0x4D4D;
           read_maker_note(m.get(), 0, 0);
           EXPECT_EQ(m->orientation_flags, 0) << n;
         }
       }},
      {"CFA patterns of 5 and 6 colours are not placed but named for refusal; a count of 0 leaves the pattern",
       [] {
         for (std::vector<uint8_t> pattern :
              {std::vector<uint8_t>{0, 1, 2, 3, 4, 5}, std::vector<uint8_t>{9, 8, 7, 6, 5}, std::vector<uint8_t>{}}) {
           TiffWriter w(true);
           TiffIfd& d = w.NewIfd(true);
           d.Image(40, 30, 16, 1, 32803, 1);
           if (pattern.empty()) {
             d.Bytes(33422, 1, {});
           } else {
             d.Bytes(33422, 1, pattern);
           }
           MemoryContext m(w.Bytes());
           // A preset value that must survive, showing that no pattern is placed.
           m->cfa_pattern = 0x61616161;
           m->colour_count = 3;
           read_tiff_container(m.get(), 0);
           EXPECT_EQ(m->cfa_pattern, 0x61616161u);
           EXPECT_LE(m->colour_count, 4);
           // A fifth colour letter must not be filled in.
           EXPECT_EQ(m->colour_letters[4], 0);
           EXPECT_EQ(m->cfa_refusal, pattern.empty() ? ""
                                                     : "CFA pattern of " + std::to_string(pattern.size()) +
                                                           " colours is not supported");
         }
       }},
      {"DNG without a pattern whose samples are 5 is not raw",
       [] {
         TiffWriter w(true);
         // Samples per pixel of 5 with compression 34892, and no pattern tag.
         w.NewIfd(true).Image(40, 30, 16, 1, 34892, 5).Bytes(50706, 1, {1, 4, 0, 0});
         RunTiff(w.Bytes(), [](raw_decode_context* c) { EXPECT_EQ(c->raw_image_count, 0); });
       }},
      {"linearization curve of count 0",
       [] {
         TiffWriter w(true);
         w.NewIfd(true).Image(40, 30, 16, 1, 32803, 1).Bytes(50712, 3, {});
         MemoryContext m(w.Bytes());
         // Preset values that must survive a curve of count 0.
         m->tone_curve[4095] = 77;
         m->white_level = 1000;
         read_tiff_container(m.get(), 0);
         EXPECT_EQ(m->tone_curve[4095], 77);
         EXPECT_EQ(m->white_level, 1000u);
       }},
      {"neutral text block of count 2^32 - 1 running past the end of the file",
       [] {
         TiffWriter w(true);
         w.NewIfd(true).Image(40, 30, 16, 1, 32803, 1).Blob(50454, 7, 40, [](uint32_t) {
           std::string t = "junk\nNeutral 1.5 2.5";
           std::vector<uint8_t> v(t.begin(), t.end());
           return v;
         });
         std::vector<uint8_t> b = w.Bytes();
         // the count says 2^32 - 1, and the block is the last thing in the file
         size_t entry = 8 + 2;
         for (int i = 0; i < 8; ++i) {
           size_t e = entry + 12 * size_t(i);
           if (b[e] == (50454 & 0xFF) && b[e + 1] == (50454 >> 8)) {
             b[e + 4] = b[e + 5] = b[e + 6] = b[e + 7] = 0xFF;
             // Reads the entry's value offset in little-endian order.
             uint32_t at = uint32_t(b[e + 8] | b[e + 9] << 8 | b[e + 10] << 16 | b[e + 11] << 24);
             // The text is 20 bytes ("junk\n" is 5 and "Neutral 1.5 2.5" is 15), so the file now
             // ends right after it.
             b.resize(at + 20);
           }
         }
         // A value that runs past the end is not read at all (its last
         // number may be cut short): the file is marked, nothing is taken.
         RunTiff(b, [](raw_decode_context* c) {
           EXPECT_EQ(c->tag_value_cut, 1);
           EXPECT_FLOAT_EQ(c->camera_multipliers[0], 0);
           EXPECT_FLOAT_EQ(c->camera_multipliers[1], 0);
         });
       }},
      {"texts without their terminating zero",
       [] {
         TiffWriter w(true);
         std::vector<uint8_t> a(200, 'A'), d(600, 'D');
         // The make, description and artist texts hold 200, 600 and 200 bytes with no zero byte.
         w.NewIfd(true).Image(40, 30, 16, 1, 32803, 1).Bytes(271, 2, a).Bytes(270, 2, d).Bytes(315, 2, a);
         RunTiff(w.Bytes(), [](raw_decode_context* c) {
           // Capped at 63 and 511 characters and still zero-terminated, since strlen must stop
           // inside each field.
           EXPECT_EQ(strlen(c->camera_make), 63u);
           EXPECT_EQ(strlen(c->image_description), 511u);
           EXPECT_EQ(strlen(c->artist_name), 63u);
         });
       }},
      {"thumbnail candidates of 0 and 65535 bits (no division by zero)",
       [] {
         TiffWriter w(true);
         w.NewIfd(true).Image(40, 30, 16, 1, 32803, 1);
         w.NewIfd(true).Image(20, 10, 0xFFFF, 1, 2, 1);
         w.NewIfd(true).Image(20, 10, 0, 1, 2, 1);
         // Width, height and bits of 0xFFFFFFFF; together with the 0 and 65535-bit directories
         // above, thumb_width must stay 0.
         w.NewIfd(true).Image(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 1);
         RunTiff(w.Bytes(), [](raw_decode_context* c) { EXPECT_EQ(c->thumb_width, 0); });
       }},
      {"colour matrix, neutral, black level and pixel aspect with zero denominators",
       [] {
         TiffWriter w(true);
         TiffIfd& d = w.NewIfd(true);
         d.Image(40, 30, 16, 1, 32803, 1).Bytes(33422, 1, {0, 1, 1, 2}).Bytes(50706, 1, {1, 4, 0, 0});
         d.Rational(50714, {{1, 0}}).Rational(50718, {{1, 0}, {1, 1}});
         d.SRational(50721, std::vector<std::pair<int32_t, int32_t>>(9, {1, 0}));
         // The middle value is 0/1, a zero numerator rather than a zero denominator, and every
         // multiplier must still end at 0.
         d.Rational(50728, {{1, 1}, {0, 1}, {1, 1}});
         d.Short(34306, {0, 0, 0, 0});
         RunTiff(w.Bytes(), [](raw_decode_context* c) {
           for (int i = 0; i < 3; ++i)
             for (int j = 0; j < 4; ++j) EXPECT_EQ(c->rgb_from_camera[i][j], 0);
           for (float v : c->camera_multipliers) EXPECT_EQ(v, 0);
           EXPECT_EQ(c->black_level, 0u);
           EXPECT_EQ(c->pixel_aspect_ratio, 1.0);
         });
       }},
      {"CINE white-level shift of 40 and of 0; orientation far out of range",
       [] {
         for (uint32_t shift : {40u, 0u}) {
           std::vector<uint8_t> b(1800, 0);
           // setup at 0: the rotation at 884, the shift at 896
           b[896] = uint8_t(shift);
           // Little-endian 0x7FFFFFFF as the rotation.
           b[884] = 0xFF, b[885] = 0xFF, b[886] = 0xFF, b[887] = 0x7F;
           MemoryContext m(b);
           read_cine_header(m.get());
           // A shift of 0 gives 1 (1 << 0), while a shift of 40, wider than 32 bits, must give
           // 0xFFFF.
           EXPECT_EQ(m->white_level, shift ? 0xFFFFu : 1u);
         }
       }},
      {"Kodak white-balance index at the top of its range",
       [] {
         TiffWriter w(true);
         TiffIfd& d = w.NewIfd(true);
         // Left out of the main chain and reached only through the 33424 pointer.
         TiffIfd& k = w.NewIfd(false);
         d.Image(40, 30, 16, 1, 32803, 1).Pointers(33424, {&k});
         k.Long(1020, {0x7FFFFFFF}).Long(2118, {0xFFFFFFFF});
         RunTiff(w.Bytes());
       }},
      {"degrees stored as orientation: 180 gives 3, 123 gives 0",
       [] {
         for (uint32_t degrees : {180u, 123u}) {
           ByteSink h(true);
           h.PadTo(16);
           // Byte 12 lies inside the 0x1810 record, which covers heap bytes 0 to 15; the table
           // sits at 16.
           h.bytes[12] = uint8_t(degrees);
           h.U16(1), h.U16(0x1810), h.U32(16), h.U32(0);
           h.U32(16);
           MemoryContext m(Ciff(h.bytes));
           m->byte_order = 0x4949;
           read_ciff_heap(m.get(), 26, int64_t(h.bytes.size()));
           EXPECT_EQ(m->orientation_flags, degrees == 180 ? 3 : 0);
         }
       }},
      {"Rollei header without its end line, and a line longer than the buffer",
       [] {
         // The 1000-byte line sits between the two fields, and the text ends without a newline
         // after "Y  =34".
         std::string t = "X  =12\n" + std::string(1000, 'x') + "\nY  =34";
         MemoryContext m(std::vector<uint8_t>(t.begin(), t.end()));
         read_rollei_header(m.get());
         EXPECT_EQ(m->sensor_width, 12);
         EXPECT_EQ(m->sensor_height, 34);
       }},
      {"Sony SR2 block of length 2^32 - 1 at the end of the file",
       [] {
         TiffWriter w(true);
         // Offset 8 and length 0xFFFFFFFF for the SR2 block.
         w.NewIfd(true).Image(40, 30, 16, 1, 32803, 1).Long(29184, {8}).Long(29185, {0xFFFFFFFF});
         RunTiff(w.Bytes());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    // A row runs on a thread of its own. Each costs milliseconds of
    // processor time (in the sanitizer build too); one whose thread has
    // spent kRowCpuSeconds does not end by itself (an endless loop), and is
    // a fault of its own: the program stops rather than hang. A busy machine
    // makes a row wait, not spend, so only the thread's own time counts.
    constexpr time_t kRowCpuSeconds = 20;
    // The task holds its own copy of row.run.
    std::packaged_task<void()> task(row.run);
    // The future is taken before the task is moved into the thread.
    auto done = task.get_future();
    std::thread worker(std::move(task));
    clockid_t clock = 0;
    // If no clock is available, the row is waited on without a time bound.
    const bool timed = pthread_getcpuclockid(worker.native_handle(), &clock) == 0;
    // Polls every 50 ms until the row ends.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      timespec spent{};
      if (timed && clock_gettime(clock, &spent) == 0 && spent.tv_sec >= kRowCpuSeconds) {
        fprintf(stderr, "hostile row did not end: %s\n", row.fault);
        // Returning is not possible here: destroying a joinable std::thread calls std::terminate.
        std::abort();
      }
    }
    worker.join();
    // Rethrows anything the row threw, inside this test.
    done.get();
  }
}
