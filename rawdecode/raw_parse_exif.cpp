// The EXIF, GPS and Kodak private directories and the Leaf/Mamiya packets
// a TIFF directory points to.
#include <cmath>

#include "rawdecode/raw_parse_util.h"

// Reads the EXIF directory into the context's shooting values. parse_level bounds nesting, and
// parse_first_visit stops a directory from being read twice through a cycle.
void read_exif_ifd(raw_decode_context* ctx, int64_t base) {
  parse_level level(ctx);
  if (!level.ok || !parse_first_visit(ctx, parse_exif_ifd)) return;
  const bool kodak = starts_with(ctx->camera_make, "EASTMAN");
  // entries_inside bounds the entry count by what the data can hold.
  const unsigned entries = entries_inside(ctx, read_u16(ctx));
  for (unsigned n = 0; n < entries; ++n) {
    // Each entry is charged to the parse budget; when it runs out the whole directory stops.
    if (!parse_charge(ctx)) return;
    tiff_entry e;
    read_tiff_entry(ctx, base, &e);
    if (tag_value_cut(ctx, e)) {  // never read bytes the file does not hold
      raw_seek(ctx, e.end, 0);
      continue;
    }
    const int type = int(e.type);
    switch (e.tag) {
      // Each case reads its value at the entry's data, and the seek to e.end after the switch
      // moves on whatever the case read.
      case 33434: set_if_finite(&ctx->shutter_seconds, read_real(ctx, type)); break;
      case 33437: set_if_finite(&ctx->aperture_value, read_real(ctx, type)); break;
      case 34855: ctx->iso_value = float(read_by_type(ctx, e.type)); break;
      case 36867: case 36868: read_exif_datetime(ctx, 0); break;
      case 37377: {
        double exponent = -read_real(ctx, type);
        // The shutter time is 2 to the minus value: a value of 7 gives 1/128 s. Values of -128 or
        // below are ignored.
        if (exponent < 128) set_if_finite(&ctx->shutter_seconds, std::pow(2.0, exponent));
        break;
      }
      // The aperture is 2 to the half value: a value of 4 gives 4.
      case 37378: set_if_finite(&ctx->aperture_value, std::pow(2.0, read_real(ctx, type) / 2)); break;
      case 37386: set_if_finite(&ctx->focal_length_mm, read_real(ctx, type)); break;
      case 37500: read_maker_note(ctx, base, 0); break;
      case 40962:
        // Only for makes starting with "EASTMAN" do these two tags replace the sensor size.
        if (kodak) ctx->sensor_width = uint16_t(read_by_type(ctx, e.type));
        break;
      case 40963:
        if (kodak) ctx->sensor_height = uint16_t(read_by_type(ctx, e.type));
        break;
      case 40965:
        // The interoperability directory holds nothing the decoder uses,
        // but one that lies past the end says the file is not whole.
        if (!outside_data(ctx, int64_t(read_pointer(ctx, e.type)) + base, 2)) break;
        // The flag marks the file as cut even though no value here was read.
        ctx->tag_value_cut = 1;
        break;
      case 41730:
        // The pattern is taken only when the first word is 0x20002.
        if (read_u32(ctx) == 0x20002) {
          ctx->exif_cfa_pattern = 0;
          // Each of the four bytes is copied into all four bytes of the pattern at bit shifts 0,
          // 2, 4 and 6. The first byte lands in the lowest two bits of every byte.
          for (int c = 0; c < 8; c += 2)
            ctx->exif_cfa_pattern |= uint32_t(raw_getc(ctx) & 0xFF) * 0x01010101u << c;
        }
        break;
      default: break;
    }
    raw_seek(ctx, e.end, 0);
  }
}

void read_gps_ifd(raw_decode_context* ctx, int64_t base) {
  parse_level level(ctx);
  if (!level.ok || !parse_first_visit(ctx, parse_gps_ifd)) return;
  const unsigned entries = entries_inside(ctx, read_u16(ctx));
  for (unsigned n = 0; n < entries; ++n) {
    if (!parse_charge(ctx)) return;
    tiff_entry e;
    read_tiff_entry(ctx, base, &e);
    if (tag_value_cut(ctx, e)) {
      raw_seek(ctx, e.end, 0);
      continue;
    }
    switch (e.tag) {
      // Tags 1, 3 and 5 fill words 29, 30 and 31 with one character each.
      case 1: case 3: case 5: ctx->gps_block[29 + e.tag / 2] = uint32_t(raw_getc(ctx) & 0xFF); break;
      case 2: case 4: case 7:
        // Tags 2, 4 and 7 fill six words each, starting at 0, 6 and 12 (tag / 3 * 6).
        for (int c = 0; c < 6; ++c) ctx->gps_block[e.tag / 3 * 6 + c] = read_u32(ctx);
        break;
      case 6:
        // Tag 6 fills words 18 and 19.
        for (int c = 0; c < 2; ++c) ctx->gps_block[18 + c] = read_u32(ctx);
        break;
      case 18: case 29: {
        // at most 11 characters and the zero: three words from word 20 or 23
        char text[12] = {};
        // Tag 18 lands at word 20 and tag 29 at word 23.
        read_line(ctx, text, e.count < 12 ? int(e.count) : 12);
        memcpy(&ctx->gps_block[14 + e.tag / 3], text, sizeof text);
        break;
      }
      default: break;
    }
    raw_seek(ctx, e.end, 0);
  }
}

void read_kodak_ifd(raw_decode_context* ctx, int64_t base) {
  parse_level level(ctx);
  if (!level.ok || !parse_first_visit(ctx, parse_kodak_ifd)) return;
  // wbi picks the white-balance entries by offset from tags 2130 and 2140. The default temperature
  // is 6500 when no tag 2118 gives one.
  int64_t wbi = -2;
  double wbtemp = 6500;
  double mul[3] = {1, 1, 1};
  unsigned entries = read_u16(ctx);
  // A directory of more than 1024 entries is not read at all.
  if (entries > 1024) return;
  entries = entries_inside(ctx, entries);
  for (unsigned n = 0; n < entries; ++n) {
    if (!parse_charge(ctx)) return;
    tiff_entry e;
    read_tiff_entry(ctx, base, &e);
    const int type = int(e.type);
    const int64_t tag = e.tag;
    if (tag == 1020) wbi = int32_t(read_by_type(ctx, e.type));
    // A 72-byte entry gives three multipliers directly as 2048 / value, at byte 40. Zero values
    // leave their channel unchanged.
    if (tag == 1021 && e.count == 72) {
      parse_skip(ctx, 40);
      for (int c = 0; c < 3; ++c) {
        unsigned v = read_u16(ctx);
        if (v) ctx->camera_multipliers[c] = 2048.0f / float(v);
      }
      // After direct multipliers, wbi goes back to -2 so the temperature polynomial below is not
      // applied.
      wbi = -2;
    }
    if (tag == 2118) wbtemp = read_by_type(ctx, e.type);
    // The three scales read here divide the polynomial's result. The entry must come before the
    // one that tag 2140 + wbi selects.
    if (tag == 2130 + wbi)
      for (double& m : mul) m = read_real(ctx, type);
    if (tag == 2140 + wbi && wbi >= 0) {
      for (int c = 0; c < 3; ++c) {
        double num = 0;
        // Each channel is a cubic in temperature / 100, four coefficients read in turn. At 6500
        // the powers are of 65.
        for (int i = 0; i < 4; ++i) num += read_real(ctx, type) * std::pow(wbtemp / 100, i);
        set_if_finite(&ctx->camera_multipliers[c], 2048 / (num * mul[c]));
      }
    }
    if (tag == 2317) read_linearization_curve(ctx, e.count);
    if (tag == 6020) ctx->iso_value = float(read_by_type(ctx, e.type));
    raw_seek(ctx, e.end, 0);
  }
}

// ---- Leaf/Mamiya packets ---------------------------------------------------------

namespace {

// Back names indexed by the number in ShootObj_back_type. Empty entries give the model an empty
// name.
constexpr char leaf_back_names[21][12] = {
    "",         "DCB2",     "Volare",   "Cantare",  "CMost",     "Valeo 6",   "Valeo 11",
    "Valeo 22", "Valeo 11p", "Valeo 17", "",        "Aptus 17",  "Aptus 22",  "Aptus 75",
    "Aptus 65", "Aptus 54S", "Aptus 65S", "Aptus 75S", "AFi 5", "AFi 6",     "AFi 7",
};

// Nine matrix values in row order, either as text numbers or as raw 32-bit float bits. They are
// passed through the ROMM conversion.
void read_leaf_matrix_floats(raw_decode_context* ctx, bool as_text) {
  float m[3][3] = {};
  for (int i = 0; i < 9; ++i) {
    if (as_text) {
      scan_stream_float(ctx, &m[i / 3][i % 3]);
    } else {
      m[i / 3][i % 3] = float_from_bits(read_u32(ctx));
    }
  }
  set_matrix_from_romm(ctx, m);
}

// One level of packets from `offset`; every packet must start after the one
// before it and end inside `end` (its parent, or the file).
void read_leaf_level(raw_decode_context* ctx, int64_t offset, int64_t end, bool* rotation_seen) {
  // parse_level bounds the nesting of packets within packets, since each packet's body is read
  // again as a child level.
  parse_level level(ctx);
  if (!level.ok) return;
  int planes = 0, frot = 0;
  raw_seek(ctx, offset, 0);
  while (read_u32(ctx) == 0x504B5453) {  // "PKTS"
    if (!parse_charge(ctx) || !parse_first_visit(ctx, parse_leaf_packet)) break;
    // The word after the magic is not used.
    read_u32(ctx);
    char name[41] = {};
    raw_read(ctx, name, 1, 40);
    // The body size. The next packet starts right after the body, and a body that runs past the
    // parent's end stops this level.
    const uint32_t skip = read_u32(ctx);
    const int64_t from = raw_tell(ctx);
    const int64_t next = from + skip;
    if (next > end) break;
    if (!strcmp(name, "JPEG_preview_data")) {
      ctx->thumb_data_offset = uint32_t(from);
      ctx->thumb_data_length = skip;
    }
    if (!strcmp(name, "icc_camera_profile")) {
      ctx->icc_profile_offset = uint32_t(from);
      ctx->icc_profile_length = skip;
    }
    if (!strcmp(name, "ShootObj_back_type")) {
      int i = -1;
      // Only indexes 0 to 20 name a back; other numbers leave the model as it was.
      if (scan_stream_int(ctx, &i) && i >= 0 && i <= 20) set_text(ctx->camera_model, leaf_back_names[i]);
    }
    if (!strcmp(name, "icc_camera_to_tone_matrix")) read_leaf_matrix_floats(ctx, false);
    if (!strcmp(name, "CaptProf_color_matrix")) read_leaf_matrix_floats(ctx, true);
    if (!strcmp(name, "CaptProf_number_of_planes")) scan_stream_int(ctx, &planes);
    if (!strcmp(name, "CaptProf_raw_data_rotation")) *rotation_seen |= scan_stream_int(ctx, &ctx->orientation_flags);
    if (!strcmp(name, "CaptProf_mosaic_pattern")) {
      // The last of the four positions whose value is 1 sets frot: position 2 gives 3 and position
      // 3 gives 2.
      for (int c = 0; c < 4; ++c) {
        int v = 0;
        if (scan_stream_int(ctx, &v) && v == 1) frot = c ^ (c >> 1);
      }
    }
    if (!strcmp(name, "ImgProf_rotation_angle")) {
      int i = 0;
      if (scan_stream_int(ctx, &i)) {
        // At this point orientation_flags still holds degrees. The angle is taken relative to the
        // raw data rotation read before it.
        ctx->orientation_flags = int32_t(int64_t{i} - ctx->orientation_flags);
        *rotation_seen = true;
      }
    }
    // Neutrals only apply when no multiplier was set before. Each channel is the first neutral
    // divided by its own, or 0 for a zero neutral.
    if (!strcmp(name, "NeutObj_neutrals") && ctx->camera_multipliers[0] == 0) {
      int neutral[4] = {0, 0, 0, 0};
      for (int& v : neutral) scan_stream_int(ctx, &v);
      for (int c = 0; c < 3; ++c)
        ctx->camera_multipliers[c] = neutral[c + 1] ? float(neutral[0]) / float(neutral[c + 1]) : 0;
    }
    // The body is read as a child level bounded by this packet's end. Afterwards the loop seeks to
    // the next packet whatever the child read.
    read_leaf_level(ctx, from, next, rotation_seen);
    raw_seek(ctx, next, 0);
  }
  // A single plane picks one pattern byte by quarter turns plus frot and repeats it in all four
  // bytes. More planes mean no filter pattern.
  if (planes) {
    static constexpr uint8_t patterns[4] = {0x94, 0x61, 0x16, 0x49};
    ctx->cfa_pattern = planes == 1 ? 0x01010101u * patterns[(ctx->orientation_flags / 90 + frot) & 3] : 0;
  }
}

}  // namespace

void read_leaf_packets(raw_decode_context* ctx, uint32_t offset) {
  // When the stream size is unknown, packets are bounded only by INT32_MAX.
  int64_t end = ctx->stream_size < 0 ? INT32_MAX : ctx->stream_size;
  bool rotation_seen = false;
  // All levels share one flag, so a rotation found at any depth is converted from degrees once, at
  // the end.
  read_leaf_level(ctx, offset, end, &rotation_seen);
  // The packets give the rotation in degrees.
  if (rotation_seen) ctx->orientation_flags = orientation_from_degrees(ctx->orientation_flags);
}
