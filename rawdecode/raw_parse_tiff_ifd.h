// What one directory walk keeps while it reads its entries, and the entry
// handlers the walk calls (raw_parse_tiff_tags.cpp, raw_parse_cfa.cpp).
#pragma once

#include <cstdint>

#include "rawdecode/raw_parse_util.h"

constexpr int cfa_repeat_max = 16;  // rows or columns of a pattern repeat
constexpr int cfa_pattern_bytes_max = cfa_repeat_max * cfa_repeat_max;

// Local state of one read_tiff_ifd call, reset at each call.
struct ifd_locals {
  // The pattern's bytes row after row; its repeat rows and columns when the
  // directory gave them (CFARepeatPatternDim), else 0.
  uint8_t cfa_bytes[cfa_pattern_bytes_max] = {};
  int plen = 16;
  int cfa_rows = 0, cfa_cols = 0;
  bool cfa_read = false;  // a pattern tag was read
  // What the directory stated of its pattern, checked at its end: whether
  // a pattern tag was there and its count, the repeat size's type, the
  // number of plane colours (0: CFAPlaneColor absent), and a refusal that
  // no later tag may lift.
  bool cfa_seen = false;
  uint32_t cfa_count = 0;
  unsigned cfa_dims_type = 3;
  uint32_t plane_count = 0;
  bool cfa_refused = false;
  uint8_t cfa_pc[4] = {0, 1, 2, 3};
  double cc[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double cm[4][3] = {};
  bool use_cm = false;
  double ab[4] = {1, 1, 1, 1};
  double asn[4] = {0, 0, 0, 0};
  double xyz[3] = {1, 1, 1};
  uint32_t sony_offset = 0, sony_length = 0, sony_key = 0;
  uint32_t imacon_length = 0;
};

// Acts on one entry of a TIFF directory; `ifd` is the summary being filled
// (tag 330 of a DSLR-A100 moves it on).
void read_ifd_entry(raw_decode_context* ctx, const tiff_entry& e, int64_t base, int& ifd, ifd_locals& l);
// The colour pattern (raw_parse_cfa.cpp): its repeat size (33421), its
// bytes (33422, 64777), and the pattern built from them and the plane
// colours (50710). A pattern the decoder's cells cannot hold is not built:
// cfa_refusal names it and identification refuses the file.
void read_cfa_repeat_dims(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l);
void read_cfa_pattern_tag(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l);
void read_plane_colours(raw_decode_context* ctx, const tiff_entry& e, ifd_locals& l);
void build_cfa_pattern(raw_decode_context* ctx, const ifd_locals& l);
// At the end of a directory of CFA data (photometric `photometric`): a
// pattern that is missing, empty, sized against its count, or that names a
// colour the plane colours do not list, is noted in the directory's layout
// by name; identification refuses a DNG whose sensor data it describes (the
// DNG version tag may come after the sub-directories that hold the data).
void check_dng_cfa_pattern(const raw_decode_context* ctx, const ifd_locals& l, int photometric, raw_ifd_layout* layout);
// The Sony SR2 sub-directory, deciphered in memory.
void read_sony_block(raw_decode_context* ctx, const ifd_locals& l);
// The DNG colour step after the entries: calibration, matrix, neutral.
void finish_dng_colour(raw_decode_context* ctx, ifd_locals& l);
