// Phase One backs (keyed uncompressed and compressed data, with the sensor
// corrections stored in the file's metadata) and Hasselblad, which share
// the 64-bit bit reader.
#include <cmath>
#include <cstdlib>

#include "rawdecode/raw_bits.h"
#include "rawdecode/raw_loader_util.h"
#include "rawdecode/raw_loaders.h"

namespace {

// Offsets as (row, column) pairs around a sample: four diagonal neighbours at distance 1, then
// four on the axes at distance 2, then four diagonal at distance 2. The defect repair picks slices
// of this table by index, so reordering the entries changes which neighbours are averaged.
const int8_t ph1_directions[12][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {0, -2},
                                      {0, 2},   {2, 0},  {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
// Bit widths for the compressed Phase One loader, indexed by (unary count - 1) * 2 plus one more
// bit, so the ten entries cover counts 1 to 5.
const int ph1_lengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

}  // namespace

// Empties the 64-bit reservoir so the next read starts on a fresh 32-bit word. The compressed
// loader calls it once per row because each row starts at its own offset; the Hasselblad loader
// calls it once and lets the bit stream run across rows.
void ph1_reset_bits(raw_decode_context* ctx) {
  ctx->ph1_bit_buffer = 0;
  ctx->ph1_bit_count = 0;
}

unsigned ph1_read_bits(raw_decode_context* ctx, int n) {
  if (n <= 0) return 0;
  if (n > 32) {  // more than one refill word
    report_data_error(ctx);
    return 0;
  }
  // The count drops first and the buffer refills only when it goes negative. One 32-bit refill is
  // always enough because n is at most 32.
  if ((ctx->ph1_bit_count -= n) < 0) {
    ctx->ph1_bit_buffer = ctx->ph1_bit_buffer << 32 | read_u32(ctx);
    ctx->ph1_bit_count += 32;
  }
  // Takes the n bits just above the bit_count still unread. Example: with 5 bits left and n = 8,
  // the count goes to -3 and then to 29 after the refill. The shifts by 27 and 56 give the 5 old
  // bits followed by the top 3 bits of the new word.
  return unsigned(ctx->ph1_bit_buffer << (64 - n - ctx->ph1_bit_count) >> (64 - n));
}

// Casting to unsigned turns a negative row or column into a huge value, so one comparison rejects
// both sides. Neighbours off the image count as 0 in the sums below.
uint16_t bayer_sample_or_zero(raw_decode_context* ctx, int row, int column) {
  if (unsigned(row) < ctx->image_height && unsigned(column) < ctx->image_width)
    return cfa_sample(ctx, unsigned(row), unsigned(column));
  return 0;
}

// Loads the keyed uncompressed format, then applies the metadata corrections through
// phase_one_correct.
void phase_one_load_raw(raw_decode_context* ctx) {
  if (!loader_cfa_ready(ctx)) return;
  raw_seek(ctx, ctx->phase_one_params.key_offset, 0);
  const unsigned akey = read_u16(ctx), bkey = read_u16(ctx);
  // Bits set in the mask stay in their own word of each pair and the rest are exchanged between
  // the two. With 0x5555 the even-numbered bits stay and the odd ones swap.
  const unsigned mask = ctx->phase_one_params.format == 1 ? 0x5555 : 0x1354;
  const unsigned sensor_width = ctx->sensor_width;
  // Skips the top margin rows; each sensor row is sensor_width 16-bit samples.
  raw_seek(ctx, int64_t(ctx->raw_data_offset) + int64_t(ctx->top_margin) * sensor_width * 2, 0);
  auto pixel = raw_alloc<uint16_t>(ctx, sensor_width, "phase_one_load_raw()");
  for (unsigned row = 0; row < ctx->image_height; ++row) {
    read_u16_array(ctx, pixel.get(), sensor_width);
    for (unsigned col = 0; col + 1 < sensor_width; col += 2) {
      // Both words are first unkeyed with their own key, akey for even columns and bkey for odd
      // ones. An odd last column stays unkeyed.
      unsigned a = pixel[col] ^ akey, b = pixel[col + 1] ^ bkey;
      pixel[col] = uint16_t((a & mask) | (b & ~mask));
      pixel[col + 1] = uint16_t((b & mask) | (a & ~mask));
    }
    // Copies only the visible part of the row, starting at left_margin, and never reads past the
    // sensor row.
    for (unsigned col = 0; col < ctx->image_width && col + ctx->left_margin < sensor_width; ++col)
      cfa_sample(ctx, row, col) = pixel[col + ctx->left_margin];
    if (loader_data_ended(ctx)) break;
  }
  pixel.reset();
  // The row buffer is freed before the corrections, which seek and allocate on their own.
  phase_one_correct(ctx);
}

void phase_one_load_raw_c(raw_decode_context* ctx) {
  if (!loader_cfa_ready(ctx)) return;
  const unsigned sensor_width = ctx->sensor_width, sensor_height = ctx->sensor_height;
  const phase_one_info& ph1 = ctx->phase_one_params;
  auto pixel = raw_alloc<uint16_t>(ctx, sensor_width, "phase_one_load_raw_c()");
  auto offset = raw_alloc<uint32_t>(ctx, sensor_height, "phase_one_load_raw_c()");
  // Two black offsets per sensor row, one for each side of split_column. They are read only when
  // the file gives a black table.
  auto row_black = raw_alloc<uint16_t>(ctx, uint64_t(sensor_height) * 2, "phase_one_load_raw_c()");
  raw_seek(ctx, ctx->strip_offset, 0);
  // One 32-bit offset per sensor row. Each is relative to raw_data_offset and lets every row be
  // decoded from its own start.
  for (unsigned i = 0; i < sensor_height; ++i) offset[i] = read_u32(ctx);
  if (ph1.black_offset) {
    raw_seek(ctx, ph1.black_offset, 0);
    read_u16_array(ctx, row_black.get(), uint64_t(sensor_height) * 2);
  }
  // A square curve used only for format 5 samples below 256. Entry 255 gives 65025 / 3.969 + 0.5,
  // which is about 16383.
  for (int i = 0; i < 256; ++i) ctx->tone_curve[i] = uint16_t(i * i / 3.969 + 0.5);
  int len[2] = {14, 14};  // defined before the first length code is read
  // len carries over between groups of 8 columns: a length code with a count of 0 keeps the
  // previous width.
  for (unsigned row = 0; row < sensor_height; ++row) {
    raw_seek(ctx, int64_t(ctx->raw_data_offset) + offset[row], 0);
    // pred restarts at zero each row, with one predictor for even columns and one for odd columns.
    ph1_reset_bits(ctx);
    int pred[2] = {0, 0};
    for (unsigned col = 0; col < sensor_width; ++col) {
      // Columns past the last whole group of 8 always use width 14. With a width of 100, columns
      // 96 to 99 take that path.
      if (col >= (sensor_width & ~7u)) {
        len[0] = len[1] = 14;
      } else if ((col & 7) == 0) {
        for (int i = 0; i < 2; ++i) {
          // Counts zero bits up to 5. A count of 0 keeps len[i]; otherwise the count minus one and
          // one more bit pick a width. Example: bits 0,0,1 then 1 give j = 2, index 3, width 9.
          int j = 0;
          while (j < 5 && !ph1_read_bits(ctx, 1)) ++j;
          if (j--) len[i] = ph1_lengths[j * 2 + int(ph1_read_bits(ctx, 1))];
        }
      }
      int l = len[col & 1];
      // Width 14 means a literal 16-bit value that replaces the predictor. Other widths add a
      // biased delta: with l = 8, a read of 0 adds -127 and a read of 255 adds +128.
      if (l == 14)
        pred[col & 1] = int(ph1_read_bits(ctx, 16));
      else
        pred[col & 1] += int(ph1_read_bits(ctx, l)) + 1 - (1 << (l - 1));
      // A predictor outside 0..65535 is reported but still stored, truncated to 16 bits.
      if (unsigned(pred[col & 1]) >> 16) report_data_error(ctx);
      pixel[col] = uint16_t(pred[col & 1]);
      if (ph1.format == 5 && pixel[col] < 256) pixel[col] = ctx->tone_curve[pixel[col]];
    }
    // Sensor rows above top_margin or below the image are decoded, because they keep the bit
    // positions, but not stored.
    int64_t irow = int64_t(row) - ctx->top_margin;
    if (irow >= 0 && irow < ctx->image_height) {
      for (unsigned col = 0; col < ctx->image_width && col + ctx->left_margin < sensor_width; ++col) {
        // The sample is scaled by 4, the global black level is taken off, and the row's signed
        // black offset is added. Columns at or past split_column take the second offset of the
        // pair.
        int64_t v = int64_t(pixel[col + ctx->left_margin]) * 4 - ph1.black_level +
                    int16_t(row_black[row * 2 + (int64_t(col) >= ph1.split_column ? 1 : 0)]);
        // Results at or below zero leave the image sample unwritten.
        if (v > 0) cfa_sample(ctx, unsigned(irow), col) = clamp16(v);
      }
    }
    if (loader_data_ended(ctx)) break;
  }
  pixel.reset();
  offset.reset();
  row_black.reset();
  phase_one_correct(ctx);
  // The white level follows the scaling by 4 and is lowered by the black level, never below 0.
  int64_t white = 0xFFFC - int64_t(ph1.black_level);
  ctx->white_level = uint32_t(white < 0 ? 0 : white);
}

// Reads a grid of gain nodes and multiplies samples by gains interpolated between them. head gives
// the grid origin (head[0] columns, head[1] rows), its spans (head[2], head[3]) and its steps
// (head[4], head[5]). nc / 2 values are read per node.
void phase_one_flat_field(raw_decode_context* ctx, int is_float, int nc) {
  uint16_t head[8];
  read_u16_array(ctx, head, 8);
  if (head[4] == 0 || head[5] == 0 || nc < 1 || nc > 4) {  // a step of 0 divides by zero
    report_data_error(ctx);
    return;
  }
  // The number of nodes per grid row. A span of 40 with a step of 8 gives 5 nodes.
  const int wide = head[2] / head[4];
  if (wide == 0) return;
  auto mrow = raw_alloc<float>(ctx, uint64_t(nc) * wide, "phase_one_flat_field()");
  // Any spare span after the last whole step is left out.
  const int ysteps = head[3] / head[5];
  for (int y = 0; y < ysteps; ++y) {
    for (int x = 0; x < wide; ++x)
      for (int c = 0; c < nc; c += 2) {
        // Float nodes are read as reals; integer nodes are 16-bit fixed point where 32768 is 1.0.
        float num = is_float ? float(read_real(ctx, 11)) : read_u16(ctx) / 32768.0f;
        if (!std::isfinite(num)) num = 0;
        // Plane c holds each node's current gain and plane c + 1 its change per image row. The
        // change is the difference to the next grid row divided by the row step.
        if (y == 0)
          mrow[c * wide + x] = num;
        else if (c + 1 < nc)
          mrow[(c + 1) * wide + x] = (num - mrow[c * wide + x]) / head[5];
      }
    if (loader_data_ended(ctx)) break;
    if (y == 0) continue;
    // The band for grid row y ends at rend in image rows. With head[1] = 10, top margin 2, step 8
    // and y = 1, it covers rows 8 to 15.
    const int rend = head[1] - ctx->top_margin + y * head[5];
    for (int row = rend - head[5]; row < ctx->image_height && row < rend; ++row) {
      for (int x = 1; x < wide; ++x) {
        // For each column interval, mult[c] starts at the left node's gain and mult[c + 1] is its
        // change per column, so the gain is interpolated linearly across the interval.
        float mult[4] = {0, 0, 0, 0};
        for (int c = 0; c < nc; c += 2) {
          mult[c] = mrow[c * wide + x - 1];
          if (c + 1 < nc) mult[c + 1] = (mrow[c * wide + x] - mult[c]) / head[4];
        }
        const int cend = head[0] - ctx->left_margin + x * head[4];
        for (int col = cend - head[4]; col < ctx->image_width && col < cend; ++col) {
          // With 4 planes only samples of colour 0 or 2 are scaled, each by its own gain. With 2
          // planes every sample uses gain 0.
          int colour = nc > 2 ? cfa_fc(ctx, unsigned(row), unsigned(col)) : 0;
          if (!(colour & 1) && row >= 0 && col >= 0) {
            uint16_t& s = cfa_sample(ctx, unsigned(row), unsigned(col));
            s = clamp16(double(s) * mult[colour]);
          }
          // Steps the interpolated gain one column to the right.
          for (int c = 0; c + 1 < nc; c += 2) mult[c] += mult[c + 1];
        }
      }
      // After each image row the node gains move down by their per-row change, so rows are
      // interpolated too.
      for (int x = 0; x < wide; ++x)
        for (int c = 0; c + 1 < nc; c += 2) mrow[c * wide + x] += mrow[(c + 1) * wide + x];
    }
  }
}

namespace {

// Rebuilds the samples the file's defect list names.
void phase_one_defects(raw_decode_context* ctx, int64_t length) {
  // Each defect entry is 8 bytes: column, row, type and one unused word. A trailing piece shorter
  // than 8 bytes is ignored.
  while ((length -= 8) >= 0) {
    int col = int(read_u16(ctx)) - ctx->left_margin;
    int row = int(read_u16(ctx)) - ctx->top_margin;
    int type = read_u16(ctx);
    read_u16(ctx);
    if (loader_data_ended(ctx)) break;
    if (unsigned(col) >= ctx->image_width) continue;
    if (type == 131) {  // a bad column
      for (row = 0; row < ctx->image_height; ++row) {
        if (cfa_fc(ctx, unsigned(row), unsigned(col)) == 1) {
          // A green sample in a bad column is rebuilt from its four diagonal neighbours. The
          // neighbour farthest from their mean (largest |4 * val - sum|) is dropped and the other
          // three are averaged.
          int val[4], sum = 0;
          for (int i = 0; i < 4; ++i)
            sum += val[i] = bayer_sample_or_zero(ctx, row + ph1_directions[i][0], col + ph1_directions[i][1]);
          int max = 0;
          for (int i = 1; i < 4; ++i)
            if (std::abs(4 * val[i] - sum) > std::abs(4 * val[max] - sum)) max = i;
          cfa_sample(ctx, unsigned(row), unsigned(col)) = clamp16((sum - val[max]) / 3.0 + 0.5);
        } else {
          // Other colours mix the four diagonal neighbours at distance 2 with the two samples at
          // columns ±2. The weights 4 * 0.0732233 + 2 * 0.3535534 add up to 1.0.
          int sum = 0;
          for (int i = 8; i < 12; ++i)
            sum += bayer_sample_or_zero(ctx, row + ph1_directions[i][0], col + ph1_directions[i][1]);
          double v = 0.5 + sum * 0.0732233 +
                     (bayer_sample_or_zero(ctx, row, col - 2) + bayer_sample_or_zero(ctx, row, col + 2)) * 0.3535534;
          cfa_sample(ctx, unsigned(row), unsigned(col)) = clamp16(v);
        }
      }
    } else if (type == 129) {  // a bad pixel
      if (unsigned(row) >= ctx->image_height) continue;
      // A single bad pixel averages 8 neighbours, rounded. Green uses table entries 0 to 7
      // (diagonals at 1, axes at 2); other colours use 4 to 11 (axes and diagonals at 2).
      int j = cfa_fc(ctx, unsigned(row), unsigned(col)) != 1 ? 4 : 0, sum = 0;
      for (int i = j; i < j + 8; ++i)
        sum += bayer_sample_or_zero(ctx, row + ph1_directions[i][0], col + ph1_directions[i][1]);
      cfa_sample(ctx, unsigned(row), unsigned(col)) = uint16_t((sum + 4) >> 3);
    }
  }
}

// Maps every sample through a 65536-entry table, from first_column to the right edge; a negative
// start means column 0.
void apply_curve_from(raw_decode_context* ctx, const uint16_t* curve, int first_column) {
  for (unsigned row = 0; row < ctx->image_height; ++row)
    for (unsigned col = first_column < 0 ? 0 : unsigned(first_column); col < ctx->image_width; ++col) {
      uint16_t& s = cfa_sample(ctx, row, col);
      s = curve[s];
    }
}

// The sensor's column-wise gain correction (0x412 block), read at `position`.
void phase_one_column_gains(raw_decode_context* ctx, int64_t position) {
  raw_seek(ctx, position, 0);
  uint32_t head[9];
  // Each of the nine header words keeps only its low 15 bits. This bounds the table sizes computed
  // next.
  for (uint32_t& h : head) h = read_u32(ctx) & 0x7FFF;
  // head[3] is the number of column bands and head[1] the number of knots per band. Only the first
  // table set (n0 entries) is used for the gains.
  const uint64_t n0 = uint64_t(head[1]) * head[3], n1 = uint64_t(head[2]) * head[4];
  // Tables larger than the data could hold, or empty ones, are refused.
  if (!head[1] || !head[3] || (ctx->stream_size >= 0 && (n0 + n1) * 6 > uint64_t(ctx->stream_size))) {
    report_data_error(ctx);
    return;
  }
  auto yval0 = raw_alloc<float>(ctx, n0, "phase_one_correct()");
  auto yval1 = raw_alloc<float>(ctx, n1, "phase_one_correct()");
  auto xval0 = raw_alloc<uint16_t>(ctx, n0, "phase_one_correct()");
  auto xval1 = raw_alloc<uint16_t>(ctx, n1, "phase_one_correct()");
  // One 16-bit word sits between the header and the tables.
  read_u16(ctx);
  for (uint64_t j = 0; j < n0; ++j) yval0[j] = float(read_real(ctx, 11));
  for (uint64_t j = 0; j < n1; ++j) yval1[j] = float(read_real(ctx, 11));
  for (uint64_t j = 0; j < n0; ++j) xval0[j] = read_u16(ctx);
  for (uint64_t j = 0; j < n1; ++j) xval1[j] = read_u16(ctx);
  const unsigned h1 = head[1], h3 = head[3];
  for (unsigned row = 0; row < ctx->image_height; ++row)
    for (unsigned col = 0; col < ctx->image_width; ++col) {
      // The column's position in bands. With sensor width 1000 and 10 bands, column 250 gives 2.5:
      // band 2 and band 3 weighted equally.
      float cf = ctx->sensor_width ? float(col) * h3 / ctx->sensor_width : 0;
      unsigned ci = unsigned(cf);
      cf -= float(ci);
      uint16_t& s = cfa_sample(ctx, row, col);
      float num = s * 0.5f;
      float mult[2];
      // The two neighbouring bands are looked up in turn, each in its own slice of h1 knots.
      for (unsigned i = ci; i < ci + 2; ++i) {
        unsigned band = i < h3 ? i : h3 - 1;  // the last column band has no right neighbour
        unsigned j = 0;
        uint64_t k = uint64_t(h1) * band;
        // Finds the first knot whose x is above half the sample. If none is, k is left on the
        // band's last knot.
        for (; j < h1; ++j)
          if (num < xval0[k = uint64_t(h1) * band + j]) break;
        // Past either end frac is 0, so the knot's y is used as it is. Inside, y is interpolated
        // between knots k - 1 and k.
        float frac = (j == 0 || j == h1) ? 0 : (xval0[k] - num) / float(xval0[k] - xval0[k - 1]);
        // With frac 0 the value below is not needed (and for k = 0 not there).
        mult[i - ci] = (frac != 0 ? yval0[k - 1] * frac : 0) + yval0[k] * (1 - frac);
      }
      // The band gain is scaled by the absolute sensor row and added to half the sample, and the
      // result is doubled back.
      double v = ((mult[0] * (1 - cf) + mult[1] * cf) * (row + ctx->top_margin) + num) * 2;
      s = clamp16(v);
    }
}

}  // namespace

// Walks the tag directory in the file's metadata and applies each correction in the order its
// entry appears. The column gains are applied last and only once.
void phase_one_correct(raw_decode_context* ctx) {
  // Half-size output and files without metadata skip every correction.
  if (ctx->options.half_size_output || !ctx->meta_data_length) return;
  if (!raw_pixels_cover_image(ctx)) return;
  raw_verbose(ctx, "Phase One correction...\n");
  const int64_t meta = ctx->meta_data_offset;
  raw_seek(ctx, meta, 0);
  // The metadata's own byte order replaces the current one and stays in effect after the
  // corrections.
  ctx->byte_order = read_u16(ctx);
  raw_seek(ctx, 6, 1);
  // The directory offset, like every entry's data offset, is relative to the start of the
  // metadata.
  raw_seek(ctx, meta + read_u32(ctx), 0);
  uint32_t entries = read_u32(ctx);
  raw_seek(ctx, 4, 1);
  int64_t gains_position = 0;
  unsigned mindiff = 0xFFFFFFFFu;
  // Each entry takes 12 bytes: no more entries than the data can hold (the
  // seeks below would otherwise hide the end of the data from the loop).
  if (ctx->stream_size >= 0 && entries > uint64_t(ctx->stream_size) / 12) entries = uint32_t(ctx->stream_size / 12);
  while (entries--) {
    uint32_t tag = read_u32(ctx), length = read_u32(ctx), data = read_u32(ctx);
    if (loader_data_ended(ctx)) break;
    // Each handler seeks freely, so the position of the next 12-byte entry is saved and restored
    // after it.
    int64_t save = raw_tell(ctx);
    raw_seek(ctx, meta + data, 0);
    switch (tag) {
      case 0x400: phase_one_defects(ctx, length); break;
      case 0x401: phase_one_flat_field(ctx, 1, 2); break;
      case 0x410:
      case 0x416: phase_one_flat_field(ctx, 0, 2); break;
      case 0x40B: phase_one_flat_field(ctx, 0, 4); break;
      case 0x412: {
        raw_seek(ctx, 36, 1);
        // Among several gain blocks, the one whose word at byte 36 is closest to tag_21a wins. A
        // later block wins only with a strictly smaller difference.
        unsigned diff = unsigned(std::abs(int(read_u16(ctx)) - ctx->phase_one_params.tag_21a));
        if (diff < mindiff) {
          mindiff = diff;
          // 38 bytes back from here is the block's start, which phase_one_column_gains reads its
          // header from.
          gains_position = raw_tell(ctx) - 38;
        }
        break;
      }
      case 0x419: {
        raw_seek(ctx, 4, 1);
        double poly[8];
        for (double& p : poly) p = read_real(ctx, 11);
        // The linear term is moved by the difference between tag_210 and poly[7], scaled by
        // poly[6], plus 1. The curve below is then poly[5] * i² + poly[3] * i + poly[1].
        poly[3] += (ctx->phase_one_params.tag_210 - poly[7]) * poly[6] + 1;
        auto curve = raw_alloc<uint16_t>(ctx, 0x10000, "phase_one_correct()");
        // This curve is applied only from split_column onward.
        for (int i = 0; i < 0x10000; ++i) curve[i] = clamp16((poly[5] * i + poly[3]) * i + poly[1]);
        apply_curve_from(ctx, curve.get(), ctx->phase_one_params.split_column);
        break;
      }
      case 0x41A: {
        double poly[4];
        for (double& p : poly) p = read_real(ctx, 11);
        auto curve = raw_alloc<uint16_t>(ctx, 0x10000, "phase_one_correct()");
        // A cubic correction added to the identity and applied to all columns.
        for (int i = 0; i < 0x10000; ++i) curve[i] = clamp16(i + ((poly[3] * i + poly[2]) * i + poly[1]) * i + poly[0]);
        apply_curve_from(ctx, curve.get(), 0);
        break;
      }
      default: break;
    }
    // Goes back to the next directory entry.
    raw_seek(ctx, save, 0);
  }
  // A gain block at position 0 counts as none.
  if (gains_position > 0) phase_one_column_gains(ctx, gains_position);
}

// Decodes Hasselblad data. The Huffman tree comes from a lossless JPEG header, and the bits are
// read as little-endian 32-bit words through the Phase One bit reader.
void hasselblad_load_raw(raw_decode_context* ctx) {
  ljpeg_header jh;
  if (!quarn_ljpeg_start(ctx, &jh, 0)) {  // no lossless JPEG where the data should start
    report_data_error(ctx);
    return;
  }
  jh.row.reset();
  if (!loader_cfa_ready(ctx)) return;
  // The byte order must be little-endian before the first refill, because it decides how read_u32
  // assembles each 32-bit word.
  ctx->byte_order = 0x4949;
  // The bit stream is reset once and then continues across all rows.
  ph1_reset_bits(ctx);
  const huff_node* tree = jh.huff[0];
  const int top = ctx->top_margin, left = ctx->left_margin;
  // Margin rows and columns are decoded to keep the bit positions, but only samples inside the
  // image are stored.
  for (int row = -top; row < ctx->image_height; ++row) {
    // Both predictors, even and odd columns, restart at 0x8000 each row.
    int64_t pred[2] = {0x8000, 0x8000};
    for (int col = -left; col < int(ctx->sensor_width) - left; col += 2) {
      int len[2];
      // Both lengths of a column pair are decoded before either difference. The tree walk follows
      // one bit per node until a node with no branches.
      for (int& l : len) {
        const huff_node* node = tree;
        while (node->branch[0]) node = node->branch[ph1_read_bits(ctx, 1)];
        l = node->leaf;
      }
      for (int i = 0; i < 2; ++i) {
        int diff = 0;
        if (len[i] > 16) {
          report_data_error(ctx);
        } else if (len[i] > 0) {
          diff = int(ph1_read_bits(ctx, len[i]));
          // A clear top bit marks a negative difference. With len 3, bits 010 give 2 - 7 = -5.
          if ((diff & (1 << (len[i] - 1))) == 0) diff -= (1 << len[i]) - 1;
          // At len 16 the value 65535 stands for -32768.
          if (diff == 65535) diff = -32768;
        }
        // The sum is stored truncated to 16 bits.
        pred[i] += diff;
        if (row >= 0 && col + i >= 0 && col + i < ctx->image_width)
          cfa_sample(ctx, unsigned(row), unsigned(col + i)) = uint16_t(pred[i]);
      }
    }
    if (loader_data_ended(ctx)) break;
  }
  // The white level is fixed at the full 16-bit range.
  ctx->white_level = 0xFFFF;
}
