#include "rawdecode/raw_data_bound.h"

#include "rawdecode/raw_loaders.h"

namespace {

// Bits of file each visible position costs at the least with `loader`; 0
// when the coding allows less than a bit (runs, block codes) or the loader
// reads positions outside the visible picture's count (45-degree layouts).
unsigned least_bits_per_position(const raw_decode_context* ctx) {
  const raw_load_fn loader = ctx->raw_loader;
  const int bits = ctx->bits_per_sample;
  if (loader == unpacked_load_raw || loader == phase_one_load_raw) return 16;
  if (loader == imacon_rgb_load_raw) return 48;
  if (loader == packed_12bit_load_raw) return 12;
  if (loader == canon_10bit_load_raw || loader == nokia_load_raw) return 10;
  if (loader == eight_bit_load_raw) return 8;
  if (loader == adobe_dng_load_raw_nc || loader == sony_arw2_load_raw) return bits >= 1 && bits <= 16 ? unsigned(bits) : 0;
  // A 4-bit code at every other position and a 2-bit one at the rest:
  // nearly 3 bits a position, never under 2.
  if (loader == quicktake_100_load_raw) return 2;
  // Every Huffman code is at least one bit long.
  if (loader == dng_lossless_load_raw || loader == ljpeg_load_raw) return 1;
  return 0;
}

}  // namespace

uint64_t raw_least_data_bytes(const raw_decode_context* ctx) {
  if (ctx->fuji_diagonal_width) return 0;
  const uint64_t positions = uint64_t{ctx->image_width} * ctx->image_height;
  return (positions * least_bits_per_position(ctx) + 7) / 8;
}
