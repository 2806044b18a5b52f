/*
 * Connects libjpeg to a PxFile through a source manager and a destination manager that share one
 * caller-owned transfer buffer of kJpegTransferBytes. An error manager formats libjpeg's message
 * into the image's error text and longjmps back to the setjmp of whichever Trap* function is
 * running, which then returns a failure value. Warnings about cut-off or corrupt data only mark
 * the trap damaged, so decoding goes on. A decode runs InitJpegErrorTrap, InitJpegBridge,
 * TrapCreateDecompress, then the remaining Trap* steps in libjpeg's order; an encode uses
 * TrapCreateCompress, TrapWriteRows and TrapFinishCompress.
 */
#include "imagelib/PxJpegBridge.h"

#include <jerror.h>

#include <cstring>

#include "imagelib/PxFile.h"
#include "imagelib/PxImage.h"

namespace {

// Everything libjpeg allocates, coefficient buffers of progressive files
// included, stays below this; a file asking for more fails cleanly instead
// of exhausting the machine. It leaves room for the largest picture the
// container accepts, decoded from a four-component progressive file.
constexpr long kJpegMemoryCap = 1024L * 1024L * 1024L;

// client_data is set to the bridge only by TrapCreateDecompress or TrapCreateCompress, so the
// callbacks below are valid only after one of those.
PxFileJpegBridge* BridgeOf(j_common_ptr cinfo) {
  return static_cast<PxFileJpegBridge*>(cinfo->client_data);
}

// The cast works because manager is the trap's first member and cinfo->err points at it; the jump
// lands in the active Trap* function, never returning here as libjpeg requires.
[[noreturn]] void RaiseJpegError(j_common_ptr cinfo) {
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->errorText);
  std::longjmp(trap->jump, 1);
}

// libjpeg goes on past cut-off or corrupt data, filling what it could not
// read; these warnings mean the picture came out padded. The first one's
// message says what is damaged ("Premature end of JPEG file").
void NoteJpegWarning(j_common_ptr cinfo, int level) {
  // Warnings come at level -1; counting num_warnings keeps libjpeg's own tally as the standard
  // emitter would.
  if (level >= 0) return;  // trace messages
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  ++cinfo->err->num_warnings;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      // Only the first damage message is formatted, so the error text names the earliest problem.
      if (!trap->damaged) (*cinfo->err->format_message)(cinfo, trap->errorText);
      trap->damaged = true;
      break;
    default:
      break;
  }
}

// ---- destination manager

void StartWriting(j_compress_ptr cinfo) {
  PxFileJpegBridge* b = BridgeOf(reinterpret_cast<j_common_ptr>(cinfo));
  b->destination.next_output_byte = b->buffer;
  b->destination.free_in_buffer = kJpegTransferBytes;
}

// libjpeg calls this only when the buffer is full, so the whole buffer is written; a short write
// jumps out through RaiseJpegError.
boolean FlushFullBuffer(j_compress_ptr cinfo) {
  PxFileJpegBridge* b = BridgeOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (b->file->WriteBlock(b->buffer, 1, kJpegTransferBytes) != kJpegTransferBytes)
    ERREXIT(cinfo, JERR_FILE_WRITE);
  b->destination.next_output_byte = b->buffer;
  b->destination.free_in_buffer = kJpegTransferBytes;
  return TRUE;
}

void FinishWriting(j_compress_ptr cinfo) {
  PxFileJpegBridge* b = BridgeOf(reinterpret_cast<j_common_ptr>(cinfo));
  // The bytes filled since the last flush, e.g. 4096 - 1000 free = 3096 to write.
  const size_t pending = kJpegTransferBytes - b->destination.free_in_buffer;
  if (pending > 0 && b->file->WriteBlock(b->buffer, 1, pending) != pending)
    ERREXIT(cinfo, JERR_FILE_WRITE);
  // Flushing and then checking the file's error state catches write failures that buffering would
  // otherwise hide.
  if (!b->file->FlushFile() || b->file->ErrorState() != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ---- source manager

void StartReading(j_decompress_ptr cinfo) {
  // Lets RefillBuffer tell an empty file (an error) from one that ends early (a warning).
  BridgeOf(reinterpret_cast<j_common_ptr>(cinfo))->startOfFile = true;
}

boolean RefillBuffer(j_decompress_ptr cinfo) {
  PxFileJpegBridge* b = BridgeOf(reinterpret_cast<j_common_ptr>(cinfo));
  size_t n = b->file->ReadBlock(b->buffer, 1, kJpegTransferBytes);
  if (n == 0) {
    if (b->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // A file that ends early is decoded as far as it goes: libjpeg sees an
    // end-of-image marker and fills the missing rows itself.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A fake end-of-image marker, two bytes, stands in for the missing data.
    b->buffer[0] = 0xFF;
    b->buffer[1] = JPEG_EOI;
    n = 2;
  }
  b->source.next_input_byte = b->buffer;
  b->source.bytes_in_buffer = n;
  b->startOfFile = false;
  return TRUE;
}

void SkipBytes(j_decompress_ptr cinfo, long count) {
  PxFileJpegBridge* b = BridgeOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (count <= 0) return;
  // Whole buffers are consumed and refilled; e.g. skipping 5000 with 100 buffered takes 100,
  // refills 4096, then advances 804. At end of file each refill supplies the two-byte marker, so
  // the loop still ends.
  while (count > static_cast<long>(b->source.bytes_in_buffer)) {
    count -= static_cast<long>(b->source.bytes_in_buffer);
    RefillBuffer(cinfo);
  }
  b->source.next_input_byte += count;
  b->source.bytes_in_buffer -= static_cast<size_t>(count);
}

// Nothing to release: the buffer belongs to the codec call.
void TermSource(j_decompress_ptr) {}

}  // namespace

void InitJpegErrorTrap(JpegErrorTrap* trap, char* errorText) {
  jpeg_std_error(&trap->manager);
  trap->manager.error_exit = RaiseJpegError;
  trap->manager.emit_message = NoteJpegWarning;
  trap->damaged = false;
  trap->errorText = errorText;
}

void InitJpegBridge(PxFileJpegBridge* bridge, PxFile* file, uint8_t* buffer) {
  // Zeroed so the pointer and count fields libjpeg reads start empty.
  std::memset(&bridge->destination, 0, sizeof bridge->destination);
  std::memset(&bridge->source, 0, sizeof bridge->source);
  bridge->destination.init_destination = StartWriting;
  bridge->destination.empty_output_buffer = FlushFullBuffer;
  bridge->destination.term_destination = FinishWriting;
  bridge->source.init_source = StartReading;
  bridge->source.fill_input_buffer = RefillBuffer;
  bridge->source.skip_input_data = SkipBytes;
  bridge->source.resync_to_restart = jpeg_resync_to_restart;
  bridge->source.term_source = TermSource;
  bridge->file = file;
  bridge->buffer = buffer;
  bridge->startOfFile = false;
}

// ---- decompression

bool TrapCreateDecompress(j_decompress_ptr cinfo, JpegErrorTrap* trap, PxFileJpegBridge* bridge) {
  // err is installed before creation because jpeg_create_decompress can already report errors
  // through it.
  cinfo->err = &trap->manager;
  // setjmp returns nonzero only when RaiseJpegError jumps back here.
  if (setjmp(trap->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->client_data = bridge;
  cinfo->src = &bridge->source;
  cinfo->mem->max_memory_to_use = kJpegMemoryCap;
  return true;
}

bool TrapReadHeader(j_decompress_ptr cinfo, JpegErrorTrap* trap) {
  if (setjmp(trap->jump)) return false;
  jpeg_read_header(cinfo, TRUE);
  return true;
}

bool TrapCalcOutputDimensions(j_decompress_ptr cinfo, JpegErrorTrap* trap) {
  if (setjmp(trap->jump)) return false;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool TrapStartDecompress(j_decompress_ptr cinfo, JpegErrorTrap* trap) {
  if (setjmp(trap->jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

int TrapReadRows(j_decompress_ptr cinfo, JpegErrorTrap* trap, PxImage* image, bool cmyk,
                 bool swapRedBlue) {
  if (setjmp(trap->jump)) return 0;
  // Bytes per decoded row, e.g. 100 pixels of CMYK give 400.
  const uint32_t rowLength = cinfo->output_width * static_cast<uint32_t>(cinfo->output_components);
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               rowLength, 1);
  const uint32_t stride = image->RowStride();
  // y counts down from Height, so the first scanline lands in row Height-1.
  uint32_t y = image->Height();
  while (cinfo->output_scanline < cinfo->output_height && y > 0) {
    // A nonzero escape stops mid-image with -1; the decompressor is left unfinished for the
    // caller.
    if (image->info.escape != 0) return -1;
    jpeg_read_scanlines(cinfo, row, 1);
    uint8_t* dst = image->RowAt(--y);
    const uint8_t* src = row[0];
    if (cmyk) {
      // libjpeg hands CMYK over as stored; ink amounts scale by black.
      for (uint32_t s = 0, d = 0; d + 2 < stride && s + 3 < rowLength; s += 4, d += 3) {
        const uint32_t k = src[s + 3];
        dst[d] = static_cast<uint8_t>(k * src[s + 2] / 255);
        dst[d + 1] = static_cast<uint8_t>(k * src[s + 1] / 255);
        dst[d + 2] = static_cast<uint8_t>(k * src[s] / 255);
      }
    } else {
      // Copies the shorter of the decoded row and the image row.
      std::memcpy(dst, src, rowLength < stride ? rowLength : stride);
      // libjpeg delivers red, green, blue; the container keeps blue first.
      if (swapRedBlue) image->SwapRedBlue(dst, int64_t{3} * cinfo->output_width);
    }
  }
  return 1;
}

bool TrapFinishDecompress(j_decompress_ptr cinfo, JpegErrorTrap* trap) {
  if (setjmp(trap->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// ---- compression

bool TrapCreateCompress(j_compress_ptr cinfo, JpegErrorTrap* trap, PxFileJpegBridge* bridge,
                        const JpegEncodeSettings& s) {
  cinfo->err = &trap->manager;
  if (setjmp(trap->jump)) return false;
  jpeg_create_compress(cinfo);
  cinfo->client_data = bridge;
  cinfo->dest = &bridge->destination;
  cinfo->mem->max_memory_to_use = kJpegMemoryCap;
  cinfo->image_width = s.width;
  cinfo->image_height = s.height;
  cinfo->input_components = s.grey ? 1 : 3;
  cinfo->in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults resets compression parameters, so the option overrides must come after it.
  jpeg_set_defaults(cinfo);

  // Option bits: 0x2 arithmetic coding, 0x8 optimized Huffman tables, 0x4 greyscale output, 0x40
  // smoothing.
  if (s.options & 0x2) cinfo->arith_code = TRUE;
  if (s.options & 0x8) cinfo->optimize_coding = TRUE;
  if (s.options & 0x4) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
  if (s.options & 0x40) cinfo->smoothing_factor = s.smoothing;

  // Converts quality to a percentage scale: 25 gives 200, 50 gives 100, 75 gives 50; quality is
  // already at least 1, so the division is defined.
  const int scale = s.quality < 50 ? 5000 / s.quality : 200 - 2 * s.quality;
  // Bit 0x1 is passed as force_baseline, limiting quantization values to 8 bits.
  jpeg_set_linear_quality(cinfo, scale, (s.options & 0x1) ? TRUE : FALSE);
  // Comes after any colour-space change because the progression script depends on the component
  // count.
  if (s.options & 0x10) jpeg_simple_progression(cinfo);

  // Luminance is subsampled 2x2 by default; 0x1000 makes it 2x1 and 0x2000 disables subsampling.
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 2;
  if (s.options & 0x1000) cinfo->comp_info[0].v_samp_factor = 1;
  if (s.options & 0x2000) {
    cinfo->comp_info[0].h_samp_factor = 1;
    cinfo->comp_info[0].v_samp_factor = 1;
  }
  // Chroma components stay 1x1; the bound on num_components leaves a greyscale output untouched.
  for (int c = 1; c < 3 && c < cinfo->num_components; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }

  cinfo->density_unit = s.density.unit;
  cinfo->X_density = s.density.x;
  cinfo->Y_density = s.density.y;
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

bool TrapWriteRows(j_compress_ptr cinfo, JpegErrorTrap* trap, PxImage* image, bool swapRedBlue) {
  if (setjmp(trap->jump)) return false;
  const uint32_t stride = image->RowStride();
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               stride + 8, 1);
  // Rows go out from the highest index down, mirroring how TrapReadRows stores them.
  for (uint32_t y = image->Height(); y > 0 && cinfo->next_scanline < cinfo->image_height;) {
    std::memcpy(row[0], image->RowAt(--y), stride);
    // Only the copy is swapped, so the image itself keeps blue first.
    if (swapRedBlue) image->SwapRedBlue(row[0], stride);
    jpeg_write_scanlines(cinfo, row, 1);
  }
  return true;
}

bool TrapFinishCompress(j_compress_ptr cinfo, JpegErrorTrap* trap) {
  if (setjmp(trap->jump)) return false;
  // Finishing ends with FinishWriting, which writes the buffered tail and flushes the file.
  jpeg_finish_compress(cinfo);
  return true;
}
