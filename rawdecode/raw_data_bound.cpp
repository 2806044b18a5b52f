#include "rawdecode/raw_data_bound.h"

#include "rawdecode/raw_bits.h"
#include "rawdecode/raw_loaders.h"

namespace {

// Bits of file every 64 visible positions cost at the least with the
// loader; 0 for a loader whose floor is not counted by positions.
uint64_t least_bits_per_64_positions(const raw_decode_context* ctx) {
  const raw_load_fn loader = ctx->raw_loader;
  const int bits = ctx->bits_per_sample;
  // Whole 16-bit samples (Sinar, Leaf and the SRF cipher keep them whole).
  if (loader == unpacked_load_raw || loader == phase_one_load_raw || loader == leaf_hdr_load_raw ||
      loader == sinar_4shot_load_raw || loader == sony_load_raw || loader == fuji_load_raw)
    return 16 * 64;
  if (loader == imacon_rgb_load_raw) return 48 * 64;
  if (loader == packed_12bit_load_raw) return 12 * 64;
  if (loader == canon_10bit_load_raw || loader == nokia_load_raw || loader == canon_600_load_raw ||
      loader == casio_qv5700_load_raw || loader == rollei_load_raw)
    return 10 * 64;
  if (loader == eight_bit_load_raw || loader == kodak_dc120_load_raw)
    return 8 * 64;
  if (loader == adobe_dng_load_raw_nc || loader == sony_arw2_load_raw)
    return bits >= 1 && bits <= 16 ? uint64_t(bits) * 64 : 0;
  // Panasonic: 14 samples in every 16 bytes. Phase One's compressed rows:
  // no length code is shorter than 5 bits.
  if (loader == panasonic_load_raw) return 9 * 64;
  if (loader == phase_one_load_raw_c) return 5 * 64;
  // The Kodak block coders give every sample a 4-bit length at the least.
  if (loader == kodak_65000_load_raw || loader == kodak_rgb_load_raw || loader == kodak_ycbcr_load_raw)
    return 4 * 64;
  // A 4-bit code at every other position and a 2-bit one at the rest:
  // nearly 3 bits a position, never under 2.
  if (loader == quicktake_100_load_raw) return 2 * 64;
  // Canon's CRW blocks of 64 samples: one DC code and one end-of-block code
  // of a bit each at the least.
  if (loader == canon_compressed_load_raw) return 2;
  // RADC spends three 6-bit gains every four rows, counted below.
  if (loader == kodak_radc_load_raw) return 0;
  // Every other coder spends a Huffman code of a bit or more on each sample
  // (lossless JPEG, Hasselblad, Canon sRAW, Nikon, Pentax, Kodak 262, the
  // older Sony ARW, Olympus E-410, Nikon E900, Kodak YRGB) or, for SMaL's
  // arithmetic code, far more than a bit a pixel on any real picture.
  return 64;
}

}  // namespace

uint64_t raw_least_data_bytes(const raw_decode_context* ctx) {
  if (!ctx->raw_loader) return 0;
  if (ctx->raw_loader == kodak_radc_load_raw) return (uint64_t{ctx->image_height} + 3) / 4 * 18 / 8;
  const uint64_t positions = uint64_t{ctx->image_width} * ctx->image_height;
  return (positions * least_bits_per_64_positions(ctx) + 511) / 512;
}

bool raw_file_cannot_hold_picture(const raw_decode_context* ctx, uint64_t file_bytes) {
  const uint64_t pixels = uint64_t{ctx->image_width} * ctx->image_height;
  return file_bytes < pixels / 16 && file_bytes < raw_least_data_bytes(ctx);
}
