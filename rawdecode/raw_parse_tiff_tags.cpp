// The tags of a TIFF directory: what each one sets in the context, the
// Sony SR2 block and the DNG colour step.
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "rawdecode/raw_bits.h"
#include "rawdecode/raw_failure.h"
#include "rawdecode/raw_loaders.h"
#include "rawdecode/raw_parse_tiff_ifd.h"
#include "rawdecode/raw_pipeline.h"

namespace {

// The D65 white point in XYZ. Tag 50729 divides the as-shot white by it, so `l.xyz` ends up
// holding that white relative to D65.
constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

// Keeps the colour count between 0 and 4, because every per-colour array here (`cc`, `cm`, `ab`,
// `asn`, `camera_multipliers`) has four rows at most. For example, a count of 6 gives 4 and a
// count of -3 gives 0.
int colours_of(const raw_decode_context* ctx) {
  return ctx->colour_count < 0 ? 0 : ctx->colour_count > 4 ? 4 : ctx->colour_count;
}


// 50454/50455: a text block whose lines "Neutral r g b" give the multipliers.
void read_neutral_block(raw_decode_context* ctx, uint32_t count) {
  // The count is capped, and `parse_charge` is asked for 1 + n/1024 units before anything is
  // allocated. If the cap gives zero or the charge is refused, the multipliers are left as they
  // were.
  uint64_t n = parse_cap_count(ctx, count, 1);
  if (!n || !parse_charge(ctx, 1 + n / 1024)) return;
  // The buffer is one byte longer than the text. `n` is then reset to the bytes actually read, so
  // the terminator at `block[n]` always falls inside the buffer, even after a short read.
  std::unique_ptr<char[]> block(new (std::nothrow) char[n + 1]);
  if (!block) return;
  n = raw_read(ctx, block.get(), 1, n);
  block[n] = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Only the first byte of the block and each byte that follows a newline can start a "Neutral "
    // line.
    if (i > 0 && block[i - 1] != '\n') continue;
    // The `n - i < 8` test keeps `memcmp` within the bytes that were read.
    if (n - i < 8 || memcmp(block.get() + i, "Neutral ", 8) != 0) continue;
    const char* p = block.get() + i + 8;
    double v[3];
    // Numbers are parsed in order and parsing stops at the first failure. So "Neutral 2.1 1 x"
    // sets only multipliers 0 and 1. A later Neutral line overwrites what an earlier one set.
    int got = 0;
    while (got < 3 && parse_float(p, &v[got])) ++got;
    for (int c = 0; c < got; ++c) set_if_finite(&ctx->camera_multipliers[c], v[c]);
  }
}

// The Imacon (Ixpress) header of tag 46279.
void read_imacon_header(raw_decode_context* ctx, const ifd_locals& l) {
  // The fields are read at fixed distances. After 78 bytes come six 32-bit words: sensor width,
  // sensor height, left margin, right trim, top margin and bottom trim. Each margin and trim keeps
  // only its low three bits. For example, width 4096 with left 3 and right 5 gives an image width
  // of 4088.
  parse_skip(ctx, 78);
  ctx->sensor_width = uint16_t(read_u32(ctx));
  ctx->sensor_height = uint16_t(read_u32(ctx));
  ctx->left_margin = uint16_t(read_u32(ctx) & 7);
  ctx->image_width = uint16_t(ctx->sensor_width - ctx->left_margin - (read_u32(ctx) & 7));
  ctx->top_margin = uint16_t(read_u32(ctx) & 7);
  ctx->image_height = uint16_t(ctx->sensor_height - ctx->top_margin - (read_u32(ctx) & 7));
  if (ctx->sensor_width == 7262) {
    ctx->image_height = 5444;
    ctx->image_width = 7244;
    ctx->left_margin = 7;
  }
  parse_skip(ctx, 52);
  // Three multipliers are read as 32-bit floats (type 11). `set_if_finite` takes each one.
  for (int c = 0; c < 3; ++c) set_if_finite(&ctx->camera_multipliers[c], read_real(ctx, 11));
  parse_skip(ctx, 114);
  // The word shifted right by seven counts quarter turns. For example, 0x0100 gives 2 × 90 = 180
  // degrees.
  int degrees = (read_u16(ctx) >> 7) * 90;
  // When the data length is exactly six bytes per image pixel, the pattern is cleared and the RGB
  // loader stays in use. A 90 or 270 degree turn is applied by swapping width and height, so no
  // rotation is left in the orientation.
  if (uint64_t{ctx->image_width} * ctx->image_height * 6 == l.imacon_length) {
    if (degrees % 180 == 90) std::swap(ctx->image_width, ctx->image_height);
    ctx->cfa_pattern = 0;
    degrees = 0;
  }
  ctx->orientation_flags = orientation_from_degrees(degrees);
  // The megapixel figure truncates. For example, 5444 × 7244 = 39,436,336 pixels names "Ixpress
  // 39-Mp".
  snprintf(ctx->camera_model, sizeof ctx->camera_model, "Ixpress %d-Mp",
           int(uint64_t{ctx->image_height} * ctx->image_width / 1000000));
  choose_loader(ctx, raw_loader_name::imacon_rgb_load_raw);
  // A pattern that survived the length test replaces the RGB loader with the unpacked one. An odd
  // left margin also swaps in another fixed pattern.
  if (ctx->cfa_pattern) {
    if (ctx->left_margin & 1) ctx->cfa_pattern = 0x61616161;
    choose_loader(ctx, raw_loader_name::unpacked_load_raw);
  }
  ctx->white_level = 0xFFFF;
}

// Tag 34307: a text "MATRIX" followed by three rows of four numbers.
void read_leaf_matrix(raw_decode_context* ctx) {
  // Seven bytes are read into a zeroed eight-byte buffer, so `strncmp` always sees a terminated
  // string, even when the read falls short.
  char head[8] = {};
  raw_read(ctx, head, 1, 7);
  if (strncmp(head, "MATRIX", 6) != 0) return;
  ctx->colour_count = 4;
  ctx->raw_colour_flag = 0;
  for (int i = 0; i < 3; ++i) {
    float row[4] = {0, 0, 0, 0};
    // `c ^ 1` stores each row's values swapped in pairs: file order 0, 1, 2, 3 lands in slots 1,
    // 0, 3, 2.
    for (int c = 0; c < 4; ++c) scan_stream_float(ctx, &row[c ^ 1]);
    double sum = double(row[0]) + row[1] + row[2] + row[3];
    for (int c = 0; c < 4; ++c) {
      double v = row[c];
      // With camera white balance on, each row is scaled to sum to 1. A zero sum gives a
      // non-finite value, which is not stored.
      if (ctx->options.camera_white_balance) v /= sum;
      if (finite_value(v)) ctx->rgb_from_camera[i][c] = float(v);
    }
  }
}

// The lossless-JPEG header at a directory's data offset gives its geometry
// when the directory did not say its bits. Offsets may be SHORT or LONG.
void read_data_offset(raw_decode_context* ctx, const tiff_entry& e, raw_ifd_summary* s, int64_t base) {
  // The offset is taken relative to `base`. If tag 258 came earlier and set the bits, the
  // lossless-JPEG header is not probed at all.
  s->data_offset = int32_t(read_short_or_long(ctx, e.type) + base);
  if (s->bits_per_sample) return;
  raw_seek(ctx, uint32_t(s->data_offset), 0);
  ljpeg_header jh;
  if (quarn_ljpeg_start(ctx, &jh, 1)) {
    s->compression = 6;
    // A two-component header stands for twice its width. For example, wide 1000 with 2 components
    // gives a width of 2000.
    s->width = jh.clrs == 2 ? jh.wide << 1 : jh.wide;
    s->height = jh.high;
    s->bits_per_sample = ljpeg_sample_bits(jh);
    s->samples = jh.clrs;
  }
}

// Where a list of strip or tile values lies, for the loader to read whole.
void remember_values(raw_decode_context* ctx, const tiff_entry& e, int64_t base, raw_value_list* list) {
  // The values are not read here. The current stream position is recorded instead, and every type
  // other than SHORT (3) is recorded as LONG (4).
  list->position = raw_tell(ctx);
  list->count = e.count;
  list->type = e.type == 3 ? 3 : 4;
  list->base = base;
  list->given = true;
}

void read_sub_directories(raw_decode_context* ctx, const tiff_entry& e, int64_t base, int& ifd,
                          raw_ifd_summary* s) {
  // For this model at width 3872, the first pointer becomes the raw data offset and no
  // sub-directory is parsed. Advancing `ifd` makes later entries fill the next summary.
  if (strcmp(ctx->camera_model, "DSLR-A100") == 0 && s->width == 3872) {
    choose_loader(ctx, raw_loader_name::sony_arw_load_raw);
    ctx->raw_data_offset = uint32_t(read_pointer(ctx, e.type) + base);
    ++ifd;
    return;
  }
  // For each pointer, the position is saved, the walk jumps and parses, then returns to the next
  // pointer at `here` plus the pointer's width. A nonzero result from `read_tiff_ifd` stops the
  // remaining pointers.
  for (uint32_t i = 0; i < e.count; ++i) {
    int64_t here = raw_tell(ctx);
    raw_seek(ctx, int64_t(read_pointer(ctx, e.type)) + base, 0);
    if (read_tiff_ifd(ctx, base)) break;
    raw_seek(ctx, here + pointer_width(e.type), 0);
  }
}

// Tag 50459: a TIFF header of its own (byte order, offset) for one directory.
void read_hasselblad_ifd(raw_decode_context* ctx) {
  // The byte order and `ifd_count` are saved and put back afterwards. This stops the embedded
  // header's byte order, and any directories it counts, from outliving this call. `p` is both
  // where the header starts and the base for its offsets.
  const uint16_t order = ctx->byte_order;
  const int64_t p = raw_tell(ctx);
  const int32_t count = ctx->ifd_count;
  ctx->byte_order = read_u16(ctx);
  parse_skip(ctx, 2);
  raw_seek(ctx, p + read_u32(ctx), 0);
  read_tiff_ifd(ctx, p);
  ctx->ifd_count = count;
  ctx->white_level = 0xFFFF;
  ctx->byte_order = order;
}

void read_tone_curve_points(raw_decode_context* ctx, unsigned type) {
  // The curve has six knots: 0, four read values (each shifted right by two and kept to 12 bits),
  // and 4095. Across segment i the curve rises by `1 << i` per step, so the slope doubles at each
  // knot. A knot not above the one before leaves its segment empty.
  unsigned p[6] = {0, 0, 0, 0, 0, 4095};
  for (int i = 1; i < 5; ++i) p[i] = read_by_type(ctx, type) >> 2 & 0xFFF;
  for (int i = 0; i < 5; ++i)
    for (unsigned j = p[i] + 1; j <= p[i + 1]; ++j)
      ctx->tone_curve[j] = uint16_t(ctx->tone_curve[j - 1] + (1 << i));
}

// A software name starting with one of these prefixes, or equal to the one full name, sets the raw
// image count to 0.
bool is_editor_software(const char* software) {
  return starts_with(software, "Adobe") || starts_with(software, "quarn") ||
         starts_with(software, "UFRaw") || starts_with(software, "Bibble") ||
         starts_with(software, "Nikon Scan") || strcmp(software, "Digital Photo Professional") == 0;
}

}  // namespace

// The SR2 sub-directory: read, deciphered in memory and parsed there, its
// offsets counting from the block's place in the file.
void read_sony_block(raw_decode_context* ctx, const ifd_locals& l) {
  raw_seek(ctx, l.sony_offset, 0);
  // Fewer than two bytes, or a refused charge, leaves the block unparsed.
  uint64_t n = parse_cap_count(ctx, l.sony_length, 1);
  if (n < 2 || !parse_charge(ctx, 1 + n / 1024)) return;
  // Held as words so that the loaders' Sony keystream deciphers it in place.
  std::unique_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[(n + 3) / 4]);
  // The word count rounds up, so 10 bytes take 3 words. Only n/4 whole words are deciphered, so 1
  // to 3 trailing bytes stay as read.
  if (!block) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
  n = raw_read(ctx, bytes, 1, n);
  sony_keystream_apply(ctx, block.get(), n / 4, 1, l.sony_key);
  raw_memory_stream memory;
  memory.data = bytes;
  memory.size = n;
  parse_stream_swap swap(ctx, &raw_memory_ops, &memory);
  // The base is minus the block's file offset. A pointer stored as a file position therefore lands
  // inside the memory block. For example, with the block at 0x1000, a pointer of 0x1010 reads from
  // byte 0x10.
  read_tiff_ifd(ctx, -int64_t(l.sony_offset));
}

void finish_dng_colour(raw_decode_context* ctx, ifd_locals& l) {
  // The steps run in order. Analog balance first scales each calibration row. Then the colour
  // matrix is combined. Then the as-shot neutral sets the multipliers. Last, when there is no
  // colour matrix, the pre-multipliers are divided by the calibration diagonal.
  const int colours = colours_of(ctx);
  for (int i = 0; i < colours; ++i)
    for (int c = 0; c < colours; ++c) l.cc[i][c] *= l.ab[i];
  if (l.use_cm) {
    double cam_xyz[4][3] = {};
    bool finite = true;
    // `cam_xyz[c][i]` is the sum over j of `cc[c][j] × cm[j][i] × xyz[i]`, so each XYZ column is
    // scaled by the as-shot white. The default `xyz` of 1, 1, 1 leaves the product unchanged.
    for (int c = 0; c < colours; ++c)
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < colours; ++j) cam_xyz[c][i] += l.cc[c][j] * l.cm[j][i] * l.xyz[i];
        finite &= finite_value(cam_xyz[c][i]);
      }
    // Only a finite result, with at least one colour, reaches the context. Otherwise the context's
    // matrix is left unchanged.
    if (finite && colours) camera_matrix_from_xyz(ctx, cam_xyz);
  }
  // A first neutral value of 0 is the default and means none was given. Each multiplier is the
  // reciprocal of its neutral, so 0.5 gives 2. A zero in any channel makes the result non-finite,
  // and then all the old multipliers are kept.
  if (l.asn[0] != 0) {
    float mul[4] = {ctx->camera_multipliers[0], ctx->camera_multipliers[1], ctx->camera_multipliers[2], 0};
    bool finite = true;
    for (int c = 0; c < colours; ++c) {
      mul[c] = float(1 / l.asn[c]);
      finite &= finite_value(mul[c]);
    }
    if (finite) memcpy(ctx->camera_multipliers, mul, sizeof mul);
  }
  if (!l.use_cm) {
    for (int c = 0; c < colours; ++c) {
      // For example, a diagonal of 1.25 turns a pre-multiplier of 1 into 0.8. A zero diagonal
      // gives infinity, which is skipped.
      float v = float(ctx->pre_multipliers[c] / l.cc[c][c]);
      if (finite_value(v)) ctx->pre_multipliers[c] = v;
    }
  }
}

void read_ifd_entry(raw_decode_context* ctx, const tiff_entry& e, int64_t base, int& ifd,
                    ifd_locals& l) {
  raw_ifd_summary scratch = {};
  // Directories past the tenth are parsed into local scratch copies. Their tags are still read,
  // but what they set about the directory is discarded.
  raw_ifd_summary* s = ifd < 10 ? &ctx->ifd_summaries[ifd] : &scratch;
  raw_ifd_layout layout_scratch = {};
  raw_ifd_layout* layout = ifd < 10 ? &ctx->ifd_layouts[ifd] : &layout_scratch;
  const int colours = colours_of(ctx);
  switch (e.tag) {
    case 2: case 256: s->width = int32_t(read_by_type(ctx, e.type)); break;
    case 3: case 257: s->height = int32_t(read_by_type(ctx, e.type)); break;
    case 17: case 18:
      // Tags 17 and 18 fill multipliers 0 and 2, each read as a SHORT divided by 256.
      if (e.type == 3 && e.count == 1) ctx->camera_multipliers[(e.tag - 17) * 2] = read_u16(ctx) / 256.0f;
      break;
    case 23:
      if (e.type == 3) ctx->iso_value = read_u16(ctx);
      break;
    case 36: case 37: case 38: ctx->camera_multipliers[e.tag - 36] = float(read_by_type(ctx, e.type)); break;
    case 39:
      // This tag is used only when multiplier 0 is still unset and the entry holds at least 50
      // values. Three SHORTs are read after 12 bytes are skipped.
      if (e.count >= 50 && ctx->camera_multipliers[0] == 0) {
        parse_skip(ctx, 12);
        for (int c = 0; c < 3; ++c) ctx->camera_multipliers[c] = read_u16(ctx);
      }
      break;
    case 46:
      // UNDEFINED data that begins with the JPEG start-of-image bytes is a thumbnail. The offset
      // backs up 2 so the thumbnail includes those two bytes.
      if (e.type == 7 && raw_getc(ctx) == 0xFF && raw_getc(ctx) == 0xD8) {
        ctx->thumb_data_offset = uint32_t(raw_tell(ctx) - 2);
        ctx->thumb_data_length = e.count;
      }
      break;
    case 11: case 305: {
      char software[64];
      read_line(ctx, software, 64);
      if (is_editor_software(software)) ctx->raw_image_count = 0;
      break;
    }
    case 258:
      // The sample count is the low three bits of the entry's count, so a count of 3 gives 3
      // samples.
      s->samples = int32_t(e.count & 7);
      s->bits_per_sample = int32_t(read_by_type(ctx, e.type));
      break;
    case 259: s->compression = int32_t(read_by_type(ctx, e.type)); break;
    case 262: s->photometric = int32_t(read_by_type(ctx, e.type)); break;
    case 270: read_text(ctx, ctx->image_description); break;
    case 271: read_line(ctx, ctx->camera_make, 64); break;
    case 272: read_line(ctx, ctx->camera_model, 64); break;
    case 280:
      if (e.type != 4) break;
      ctx->loader_flags = 0x2008;
      choose_loader(ctx, raw_loader_name::panasonic_load_raw);
      read_data_offset(ctx, e, s, base);
      break;
    case 273:
      remember_values(ctx, e, base, &layout->offsets);
      layout->tiled = false;
      read_data_offset(ctx, e, s, base);
      layout->data_offset = s->data_offset;
      break;
    case 513: read_data_offset(ctx, e, s, base); break;
    case 274: {
      // Only 1-8 are orientations; any other value leaves the picture as stored.
      const uint32_t v = read_by_type(ctx, e.type);
      // `v & 7` sends 8 to the string's first character. Values 1 to 7 index their own position.
      s->orientation = v >= 1 && v <= 8 ? "50132467"[v & 7] - '0' : 0;
      break;
    }
    case 277: s->samples = int32_t(read_by_type(ctx, e.type) & 7); break;
    case 278: layout->rows_per_strip = read_by_type(ctx, e.type); break;
    case 279: case 325:
      // Byte counts are lengths, so they are recorded with base 0, unlike the offsets at tag 273.
      remember_values(ctx, e, 0, &layout->byte_counts);
      if (e.tag == 279) s->byte_count = int32_t(read_short_or_long(ctx, e.type));
      break;
    case 514: s->byte_count = int32_t(read_short_or_long(ctx, e.type)); break;
    case 291: case 50712: read_linearization_curve(ctx, e.count); break;
    case 306: read_exif_datetime(ctx, 0); break;
    case 315: read_text(ctx, ctx->artist_name); break;
    case 322: ctx->tile_width = layout->tile_width = read_by_type(ctx, e.type); break;
    case 323: ctx->tile_height = layout->tile_height = read_by_type(ctx, e.type); break;
    case 324:
      remember_values(ctx, e, 0, &layout->offsets);
      layout->tiled = true;
      // With several tiles, the data offset is where the list of offsets lies. With one tile, it
      // is the value itself. Exactly four tiles select the four-shot loader and five raw images.
      s->data_offset = e.count > 1 ? int32_t(raw_tell(ctx)) : int32_t(read_short_or_long(ctx, e.type));
      layout->data_offset = s->data_offset;
      if (e.count == 4) {
        ctx->raw_image_count = 5;
        choose_loader(ctx, raw_loader_name::sinar_4shot_load_raw);
      }
      break;
    case 330: read_sub_directories(ctx, e, base, ifd, s); break;
    case 400:
      set_text(ctx->camera_make, "Sarnoff");
      ctx->white_level = 0xFFF;
      break;
    case 28688: read_tone_curve_points(ctx, e.type); break;
    // The SR2 block's place and length are read as the directory pointers
    // below are; its key is a 32-bit word whatever type the entry gives.
    case 29184: l.sony_offset = uint32_t(read_pointer(ctx, e.type)); break;
    // A length of 0 makes `read_sony_block` return without reading.
    case 29185: l.sony_length = uint32_t(read_pointer(ctx, e.type)); break;
    case 29217: l.sony_key = read_u32(ctx); break;
    case 29264:
      read_minolta_blocks(ctx, raw_tell(ctx));
      ctx->sensor_width = 0;
      break;
    case 29443:
      // `c ^ (c < 2)` swaps the first two slots: 0 goes to 1, 1 to 0, 2 to 2 and 3 to 3.
      for (int c = 0; c < 4; ++c) ctx->camera_multipliers[c ^ (c < 2)] = float(read_by_type(ctx, e.type));
      break;
    case 29459:
      // `c ^ (c >> 1)` swaps the last two slots: 2 goes to 3 and 3 to 2.
      for (int c = 0; c < 4; ++c) ctx->camera_multipliers[c ^ (c >> 1)] = float(read_by_type(ctx, e.type));
      break;
    case 33405: read_line(ctx, ctx->camera_model_extra, 64); break;
    case 33421: read_cfa_repeat_dims(ctx, e, l); break;
    case 33422: case 64777: read_cfa_pattern_tag(ctx, e, l); break;
    case 33424:
      // The sub-directory is parsed only when `seek_directory` accepts the pointer plus `base`.
      if (seek_directory(ctx, int64_t(read_pointer(ctx, e.type)) + base)) read_kodak_ifd(ctx, base);
      break;
    case 33434: set_if_finite(&ctx->shutter_seconds, read_real(ctx, int(e.type))); break;
    case 33437: set_if_finite(&ctx->aperture_value, read_real(ctx, int(e.type))); break;
    case 34303: set_text(ctx->camera_make, "Leaf"); break;
    case 34306:
      for (int c = 0; c < 4; ++c) {
        const uint32_t v = read_by_type(ctx, e.type);
        // Zero values are skipped. Otherwise the multiplier is 4096 divided by the value, so 2048
        // gives 2.0. The multipliers are stored in pair-swapped slots.
        if (v) ctx->camera_multipliers[c ^ 1] = 4096.0f / float(v);
      }
      break;
    case 34307: read_leaf_matrix(ctx); break;
    case 34310:
      read_leaf_packets(ctx, uint32_t(raw_tell(ctx)));
      set_text(ctx->camera_make, "Leaf");
      break;
    case 34665:
      if (seek_directory(ctx, int64_t(read_pointer(ctx, e.type)) + base)) read_exif_ifd(ctx, base);
      break;
    case 34675: case 50831:
      ctx->icc_profile_offset = uint32_t(raw_tell(ctx));
      ctx->icc_profile_length = e.count;
      break;
    case 34853:
      if (seek_directory(ctx, int64_t(read_pointer(ctx, e.type)) + base)) read_gps_ifd(ctx, base);
      break;
    case 37122: ctx->kodak_bit_code = read_by_type(ctx, e.type); break;
    case 37386: set_if_finite(&ctx->focal_length_mm, read_real(ctx, int(e.type))); break;
    case 37393: ctx->shot_sequence = read_by_type(ctx, e.type); break;
    case 37400:
      ctx->raw_colour_flag = 0;
      for (int i = 0; i < 3; ++i) {
        // The first value of each row is read and discarded.
        read_real(ctx, int(e.type));
        for (int c = 0; c < 3; ++c) set_if_finite(&ctx->rgb_from_camera[i][c], read_real(ctx, int(e.type)));
      }
      break;
    case 46275:
      set_text(ctx->camera_make, "Imacon");
      ctx->raw_data_offset = uint32_t(raw_tell(ctx));
      l.imacon_length = e.count;
      break;
    case 46279:
      if (l.imacon_length) read_imacon_header(ctx, l);
      break;
    case 50454: case 50455: read_neutral_block(ctx, e.count); break;
    case 50458:
      if (!ctx->camera_make[0]) set_text(ctx->camera_make, "Hasselblad");
      break;
    case 50459: read_hasselblad_ifd(ctx); break;
    case 50706: {
      uint32_t v = 0;
      // The four bytes form one code in file order, whatever the file's byte order is. For
      // example, bytes 1, 4, 0, 0 give 0x01040000.
      for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(raw_getc(ctx) & 0xFF);
      ctx->dng_version_code = v;
      if (!ctx->camera_make[0]) set_text(ctx->camera_make, "DNG");
      ctx->raw_image_count = 1;
      break;
    }
    case 50710: read_plane_colours(ctx, e, l); break;
    case 50711:
      // Only a value of 2 sets the diagonal flag and the fixed pattern.
      if (read_by_type(ctx, e.type) == 2) {
        ctx->fuji_diagonal_width = 1;
        ctx->cfa_pattern = 0x49494949;
      }
      break;
    case 50714: case 50715: case 50716: {
      uint64_t n = parse_cap_count(ctx, e.count, tiff_type_size(e.type));
      if (!n || !parse_charge(ctx, parse_cost_of(n))) break;
      double sum = 0;
      for (uint64_t i = 0; i < n; ++i) sum += read_real(ctx, int(e.type));
      // The mean of the entries is added to the black level already held, and adding 0.5 rounds it
      // on conversion. For example, a level of 0 with values 256, 257, 256, 257 gives 256.5 + 0.5
      // = 257. The result is clamped to 32 bits.
      double level = double(ctx->black_level) + (sum / double(e.count) + 0.5);
      if (finite_value(level)) ctx->black_level = uint32_t(level < 0 ? 0 : level > 4294967295.0 ? 4294967295.0 : level);
      break;
    }
    case 50717: ctx->white_level = read_by_type(ctx, e.type); break;
    case 50718: {
      double num = read_real(ctx, int(e.type));
      double ratio = num / read_real(ctx, int(e.type));
      // A zero denominator or a negative result is rejected, so the old ratio stays.
      if (finite_value(ratio) && ratio > 0) ctx->pixel_aspect_ratio = ratio;
      break;
    }
    case 50721: case 50722:
      // Reads three values for each colour. The colour count must be known before this entry, and
      // a second matrix tag overwrites the first.
      for (int c = 0; c < colours; ++c)
        for (int i = 0; i < 3; ++i) l.cm[c][i] = read_real(ctx, int(e.type));
      l.use_cm = true;
      break;
    case 50723: case 50724:
      // Only colours × colours values are read. Entries outside that block keep their identity
      // defaults.
      for (int i = 0; i < colours; ++i)
        for (int c = 0; c < colours; ++c) l.cc[i][c] = read_real(ctx, int(e.type));
      break;
    case 50727:
      for (int c = 0; c < colours; ++c) l.ab[c] = read_real(ctx, int(e.type));
      break;
    case 50728:
      for (int c = 0; c < colours; ++c) l.asn[c] = read_real(ctx, int(e.type));
      break;
    case 50729:
      l.xyz[0] = read_real(ctx, int(e.type));
      l.xyz[1] = read_real(ctx, int(e.type));
      // z is derived from the x and y chromaticities, and dividing by D65 gives a ratio to it. For
      // example, 0.3127 and 0.329 give about 0.329, 0.329 and 0.329.
      l.xyz[2] = 1 - l.xyz[0] - l.xyz[1];
      for (int c = 0; c < 3; ++c) l.xyz[c] /= d65_white[c];
      break;
    case 50740:
      // This entry is followed only while no DNG version tag has been read in this walk.
      if (ctx->dng_version_code == 0) {
        // Stored as BYTE or UNDEFINED (count 4) as often as LONG: the
        // four bytes are one offset.
        int64_t j = int64_t(read_pointer(ctx, e.type)) + base;
        // The Minolta blocks are read at the offset, and then a directory is parsed from that same
        // offset.
        read_minolta_blocks(ctx, j);
        raw_seek(ctx, j, 0);
        read_tiff_ifd(ctx, base);
      }
      break;
    case 50752: {
      uint16_t slices[3];
      for (uint16_t& v : slices) v = uint16_t(read_by_type(ctx, e.type));
      // A slice of width 0 cannot be cut: no slices at all.
      if ((slices[0] && !slices[1]) || !slices[2]) slices[0] = slices[1] = slices[2] = 0;
      // For example, slices 2, 0, 1600 become all zero, while 0, 0, 1600 are kept.
      memcpy(ctx->canon_slices, slices, sizeof slices);
      break;
    }
    case 50829: {
      const uint32_t top = read_by_type(ctx, e.type), left = read_by_type(ctx, e.type);
      int64_t bottom = read_by_type(ctx, e.type), right = read_by_type(ctx, e.type);
      // No sensor reaches past 65535 rows or columns: a bound beyond is
      // outside it, never cut to 16 bits.
      ctx->active_area_outside = top > 0xFFFF || left > 0xFFFF || bottom > 0xFFFF || right > 0xFFFF;
      ctx->top_margin = uint16_t(top);
      ctx->left_margin = uint16_t(left);
      ctx->image_height = uint16_t(bottom > ctx->top_margin ? bottom - ctx->top_margin : 0);
      ctx->image_width = uint16_t(right > ctx->left_margin ? right - ctx->left_margin : 0);
      break;
    }
    case 64772:
      // Two 32-bit words at fixed distances are added together to give the raw data offset.
      parse_skip(ctx, 16);
      ctx->raw_data_offset = read_u32(ctx);
      parse_skip(ctx, 28);
      ctx->raw_data_offset += read_u32(ctx);
      choose_loader(ctx, raw_loader_name::packed_12bit_load_raw);
      break;
    default: break;
  }
}
