/*
 * Reads TIFF directory entries and typed values from the context's stream, checking each computed
 * position against the known data size and setting the context's cut flag when something lies past
 * the end. A per-file record budget and a visited list of (kind, position, stream) limit how much
 * nested parsing one file can trigger and catch structures met twice. The text helpers terminate
 * their buffers at the last byte. The number helpers parse with std::from_chars, so the locale has
 * no effect. parse_stream_swap saves the context's stream operations, handle, size and position
 * when built and restores them when destroyed, so another stream can be read in between.
 */
#include "rawdecode/raw_parse_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <string>

unsigned tiff_type_size(unsigned type) {
  // 13 is IFD, a 32-bit offset; 18 is BigTIFF's 64-bit IFD8.
  static constexpr char sizes[] = "1112481124848411118";
  // Each type below 19 indexes one digit of the string. Any higher type counts as one byte.
  return type < 19 ? unsigned(sizes[type] - '0') : 1;
}

unsigned pointer_width(unsigned type) {
  return type == 3 ? 2 : type == 18 ? 8 : 4;
}

uint64_t read_pointer(raw_decode_context* ctx, unsigned type) {
  switch (pointer_width(type)) {
    case 2: return read_u16(ctx);
    case 8: {
      const uint64_t first = read_u32(ctx), second = read_u32(ctx);
      // In Intel order (0x4949) the first 32 bits are the low half. Halves read as 5 then 1 give
      // 0x100000005; in the other order they give 0x500000001.
      const uint64_t v = ctx->byte_order == 0x4949 ? second << 32 | first : first << 32 | second;
      // No stream position reaches past 32 bits: such a pointer lies
      // outside the file, whatever its low half says.
      return std::min<uint64_t>(v, uint64_t{1} << 32);
    }
    default: return read_u32(ctx);
  }
}

void read_tiff_entry(raw_decode_context* ctx, int64_t base, tiff_entry* entry) {
  entry->tag = read_u16(ctx);
  entry->type = read_u16(ctx);
  entry->count = read_u32(ctx);
  // The 4-byte value field ends where the next entry starts, so the value stands in place at end -
  // 4 when it needs 4 bytes or fewer.
  entry->end = raw_tell(ctx) + 4;
  // Done in 64 bits, so a count near 2^32 times an 8-byte type cannot wrap.
  const uint64_t bytes = uint64_t{entry->count} * tiff_type_size(entry->type);
  int64_t at = entry->end - 4;
  if (bytes > 4) {
    // The value lies at base plus the stored offset. The stream is left there for the caller.
    at = base + int64_t(read_u32(ctx));
    raw_seek(ctx, at, 0);
  }
  // A zero-count entry is still checked as one byte, so its position alone can mark it outside.
  entry->outside = outside_data(ctx, at, std::max<uint64_t>(bytes, 1));
}

bool outside_data(const raw_decode_context* ctx, int64_t at, uint64_t bytes) {
  // A negative size means unknown, and nothing is then outside. With a size of 100, 4 bytes at 96
  // are inside, but 5 bytes are not.
  return ctx->stream_size >= 0 && (at < 0 || uint64_t(at) + bytes > uint64_t(ctx->stream_size));
}

unsigned entries_inside(raw_decode_context* ctx, unsigned entries) {
  if (ctx->stream_size < 0) return entries;
  const int64_t at = raw_tell(ctx);
  // Each entry takes 12 bytes: 100 bytes left holds 8 entries. A position at or past the end holds
  // none.
  const uint64_t room = at < ctx->stream_size ? uint64_t(ctx->stream_size - at) / 12 : 0;
  if (entries <= room) return entries;
  ctx->tag_value_cut = 1;
  return unsigned(room);
}

bool seek_directory(raw_decode_context* ctx, int64_t at) {
  // Only the directory's 2-byte entry count must fit for the seek to go ahead.
  if (outside_data(ctx, at, 2)) {
    ctx->tag_value_cut = 1;
    return false;
  }
  raw_seek(ctx, at, 0);
  return true;
}

bool tag_value_cut(raw_decode_context* ctx, const tiff_entry& entry) {
  if (!entry.outside) return false;
  ctx->tag_value_cut = 1;
  return true;
}

uint32_t read_by_type(raw_decode_context* ctx, unsigned type) {
  switch (type) {
    case 1: case 2: case 7: return uint32_t(raw_getc(ctx) & 0xFF);
    // Sign-extended: byte 0xFF becomes -1, returned as 0xFFFFFFFF.
    case 6: return uint32_t(int32_t(int8_t(raw_getc(ctx) & 0xFF)));
    case 3: return read_u16(ctx);
    case 8: return uint32_t(int32_t(int16_t(read_u16(ctx))));
    case 5: case 10: case 11: case 12: {
      // a number stored as a fraction or a float: its whole part
      const double v = read_real(ctx, int(type));
      if (!finite_value(v)) return 0;
      // Clamped before the integer conversion, which truncates: 2.7 gives 2, and -3e9 gives
      // INT32_MIN, returned as 0x80000000.
      return uint32_t(int64_t(v < INT32_MIN ? INT32_MIN : v > UINT32_MAX ? UINT32_MAX : v));
    }
    default: return read_u32(ctx);  // LONG, SLONG, IFD, and types TIFF does not define
  }
}

bool parse_charge(raw_decode_context* ctx, uint64_t records) {
  // Compared in 64 bits, so a huge charge fails instead of being truncated.
  if (records > ctx->parse.records_left) {
    ctx->parse.records_left = 0;  // once out, every later walk ends at once
    return false;
  }
  // The cast keeps the value, since records is at most records_left here.
  ctx->parse.records_left -= uint32_t(records);
  return true;
}

bool parse_first_visit(raw_decode_context* ctx, parse_kind kind) {
  raw_parse_state& p = ctx->parse;
  const int64_t position = raw_tell(ctx);
  for (int i = 0; i < p.visited_count; ++i) {
    const raw_parse_visit& v = p.visited[i];
    // A match needs all three: the same kind at the same position of a different stream counts as
    // a new visit.
    if (v.kind == kind && v.position == position && v.stream == ctx->stream) return false;
  }
  // Once the list is full, new structures are no longer recorded, and true is still returned.
  if (p.visited_count < raw_parse_visited_size) p.visited[p.visited_count++] = {ctx->stream, position, kind};
  return true;
}

uint64_t parse_bytes_left(raw_decode_context* ctx) {
  // An unknown size is treated as INT32_MAX bytes.
  int64_t size = ctx->stream_size < 0 ? INT32_MAX : ctx->stream_size;
  int64_t here = raw_tell(ctx);
  return here >= 0 && here < size ? uint64_t(size - here) : 0;
}

uint64_t parse_cap_count(raw_decode_context* ctx, uint64_t n, unsigned size) {
  // A size of 0 counts as 1. With 100 bytes left and 12-byte values, n = 20 is capped to 8.
  uint64_t most = parse_bytes_left(ctx) / (size ? size : 1);
  return n < most ? n : most;
}

void read_text(raw_decode_context* ctx, char* text, size_t size) {
  if (!size) return;
  // Zeroed first, so a short read leaves zeros after the bytes that arrived.
  memset(text, 0, size);
  raw_read(ctx, text, 1, size);
  text[size - 1] = 0;
}

void read_line(raw_decode_context* ctx, char* text, int limit) {
  if (limit < 1) return;
  text[0] = 0;
  // A failed read yields an empty string.
  if (!ctx->ops->gets(ctx->stream, text, limit)) text[0] = 0;
  text[limit - 1] = 0;
}

void set_text(char* field, size_t size, const char* text) {
  if (!size) return;
  snprintf(field, size, "%s", text);
}

// ---- numbers without the locale ---------------------------------------------------

namespace {

bool number_char(char c, bool is_float) {
  if (isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-') return true;
  return is_float && (c == '.' || c == 'e' || c == 'E');
}

// Collects white space and then the characters a number may hold.
bool scan_stream_token(raw_decode_context* ctx, bool is_float, std::string* token) {
  int c = raw_getc(ctx);
  int looked = 1;
  // looked counts every character read, white space included, against a single limit of 64.
  while (c >= 0 && isspace(c) && looked < 64) {
    c = raw_getc(ctx);
    ++looked;
  }
  while (c >= 0 && number_char(char(c), is_float) && looked < 64) {
    *token += char(c);
    c = raw_getc(ctx);
    ++looked;
  }
  // Steps back over the character that stopped the scan, including one left unused at the
  // 64-character limit. At the end of the data (c < 0) there is nothing to step back over.
  if (c >= 0) raw_seek(ctx, -1, 1);  // leave the character after the number
  return !token->empty();
}

}  // namespace

bool parse_float(const char*& text, double* value) {
  const char* p = text;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  // from_chars does not take a leading '+', so it is skipped here.
  if (*p == '+') ++p;
  const char* end = p + strlen(p);
  auto r = std::from_chars(p, end, *value, std::chars_format::general);
  // On failure, text is left where it was.
  if (r.ec != std::errc()) return false;
  text = r.ptr;
  return true;
}

bool parse_int(const char*& text, long long* value) {
  const char* p = text;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  const char* end = p + strlen(p);
  auto r = std::from_chars(p, end, *value);
  // The value is clamped to the 32-bit limits and text moves past every digit:
  // "99999999999999999999" gives INT32_MAX.
  if (r.ec == std::errc::result_out_of_range) {  // as strtol clamps
    *value = *p == '-' ? INT32_MIN : INT32_MAX;
    const char* q = p + (*p == '-');
    while (isdigit(static_cast<unsigned char>(*q))) ++q;
    text = q;
    return true;
  }
  if (r.ec != std::errc()) return false;
  text = r.ptr;
  return true;
}

bool scan_stream_float(raw_decode_context* ctx, float* value) {
  std::string token;
  if (!scan_stream_token(ctx, true, &token)) return false;
  const char* p = token.c_str();
  double v;
  if (!parse_float(p, &v) || !finite_value(v)) return false;
  *value = float(v);
  return true;
}

bool scan_stream_int(raw_decode_context* ctx, int* value) {
  std::string token;
  if (!scan_stream_token(ctx, false, &token)) return false;
  const char* p = token.c_str();
  long long v;
  if (!parse_int(p, &v)) return false;
  *value = int(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  return true;
}

long long text_to_int(const char* text) {
  long long v = 0;
  if (!parse_int(text, &v)) return 0;
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

double text_to_double(const char* text) {
  double v = 0;
  if (!parse_float(text, &v) || !finite_value(v)) return 0;
  return v;
}

int orientation_from_degrees(int64_t degrees) {
  // Normalised into 0..359 for negative input too: -90 becomes 270, giving 5, and 450 becomes 90,
  // giving 6.
  switch (((degrees % 360) + 360) % 360) {
    case 270: return 5;
    case 180: return 3;
    case 90: return 6;
    default: return 0;
  }
}

int64_t local_time_seconds(long long year, long long month, long long day, long long hour,
                           long long minute, long long second) {
  // Far beyond any shooting date: leave it (and the run time's own
  // arithmetic) alone.
  const long long far = 1000000;
  // These bounds keep every field within int once 1900 and 1 are subtracted.
  if (year < 1900 || year > 100000) return 0;
  for (long long v : {month, day, hour, minute, second})
    if (v < -far || v > far) return 0;
  struct tm t = {};
  t.tm_year = int(year - 1900);
  t.tm_mon = int(month - 1);
  t.tm_mday = int(day);
  t.tm_hour = int(hour);
  t.tm_min = int(minute);
  t.tm_sec = int(second);
  // With tm_isdst 0, mktime treats the time as standard time. It also normalises out-of-range
  // fields, so month 13 becomes January of the next year.
  t.tm_isdst = 0;
  time_t s = mktime(&t);
  // mktime's failure value -1 maps to 0, as does any failure caught above.
  return s == time_t(-1) ? 0 : int64_t(s);
}

// ---- swapped streams ---------------------------------------------------------------

parse_stream_swap::parse_stream_swap(raw_decode_context* c, const raw_stream_ops* ops, void* handle)
    : ctx(c),
      saved_ops(c->ops),
      saved_stream(c->stream),
      saved_size(c->stream_size),
      saved_position(c->ops && c->stream ? raw_tell(c) : 0) {
  raw_set_stream(ctx, ops, handle);
}

parse_stream_swap::~parse_stream_swap() {
  ctx->ops = saved_ops;
  ctx->stream = saved_stream;
  ctx->stream_size = saved_size;
  // The saved position goes back through the restored stream's own seek, truncated to 32 bits. It
  // is restored only when both the operations and the handle are present.
  if (ctx->ops && ctx->stream) ctx->ops->seek(ctx->stream, int32_t(saved_position), 0);
}
