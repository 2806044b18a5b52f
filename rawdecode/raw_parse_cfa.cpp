// The colour filter pattern of a TIFF directory. The decoder's cells hold a
// pattern that repeats every 8 rows and 2 columns (two bits a cell); a
// pattern stated with its repeat size is placed by that size, and one whose
// colours do not repeat so (a 6 x 6 pattern, a 2 x 3 one) is refused by name
// rather than decoded with colours in the wrong places.
#include <cstdio>
#include <cstring>
#include <string>

#include "rawdecode/raw_parse_tiff_ifd.h"
#include "rawdecode/raw_stream.h"

namespace {

constexpr int cell_rows = 8, cell_cols = 2;

int gcd(int a, int b) { return b ? gcd(b, a % b) : a; }
int lcm(int a, int b) { return a / gcd(a, b) * b; }

void refuse_pattern(raw_decode_context* ctx, const char* what) {
  ctx->cfa_refusal = std::string("CFA pattern ") + what + " is not supported";
}

void refuse_size(raw_decode_context* ctx, int rows, int cols) {
  char size[32];
  snprintf(size, sizeof size, "%dx%d", rows, cols);
  refuse_pattern(ctx, size);
}

}  // namespace

void read_cfa_repeat_dims(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l) {
  l.cfa_dims_type = e.type;
  if (e.count < 2) return;
  l.cfa_rows = int(read_by_type(ctx, e.type) & 0xFFFF);
  l.cfa_cols = int(read_by_type(ctx, e.type) & 0xFFFF);
  // TIFF orders tags by number, so the pattern normally follows; one read
  // before its size is placed again by it.
  if (l.cfa_read) build_cfa_pattern(ctx, l);
}

void read_cfa_pattern_tag(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l) {
  l.cfa_seen = true;
  l.cfa_count = e.count;
  if (e.count == 0) return;  // nothing to repeat: the pattern stays as it was
  // With a repeat size, the whole repeat is read (up to 16 x 16); without
  // one, up to 16 bytes repeat along the cells.
  const bool sized = l.cfa_rows > 0 && l.cfa_cols > 0 && l.cfa_rows <= cfa_repeat_max && l.cfa_cols <= cfa_repeat_max;
  const uint32_t want = sized ? uint32_t(l.cfa_rows * l.cfa_cols) : 16;
  const int plen = int(e.count < want ? e.count : want);
  uint8_t bytes[cfa_pattern_bytes_max] = {};
  raw_read(ctx, bytes, 1, size_t(plen));
  unsigned mask = 0;
  int colours = 0;
  for (int i = 0; i < plen; ++i) {
    // a value's bit, as far as the mask reaches
    unsigned bit = bytes[i] < 32 ? 1u << bytes[i] : 0;
    bool seen = false;
    for (int j = 0; j < i; ++j) seen |= bytes[j] == bytes[i];
    if (!seen) ++colours;
    mask |= bit;
  }
  if (colours > 4) {  // not a pattern the 2-bit cells can hold
    char what[32];
    snprintf(what, sizeof what, "of %d colours", colours);
    refuse_pattern(ctx, what);
    l.cfa_refused = true;
    return;
  }
  memcpy(l.cfa_bytes, bytes, sizeof bytes);
  l.plen = plen;
  l.cfa_read = true;
  ctx->colour_count = colours;
  if (mask == 0x38) {
    const uint8_t pc[4] = {3, 4, 5, 3};
    memcpy(l.cfa_pc, pc, 4);
  }
  if (mask == 0x3A) {
    const uint8_t pc[4] = {5, 3, 4, 1};
    memcpy(l.cfa_pc, pc, 4);
  }
  build_cfa_pattern(ctx, l);
}

// The colour pattern from the pattern bytes and the colour-plane map; a
// pattern of more than 4 colours has no place in the 2-bit cells and is
// left out.
void build_cfa_pattern(raw_decode_context* ctx, const ifd_locals& l) {
  if (l.cfa_refused) return;  // the refusal stands whatever follows
  if (ctx->colour_count < 1 || ctx->colour_count > 4 || l.plen < 1) return;
  uint8_t tab[256] = {};  // a byte outside the plane map is colour 0
  for (int c = 0; c < ctx->colour_count; ++c) tab[l.cfa_pc[c]] = uint8_t(c);
  ctx->colour_letters[ctx->colour_count] = 0;
  const int rows = l.cfa_rows, cols = l.cfa_cols;
  if (rows == 0 && cols == 0) {
    // No repeat size: the bytes repeat along the cells, two to a row.
    for (int i = 16; i-- > 0;) ctx->cfa_pattern = ctx->cfa_pattern << 2 | tab[l.cfa_bytes[i % l.plen]];
    ctx->cfa_refusal.clear();
    return;
  }
  if (rows < 1 || cols < 1 || rows > cfa_repeat_max || cols > cfa_repeat_max || l.plen < rows * cols)
    return refuse_size(ctx, rows, cols);
  auto colour = [&](int r, int c) { return tab[l.cfa_bytes[(r % rows) * cols + c % cols]]; };
  // The cells hold the pattern when every position has the colour of the
  // cell it falls on; both repeat together after lcm rows and columns.
  for (int r = 0; r < lcm(rows, cell_rows); ++r)
    for (int c = 0; c < lcm(cols, cell_cols); ++c)
      if (colour(r, c) != colour(r % cell_rows, c % cell_cols)) return refuse_size(ctx, rows, cols);
  uint32_t pattern = 0;
  for (int r = cell_rows; r-- > 0;)
    for (int c = cell_cols; c-- > 0;) pattern = pattern << 2 | colour(r, c);
  ctx->cfa_pattern = pattern;
  ctx->cfa_refusal.clear();
}

void read_plane_colours(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l) {
  l.plane_count = e.count;
  if (e.count > 4) {  // more colour planes than a pixel holds
    char what[32];
    snprintf(what, sizeof what, "of %u colours", e.count);
    refuse_pattern(ctx, what);
    l.cfa_refused = true;
    return;
  }
  const int n = int(e.count);
  uint8_t pc[4] = {0, 0, 0, 0};
  raw_read(ctx, pc, 1, size_t(n));
  ctx->colour_count = n;
  memcpy(l.cfa_pc, pc, 4);
  build_cfa_pattern(ctx, l);
}

void check_dng_cfa_pattern(const raw_decode_context* ctx, const ifd_locals& l, int photometric, raw_ifd_layout* layout) {
  if (!layout || photometric != 32803 || l.cfa_refused) return;
  auto fault = [&](const std::string& text) { snprintf(layout->cfa_fault, sizeof layout->cfa_fault, "%s", text.c_str()); };
  if (!l.cfa_seen) return fault("CFA pattern missing");
  if (l.cfa_count == 0) return fault("CFA pattern empty");
  if (l.cfa_rows || l.cfa_cols) {
    // TIFF/EP and DNG give the repeat size as two SHORTs; BYTE and LONG
    // hold the same whole numbers and are read as well.
    if (l.cfa_dims_type != 3 && l.cfa_dims_type != 1 && l.cfa_dims_type != 4)
      return fault("CFA repeat size of type " + std::to_string(l.cfa_dims_type) + " is not supported");
    if (uint64_t(l.cfa_rows) * uint64_t(l.cfa_cols) != l.cfa_count)
      return fault("CFA pattern " + std::to_string(l.cfa_rows) + "x" + std::to_string(l.cfa_cols) + " does not hold its " +
                   std::to_string(l.cfa_count) + " values");
  }
  // Every colour of the pattern must be one of the planes: CFAPlaneColor's,
  // or without it the plane map the pattern's own colours gave (red, green
  // and blue for three; the complementary maps for CMY patterns). Any other
  // colour has no plane.
  const int planes = l.plane_count ? int(l.plane_count) : ctx->colour_count;
  for (int i = 0; i < l.plen && i < cfa_pattern_bytes_max; ++i) {
    bool listed = false;
    for (int c = 0; c < planes && c < 4; ++c) listed |= l.cfa_pc[c] == l.cfa_bytes[i];
    if (!listed) return fault("CFA pattern colour " + std::to_string(l.cfa_bytes[i]) + " is not a plane colour");
  }
}
