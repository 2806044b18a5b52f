// Hostile input, one row per fault the decoder must not have: every row runs
// to a clean end (no crash, no endless loop, no sanitizer report) and checks
// the defined outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "raw_test_encoder.h"
#include "raw_test_image.h"
#include "rawdecode/raw_bits.h"
#include "rawdecode/raw_pipeline.h"

using namespace rawtest;

namespace {

// A lossless-JPEG header with the frame fields given and, unless told
// otherwise, one table.
std::vector<uint8_t> Frame(int precision, int height, int width, int components, int al = 0, bool table = true) {
  // A lossless JPEG start of image and SOF3 frame header. The frame length counts its own 2 length
  // bytes, precision, height, width and component count (8 bytes) plus 3 per component. With one
  // component the length is 11, so the header ends at byte 15; the rows below insert or erase at
  // that offset.
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xC3, 0, uint8_t(8 + 3 * components), uint8_t(precision),
                            uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                            uint8_t(components)};
  // Each component gets id c + 1, sampling factors 0x11 and quantisation table 0.
  for (int c = 0; c < components; ++c) f.insert(f.end(), {uint8_t(c + 1), 0x11, 0});
  // DHT length 20 is 2 length bytes, the class/id byte (table 0), 16 code counts and one symbol.
  // Only the first count is 1, and the single symbol is 0, so every difference decodes to 0.
  if (table) {  // table 0: one code of length 1 for difference length 0
    f.insert(f.end(), {0xFF, 0xC4, 0, 20, 0, 1});
    f.insert(f.end(), 15, 0);
    f.push_back(0);
  }
  // The scan names only component 1, whatever `components` is, with table selector 0 at size() -
  // 4, predictor 1, end 0 and `al` in the last byte. This layout is why `other_table` below can
  // switch tables by patching size() - 4.
  f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, uint8_t(al)});
  return f;
}

// 1 when the header was taken, with the data error flag.
std::pair<int, int> Start(std::vector<uint8_t> bytes) {
  // Returns {1 or 0 from quarn_ljpeg_start, data error flag}, so a test can tell a quiet rejection
  // from a reported one.
  MemoryContext m(std::move(bytes));
  m->dng_version_code = 0x01010000;
  ljpeg_header jh;
  int ok = quarn_ljpeg_start(m.get(), &jh, 0);
  return {ok, m->data_error_reported};
}

// One level per colour (1000, 1500, 2000), so after any averaging of same-coloured neighbours a
// channel must still hold exactly its colour's level.
int Flat(int, int, int c) { return 1000 + 500 * c; }

// Pairs a fault's description with the code that provokes it. All rows run in one test, each under
// SCOPED_TRACE, so a failing expectation names its row. A crash in any row ends the whole test.
struct Row {
  const char* fault;
  std::function<void()> run;
};

}  // namespace

TEST(RawHostile, EveryRowEndsCleanly) {
  const Row rows[] = {
      {"cfa colour at negative rows and columns",
       [] {
         auto ctx = raw_context_create();
         ctx->cfa_pattern = 1;
         ctx->top_margin = 0;
         EXPECT_EQ(cfa_colour_at(ctx.get(), -1, -2), 1);  // row 15, column 14
         ctx->cfa_pattern = 0x94949494;
         // A row of INT_MIN cannot be negated in int, so mapping it onto the pattern must avoid
         // that overflow and still give a colour.
         EXPECT_EQ(cfa_colour_at(ctx.get(), std::numeric_limits<int>::min(), -1), 1);
       }},
      {"bit reader: length 0 and lengths beyond 25",
       [] {
         MemoryContext m({0xAB, 0xCD, 0xEF, 0x12});
         // A length of 0 or below yields 0 without a report. Only a length beyond the reader's
         // range sets the data error flag.
         EXPECT_EQ(read_bits(m.get(), 0), 0u);
         EXPECT_EQ(read_bits(m.get(), -3), 0u);
         EXPECT_EQ(m->data_error_reported, 0);
         EXPECT_EQ(read_bits(m.get(), 30), 0u);
         EXPECT_EQ(m->data_error_reported, 1);
         // The next 8 bits are still the first byte, so neither rejected call moved the reader.
         EXPECT_EQ(read_bits(m.get(), 8), 0xABu);  // nothing was consumed
       }},
      {"a symbol beyond 16 used as a length",
       [] {
         // One code of length 1, symbol 40: every difference is a data error giving 0.
         std::vector<uint8_t> f = Frame(8, 1, 4, 1, 0, false);
         // Length 20 again, but the one symbol is 40, a difference length no sample can have.
         std::vector<uint8_t> dht = {0xFF, 0xC4, 0, 20, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
         // Offset 15 is just after the one-component frame header (SOI 2, SOF3 marker 2, body 11),
         // where Frame would have put its own table.
         f.insert(f.begin() + 2 + 2 + 11, dht.begin(), dht.end());
         // One data byte of zeros then end of image. Each 0 bit is the length-1 code, so every one
         // of the four samples meets symbol 40.
         f.insert(f.end(), {0x00, 0xFF, 0xD9});
         MemoryContext m(f);
         m->dng_version_code = 0x01010000;
         ljpeg_header jh;
         ASSERT_EQ(quarn_ljpeg_start(m.get(), &jh, 0), 1);
         const uint16_t* row = ljpeg_decode_row(m.get(), 0, &jh);
         // The first sample is predicted from 2^(precision - 1) = 128 with an 8-bit frame. Each
         // rejected difference counts as 0, so all four samples come out 128.
         for (int i = 0; i < 4; ++i) EXPECT_EQ(row[i], 128);
         EXPECT_EQ(m->data_error_reported, 1);
       }},
      {"a truncated scan ends with a data error",
       [] {
         LjpegParams p;
         p.width = 64;
         p.height = 64;
         p.components = 2;
         std::vector<uint16_t> s(64 * 64 * 2, 300);
         auto bytes = EncodeLjpeg(p, s);
         // Keeps a third of the bytes, cutting the entropy-coded data well before the 64 lines
         // end.
         bytes.resize(bytes.size() / 3);
         MemoryContext m(bytes);
         ljpeg_header jh;
         ASSERT_EQ(quarn_ljpeg_start(m.get(), &jh, 0), 1);
         // Asks for every line the header announced, so decoding must run into the cut and report
         // it rather than read past the buffer.
         for (int r = 0; r < jh.high; ++r) ljpeg_decode_row(m.get(), r, &jh);
         EXPECT_EQ(m->data_error_reported, 1);
       }},
      {"lossless-JPEG frames outside the accepted ranges",
       [] {
         EXPECT_EQ(Start(Frame(8, 2, 2, 1)), std::make_pair(1, 0));  // the sound one
         EXPECT_EQ(Start(Frame(8, 2, 2, 1, 0, false)), std::make_pair(0, 1));  // no table defined
         auto other_table = Frame(8, 2, 2, 1);
         // Puts 0x10 in the table selector byte of the scan, selecting DC table 1.
         other_table[other_table.size() - 4] = 0x10;  // the scan codes with table 1, never defined
         EXPECT_EQ(Start(other_table), std::make_pair(0, 1));
         // Component counts of 0 and 7, precisions of 0 and 17, and a zero height or width are
         // each rejected with a report.
         EXPECT_EQ(Start(Frame(8, 2, 2, 0)), std::make_pair(0, 1));
         EXPECT_EQ(Start(Frame(8, 2, 2, 7)), std::make_pair(0, 1));
         EXPECT_EQ(Start(Frame(0, 2, 2, 1)), std::make_pair(0, 1));
         EXPECT_EQ(Start(Frame(17, 2, 2, 1)), std::make_pair(0, 1));
         // With al 8 on 8-bit samples the point transform shifts away every bit.
         EXPECT_EQ(Start(Frame(8, 2, 2, 1, 8)), std::make_pair(0, 1));  // no bits left
         EXPECT_EQ(Start(Frame(8, 0, 2, 1)), std::make_pair(0, 1));
         EXPECT_EQ(Start(Frame(8, 2, 0, 1)), std::make_pair(0, 1));
         auto no_frame = Frame(8, 2, 2, 1);
         // Erases bytes 2..14, the whole SOF3 segment, leaving a table and a scan with no frame.
         no_frame.erase(no_frame.begin() + 2, no_frame.begin() + 15);
         EXPECT_EQ(Start(no_frame), std::make_pair(0, 1));
         // A segment length of 1 is smaller than the 2 bytes its own length field takes.
         EXPECT_EQ(Start({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x01}), std::make_pair(0, 1));  // length below 2
         // Without the start-of-image marker the bytes are simply not lossless JPEG: rejected with
         // no report, as is an empty input.
         EXPECT_EQ(Start({0x00, 0x00}), std::make_pair(0, 0));  // not lossless JPEG: no report
         EXPECT_EQ(Start({}), std::make_pair(0, 0));
       }},
      {"a DHT table whose counts reach past its segment, or add up to more than 256",
       [] {
         // A DHT segment holding table 0 with `counts` (the rest 0) and
         // `symbols` symbol bytes, placed before a sound frame's own table.
         auto with_dht = [](std::vector<uint8_t> counts, size_t symbols, size_t counts_kept = 16) {
           // `counts` is padded to the 16 code lengths, then cut to `counts_kept`. Symbols are
           // 0..16 repeating, so every symbol is a usable length. The length field is the segment
           // size minus its 2-byte marker. For example, counts {0, 0, 3} with 3 symbols make 5 +
           // 16 + 3 = 24 bytes and a length of 22.
           counts.resize(16, 0);
           std::vector<uint8_t> dht = {0xFF, 0xC4, 0, 0, 0};
           dht.insert(dht.end(), counts.begin(), counts.begin() + ptrdiff_t(counts_kept));
           for (size_t i = 0; i < symbols; ++i) dht.push_back(uint8_t(i % 17));
           dht[2] = uint8_t((dht.size() - 2) >> 8);
           dht[3] = uint8_t(dht.size() - 2);
           std::vector<uint8_t> f = Frame(8, 1, 2, 1);
           // Inserted at 15, after the frame header and before the frame's own table, so the sound
           // table still follows whatever this one does.
           f.insert(f.begin() + 15, dht.begin(), dht.end());
           f.insert(f.end(), {0x00, 0xFF, 0xD9});
           return f;
         };
         EXPECT_EQ(Start(with_dht({0, 0, 3}, 3)), std::make_pair(1, 0));  // the sound one
         // The counts promise 200 symbols but the segment holds 3 symbol bytes.
         EXPECT_EQ(Start(with_dht({0, 0, 200}, 3)), std::make_pair(0, 1));   // claims 200 symbols
         EXPECT_EQ(Start(with_dht({0, 0, 3}, 2)), std::make_pair(0, 1));     // one symbol short
         // Only 10 of the 16 count bytes fit in the segment (length 13), and no symbols follow.
         EXPECT_EQ(Start(with_dht({0, 0, 3}, 0, 10)), std::make_pair(0, 1)); // counts cut
         // 256 symbols are the most a table may hold, however long its segment.
         EXPECT_EQ(Start(with_dht({0, 0, 0, 0, 0, 0, 0, 255, 1}, 256)), std::make_pair(1, 0));
         // 255 + 2 = 257 codes, one past the limit even though the segment holds all 257 symbols.
         EXPECT_EQ(Start(with_dht({0, 0, 0, 0, 0, 0, 0, 255, 2}, 257)), std::make_pair(0, 1));
       }},
      {"restart interval 0 means no restarts",
       [] {
         LjpegParams p;
         p.width = 5;
         p.height = 4;
         p.components = 2;
         // 5 columns x 4 lines x 2 components = 40 samples, varied by i * 97 % 4096, decoded with
         // predictor 7.
         p.psv = 7;
         std::vector<uint16_t> s(40);
         for (size_t i = 0; i < s.size(); ++i) s[i] = uint16_t(i * 97 % 4096);
         auto bytes = EncodeLjpeg(p, s);
         // A DRI segment of interval 0 before the scan header.
         size_t sos = 0;
         while (!(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) ++sos;
         // The DRI segment has length 4 and an interval of 0, placed directly before the SOS
         // marker found above.
         bytes.insert(bytes.begin() + long(sos), {0xFF, 0xDD, 0, 4, 0, 0});
         MemoryContext m(bytes);
         ljpeg_header jh;
         ASSERT_EQ(quarn_ljpeg_start(m.get(), &jh, 0), 1);
         // An interval of 0 is stored as 0x7FFFFFFF rather than 0.
         EXPECT_EQ(jh.restart, 0x7FFFFFFF);
         std::vector<uint16_t> out;
         for (int r = 0; r < 4; ++r) {
           const uint16_t* row = ljpeg_decode_row(m.get(), r, &jh);
           // Each line returns width x components = 10 samples. All four lines must equal the
           // input, so no restart marker was expected anywhere.
           out.insert(out.end(), row, row + 10);
         }
         EXPECT_EQ(out, s);
       }},
      {"Canon CRW data with no sensor size, or an image beyond it",
       [] {
         // The sensor size is left as raw_context_create set it, under an 8 x 8 image on 2000
         // bytes of one repeated value. Loading must report a data error.
         MemoryContext m(std::vector<uint8_t>(2000, 0x55));
         m->image_height = m->image_width = 8;
         m->cfa_pattern = kBayer;
         raw_allocate_pixels(m.get(), "test");
         canon_compressed_load_raw(m.get());
         EXPECT_EQ(m->data_error_reported, 1);
         MemoryContext big(std::vector<uint8_t>(3000, 0xA7));
         big->sensor_width = 64;
         big->sensor_height = 9;
         // 40 image rows from top margin 3 reach far past the 9 sensor rows. This case only has to
         // end.
         big->image_height = 40;
         big->image_width = 64;
         big->top_margin = 3;
         big->cfa_pattern = kBayer;
         raw_allocate_pixels(big.get(), "test");
         canon_compressed_load_raw(big.get());
       }},
      {"white balance with multipliers that are no positive numbers",
       [] {
         auto ctx = MosaicContext(8, 8, Flat);
         ctx->white_level = 4000;
         ctx->pre_multipliers[0] = std::nanf("");
         ctx->pre_multipliers[1] = -2;
         ctx->pre_multipliers[2] = std::numeric_limits<float>::infinity();
         ctx->pre_multipliers[3] = 0;
         scale_colors(ctx.get());
         // NaN, negative, infinite and zero multipliers are each replaced by 1.
         for (float m : ctx->pre_multipliers) EXPECT_FLOAT_EQ(m, 1);
         // With all multipliers at 1, the only scale is 65535 / 4000. Applied to red's 1000 this
         // gives 16383.75, truncated to 16383.
         EXPECT_EQ(cfa_sample(ctx.get(), 0, 0), int(1000 * (65535.0f / 4000)));
       }},
      {"white balance with saturation not above black",
       [] {
         auto ctx = MosaicContext(8, 8, Flat);
         ctx->white_level = 500;
         ctx->black_level = 500;
         ctx->message_name = "PxImageRAW";
         scale_colors(ctx.get());
         // White equal to black leaves no range to scale into. The sample and white_level stay as
         // they were, and the log records it.
         EXPECT_EQ(cfa_sample(ctx.get(), 0, 0), 1000);
         EXPECT_EQ(ctx->white_level, 500u);
         EXPECT_NE(ctx->message_log.find("colours left unscaled"), std::string::npos);
       }},
      {"a singular matrix or a zero row keeps camera colours",
       [] {
         // The second row is twice the first, so no inverse exists.
         double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 1, 1}}, out[3][3];
         EXPECT_FALSE(pseudo_inverse(singular, out, 3));
         auto ctx = raw_context_create();
         ctx->colour_count = 3;
         ctx->raw_colour_flag = 1;
         // raw_colour_flag and pre_multipliers[0] are set beforehand so the checks below can see
         // that a rejected matrix leaves them untouched.
         ctx->pre_multipliers[0] = 7;
         double zero_row[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}};
         EXPECT_FALSE(camera_matrix_from_xyz(ctx.get(), zero_row));
         // Rows summing to zero through the sRGB matrix.
         double cancel[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, -1, 0}};
         for (int j = 0; j < 3; ++j) cancel[2][j] = 0;
         EXPECT_FALSE(camera_matrix_from_xyz(ctx.get(), cancel));
         EXPECT_EQ(ctx->raw_colour_flag, 1);
         EXPECT_FLOAT_EQ(ctx->pre_multipliers[0], 7);
         // The third row is the sum of the first two, so rank 2.
         double rank2[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
         EXPECT_FALSE(camera_matrix_from_xyz(ctx.get(), rank2));
         EXPECT_EQ(ctx->raw_colour_flag, 1);
       }},
      {"a dead pixel with no neighbour of its colour",
       [] {
         auto ctx = MosaicContext(1, 1, Flat);
         // mkstemp replaces the XXXXXX and creates the file, which is removed once the one-entry
         // list has been read.
         char path[] = "/tmp/pw_raw_bad_XXXXXX";
         int fd = mkstemp(path);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "0 0 0\n", 6), 6);
         close(fd);
         repair_dead_pixels(ctx.get(), path);
         unlink(path);
         // A 1 x 1 image gives the named pixel no neighbours of any colour, so its value must stay
         // 1000.
         EXPECT_EQ(cfa_sample(ctx.get(), 0, 0), 1000);
       }},
      {"wavelet denoising with saturation 0 and images smaller than its filter",
       [] {
         // Heights 1 to 9 with width one more, each denoised with white level 1 and again with 0.
         // The case only has to end cleanly.
         for (int size : {1, 2, 3, 5, 9}) {
           auto ctx = raw_context_create();
           ctx->image_height = uint16_t(size);
           ctx->image_width = uint16_t(size + 1);
           ctx->cfa_pattern = kBayer;
           ctx->colour_count = 3;
           ctx->shrink_factor = 1;
           ctx->white_level = 1;  // the largest shift
           for (float& m : ctx->pre_multipliers) m = 1;
           raw_allocate_pixels(ctx.get(), "test");
           for (uint64_t i = 0; i < ctx->pixel_count; ++i) ctx->pixels[i] = raw_pixel{{65535, 100, 7, 65535}};
           ctx->options.denoise_threshold = 500;
           wavelet_denoise(ctx.get());
           ctx->white_level = 0;
           wavelet_denoise(ctx.get());
         }
       }},
      {"border fill on images narrower than the border",
       [] {
         auto ctx = MosaicContext(9, 3, Flat);
         // A border of 5 is wider than the 3 columns, so every pixel is border. With flat colours
         // each channel must come out at exactly its colour's level.
         fill_border_colours(ctx.get(), 5);
         for (int r = 0; r < 9; ++r)
           for (int c = 0; c < 3; ++c)
             for (int k = 0; k < 3; ++k) EXPECT_EQ(At(ctx.get(), r, c)[k], Flat(r, c, k));
       }},
      {"bilinear with a colour that has no neighbour",
       [] {
         // Colour 1 at one phase only (row 7, column 1), colour 2 nowhere.
         auto ctx = MosaicContext(10, 6, Flat, 0x40000000);
         bilinear_demosaic(ctx.get());
         // Blue appears nowhere in the pattern, so its channel stays 0, while red keeps its level.
         EXPECT_EQ(At(ctx.get(), 3, 3)[2], 0);  // nothing to take blue from
         EXPECT_EQ(At(ctx.get(), 3, 3)[0], Flat(3, 3, 0));
       }},
      {"AHD with a matrix that overflows the colour conversion",
       [] {
         auto ctx = MosaicContext(16, 16, Flat);
         // Huge, NaN and negative huge entries in the conversion matrix. AHD only has to finish.
         ctx->rgb_from_camera[0][0] = 1e30f;
         ctx->rgb_from_camera[1][1] = std::nanf("");
         ctx->rgb_from_camera[2][2] = -1e30f;
         ahd_interpolate(ctx.get());
       }},
      {"PPG and AHD on patterns with a fourth colour",
       [] {
         for (auto fn : {ppg_demosaic, ahd_interpolate}) {
           auto ctx = MosaicContext(12, 12, Flat, 0x1B1B1B1B, 3);  // colour 3 present
           fn(ctx.get());
         }
       }},
      {"VNG on images of five rows or fewer",
       [] {
         for (int h : {1, 2, 4, 5, 6}) {
           // Heights 1 to 6 all sit at or near the smallest VNG handles. Each row's own colour at
           // column 3 must keep its stored value.
           auto ctx = MosaicContext(h, 7, Flat);
           vng_interpolate(ctx.get());
           for (int r = 0; r < h; ++r)
             EXPECT_EQ(At(ctx.get(), r, 3)[cfa_colour_at(ctx.get(), r, 3)], Flat(r, 3, cfa_colour_at(ctx.get(), r, 3)));
           if (h >= 3) {
             EXPECT_NE(At(ctx.get(), 1, 3)[0], 0);  // never a row of zeros written
           }
         }
       }},
      {"highlight blending of a fully clipped neutral pixel",
       [] {
         auto ctx = MosaicContext(1, 1, Flat);
         ctx->pre_multipliers[1] = 0.5f;
         // Equal values in all channels with green's multiplier halved. Blending must leave the
         // neutral pixel neutral, within 1 of 40000.
         ctx->pixels[0] = raw_pixel{{40000, 40000, 40000, 0}};
         blend_clipped_highlights(ctx.get());
         for (int k = 0; k < 3; ++k) EXPECT_NEAR(ctx->pixels[0][k], 40000, 1);
       }},
      {"highlight recovery with a colour that never saturates and absurd modes",
       [] {
         // Modes include large and negative values, combined with a zero and a NaN multiplier.
         // Recovery only has to end.
         for (int mode : {3, 9, 40, 1000, -1000}) {
           auto ctx = MosaicContext(16, 16, [](int, int, int) { return 60000; });
           ctx->pre_multipliers[0] = 0;  // hsat 0
           ctx->pre_multipliers[2] = std::nanf("");
           ctx->options.highlight_mode = mode;
           recover_highlights(ctx.get());
         }
       }},
      {"stages on a pixel buffer that does not cover the image",
       [] {
         auto ctx = MosaicContext(4, 4, Flat);
         // The buffer holds 4 x 4 pixels while the image claims 400 x 300. Every stage below, run
         // in pipeline order, must stay within the buffer.
         ctx->image_height = 400;  // claims more than the buffer holds
         ctx->image_width = 300;
         ctx->zero_is_bad = 1;
         fill_zero_samples(ctx.get());
         scale_colors(ctx.get());
         pre_interpolate(ctx.get());
         bilinear_demosaic(ctx.get());
         vng_interpolate(ctx.get());
         ppg_demosaic(ctx.get());
         ahd_interpolate(ctx.get());
         median_filter_passes(ctx.get());
         blend_clipped_highlights(ctx.get());
         recover_highlights(ctx.get());
         wavelet_denoise(ctx.get());
       }},
      {"an allocation beyond what a decode may use",
       [] {
         auto ctx = raw_context_create();
         // 65535 x 65535 with shrink_factor 0 must throw raw_failure code 1 and leave pixels null.
         ctx->image_height = ctx->image_width = 65535;
         ctx->shrink_factor = 0;
         try {
           raw_allocate_pixels(ctx.get(), "test()");
           FAIL();
         } catch (const raw_failure& f) {
           EXPECT_EQ(f.code, 1);
         }
         EXPECT_FALSE(ctx->pixels);
         // Just past the caps: a pixel buffer of 9460 x 9459 pixels, a few
         // thousand more than the largest 24-bit picture (2^28 / 3, which
         // 9459 x 9459 stays within), and any other buffer of one byte more
         // than the picture limit, in bytes or in wider values.
         ctx->image_height = 9460, ctx->image_width = 9459;
         EXPECT_THROW(raw_allocate_pixels(ctx.get(), "test()"), raw_failure);
         EXPECT_FALSE(ctx->pixels);
         EXPECT_THROW(raw_alloc<uint8_t>(ctx.get(), raw_allocation_limit + 1, "test()"), raw_failure);
         // limit / 2 + 1 values of 2 bytes each come to limit + 2 bytes, just past the cap.
         EXPECT_THROW(raw_alloc<uint16_t>(ctx.get(), raw_allocation_limit / 2 + 1, "test()"), raw_failure);
         // The log message names the caller string passed to the allocation.
         EXPECT_NE(ctx->message_log.find("Out of memory in test()"), std::string::npos);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    row.run();
  }
}
