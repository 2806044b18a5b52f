// The GIF writer: one palette image, a true-colour image as a mosaic of
// small tiles with local colour tables, or a list of palette frames as an
// animation with a loop block.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imagelib/PxFile.h"
#include "imagelib/PxImageGIFWork.h"
#include "platform/byteorder.h"

namespace {

constexpr uint32_t kGifOptionIndex = 2;
constexpr uint32_t kMaxGifSide = 65535;  // sizes are 16-bit fields
constexpr char kWriteError[] = "Write Error in GIF file";
constexpr char kTooLarge[] = "GIF: width and height must not exceed 65535";

constexpr char kNoMemoryToWrite[] = "GIF: not enough memory";

}  // namespace

// A failed write only sets m_writeFailed and later writes are still tried. CheckWritten turns the
// flag into one error at the end, so callers test it once.
void PxImageGIF::WriteBytes(PxFile* file, const void* data, size_t size) {
  if (size > 0 && file->WriteBlock(data, 1, size) != size) m_writeFailed = true;
}

bool PxImageGIF::CheckWritten(const char* failureText) {
  if (m_writeFailed) {
    SetLastError(failureText);
    return false;
  }
  return true;
}

// Writes the 13-byte screen descriptor, with bytes 11 and 12 left 0. In the packed byte, 0xE7,
// 0xE3 and 0x80 set the global table flag with size fields 7, 3 and 0, that is 256, 16 and 2
// entries; any other palette size writes no table. Both Encode paths check that the sides fit the
// 16-bit fields.
bool PxImageGIF::WriteHeader(PxFile* file) {
  uint8_t h[13] = {'G', 'I', 'F', '8', '9', 'a'};
  pw::StoreLE16(h + 6, static_cast<uint16_t>(Width()));
  pw::StoreLE16(h + 8, static_cast<uint16_t>(Height()));
  const uint32_t entries = PaletteSize();
  h[10] = entries == 256 ? 0xE7 : entries == 16 ? 0xE3 : entries == 2 ? 0x80 : 0x11;
  WriteBytes(file, h, sizeof h);
  if (entries == 2 || entries == 16 || entries == 256) {
    const RGBQUAD* pal = PaletteData();
    uint8_t table[768];
    for (uint32_t i = 0; i < entries; ++i) {
      table[3 * i] = pal[i].rgbRed;
      table[3 * i + 1] = pal[i].rgbGreen;
      table[3 * i + 2] = pal[i].rgbBlue;
    }
    WriteBytes(file, table, 3 * size_t{entries});
  }
  return !m_writeFailed;
}

// NETSCAPE2.0 application extension: a 3-byte sub-block holding 1 and a 16-bit repeat count, then
// a terminator. m_loopCount 3 stores 2, while 0 or less stores 0, which readers take as looping
// forever.
void PxImageGIF::WriteLoopBlock(PxFile* file) {
  uint8_t b[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
  const int32_t repeats = m_loopCount - 1 > 0 ? m_loopCount - 1 : 0;
  pw::StoreLE16(b + 16, static_cast<uint16_t>(repeats));
  b[18] = 0;
  WriteBytes(file, b, sizeof b);
}

void PxImageGIF::WriteGraphicControl(PxFile* file) {
  uint8_t b[8] = {0x21, 0xF9, 0x04};
  // Disposal goes in bits 2 to 4 and the transparency flag in bit 0, so disposal 2 with a
  // transparent index gives 0x09. With no transparent index the index byte is 0xFF, which readers
  // ignore because the flag is clear.
  b[3] = static_cast<uint8_t>(((info.disposal << 2) & 0x1C) | (info.backgroundIndex != -1 ? 1 : 0));
  pw::StoreLE16(b + 4, static_cast<uint16_t>(info.frameDelay));
  b[6] = static_cast<uint8_t>(info.backgroundIndex);
  b[7] = 0;
  WriteBytes(file, b, sizeof b);
}

// The comment is one sub-block, so text longer than 255 bytes is cut; an empty comment writes
// nothing.
void PxImageGIF::WriteComment(PxFile* file) {
  const size_t length = std::min<size_t>(std::strlen(m_comment), 255);
  if (length == 0) return;
  const uint8_t head[3] = {0x21, 0xFE, static_cast<uint8_t>(length)};
  WriteBytes(file, head, sizeof head);
  WriteBytes(file, m_comment, length);
  const uint8_t end = 0;
  WriteBytes(file, &end, 1);
}

// GIF keeps one transparent index. A palette picture whose transparent
// pixels (alpha 0, by its alpha plane or its alpha palette) all have one
// index that no visible pixel has keeps its transparency as that index;
// a transparent index already set stays. Otherwise the picture is opaque.
int32_t PxImageGIF::TransparentIndexToWrite() const {
  if (info.backgroundIndex >= 0 || PaletteSize() == 0) return info.backgroundIndex;
  const RGBQUAD* pal = PaletteData();
  bool paletteClear[256] = {};
  bool anyClearEntry = false;
  if (info.alphaPalette) {
    for (uint32_t i = 0; i < PaletteSize(); ++i) {
      paletteClear[i] = pal[i].rgbReserved == 0;
      anyClearEntry = anyClearEntry || paletteClear[i];
    }
  }
  if (!alpha && !anyClearEntry) return -1;
  const int32_t w = static_cast<int32_t>(Width()), h = static_cast<int32_t>(Height());
  int32_t index = -1;
  bool visible[256] = {};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* rowAlpha = alpha ? alpha + size_t(y) * size_t(w) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t i = PixelIndexAtUnchecked(x, y);
      // A pixel is transparent by its entry or by its alpha-plane value. A second transparent
      // index means no single index can stand for them all, so the picture is written opaque.
      if (paletteClear[i] || (rowAlpha && rowAlpha[x] == 0)) {
        if (index >= 0 && index != i) return -1;
        index = i;
      } else {
        visible[i] = true;
      }
    }
  }
  // If the transparent pixels all have index 3, the answer is 3, unless some visible pixel also
  // has index 3.
  return index >= 0 && !visible[index] ? index : -1;
}

// Hands the encoders pixels top row first, left to right. Rows are counted from the bottom, so
// m_curY starts at Height() - 1 and goes down.
int PxImageGIF::NextPixelIndex() {
  if (m_pixelsLeft <= 0) return -1;
  const int index = PixelIndexAt(m_curX, m_curY);
  if (++m_curX >= static_cast<int32_t>(Width())) {
    m_curX = 0;
    --m_curY;
  }
  --m_pixelsLeft;
  return index;
}

void PxImageGIF::WriteImageBlock(PxFile* file, bool localTable) {
  m_curX = 0;
  m_curY = static_cast<int32_t>(Height()) - 1;
  m_pixelsLeft = int64_t{Width()} * Height();

  uint8_t d[10] = {0x2C};
  pw::StoreLE16(d + 1, static_cast<uint16_t>(info.frameOffsetX));
  pw::StoreLE16(d + 3, static_cast<uint16_t>(info.frameOffsetY));
  pw::StoreLE16(d + 5, static_cast<uint16_t>(Width()));
  pw::StoreLE16(d + 7, static_cast<uint16_t>(Height()));
  // The packed byte sets the local table flag and a size field of Bpp() - 1, so an 8-bit frame
  // declares 256 entries (0x87); interlacing is never set.
  d[9] = localTable ? static_cast<uint8_t>((Bpp() - 1) | 0x80) : 0;
  WriteBytes(file, d, sizeof d);
  if (localTable) {
    const RGBQUAD* pal = PaletteData();
    uint8_t table[768];
    const uint32_t entries = PaletteSize();
    for (uint32_t i = 0; i < entries; ++i) {
      table[3 * i] = pal[i].rgbRed;
      table[3 * i + 1] = pal[i].rgbGreen;
      table[3 * i + 2] = pal[i].rgbBlue;
    }
    WriteBytes(file, table, 3 * size_t{entries});
  }
  // GIF allows no minimum code size below 2, so 1-bit images use 2, and the encoders start one bit
  // wider.
  const int codeSize = std::max<int>(static_cast<int>(Bpp()), 2);
  const uint8_t size = static_cast<uint8_t>(codeSize);
  WriteBytes(file, &size, 1);
  switch (info.codecOptions[kGifOptionIndex]) {
    case 1: WriteRawCodes(codeSize + 1, file); break;
    case 2: CompressRle(codeSize + 1, file); break;
    default: CompressLzw(codeSize + 1, file); break;
  }
  const uint8_t end = 0;
  WriteBytes(file, &end, 1);
}

// Splits the picture into 17 by 15 tiles of at most 255 pixels, each a frame with its own
// 256-entry table. The pixel in tile column j and row i gets entry i * 17 + j + 1, at most 14 * 17
// + 16 + 1 = 255, which leaves entry 0 for transparency.
bool PxImageGIF::EncodeTrueColor(PxFile* file) {
  WriteHeader(file);
  WriteComment(file);
  const int32_t w = static_cast<int32_t>(Width()), h = static_cast<int32_t>(Height());
  for (int32_t top = 0; top < h && !m_writeFailed; top += 15) {
    for (int32_t left = 0; left < w && !m_writeFailed; left += 17) {
      const int32_t tw = std::min(17, w - left), th = std::min(15, h - top);
      std::unique_ptr<PxImageGIF> tile = NewWorker();
      if (!tile) {
        SetLastError(kNoMemoryToWrite);
        return false;
      }
      if (!tile->Create(static_cast<uint32_t>(tw), static_cast<uint32_t>(th), 8, kFormatGif)) {
        SetLastError(tile->LastError());
        return false;
      }
      // Transparency: the transparent colour, or the pixels of alpha 0
      // whatever their colour; either is index 0 of every tile.
      const bool byAlpha = info.backgroundIndex < 0 && alpha;
      if (info.backgroundIndex >= 0 || byAlpha) {
        tile->info.backgroundIndex = 0;
        const RGBQUAD& t = info.backgroundColor;
        tile->StorePaletteQuad(0, t.rgbBlue, t.rgbGreen, t.rgbRed, t.rgbReserved);
      }
      for (int32_t i = 0; i < th; ++i) {
        for (int32_t j = 0; j < tw; ++j) {
          // Tile row i counts from the tile's bottom, and the source row, also counted from the
          // bottom, is h - top - th + i; i = 0 is row top + th - 1 seen from the top.
          const int32_t y = h - top - th + i;
          if (byAlpha && alpha[size_t(y) * size_t(w) + size_t(left + j)] == 0) {
            tile->StorePixelIndex(j, i, 0);
            continue;
          }
          const RGBQUAD c = PixelColorAt(left + j, y, true);
          const int entry = std::min(i * 17 + j + 1, 255);
          tile->StorePaletteQuad(static_cast<uint8_t>(entry), c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved);
          uint8_t index = tile->NearestPaletteIndex(c);
          // A visible pixel of the transparent entry's colour keeps its own.
          if (byAlpha && index == 0) index = static_cast<uint8_t>(entry);
          tile->StorePixelIndex(j, i, index);
        }
      }
      tile->info.frameOffsetX = left;
      tile->info.frameOffsetY = top;
      tile->WriteGraphicControl(file);
      tile->WriteImageBlock(file, true);
      // A tile's failed write carries over to this object's flag, which stops both loops.
      if (tile->m_writeFailed) m_writeFailed = true;
    }
  }
  const uint8_t trailer = 0x3B;
  WriteBytes(file, &trailer, 1);
  if (!file->FlushFile() || file->ErrorState() != 0) m_writeFailed = true;
  return CheckWritten(kWriteError);
}

// Takes one of three paths: 24-bit pictures go to the tile mosaic, several frames go to the list
// encoder, and anything else is one frame using the global table.
bool PxImageGIF::Encode(PxFile* file) {
  if (!CanEncodeTo(file)) return false;
  if (!m_work) {
    SetLastError(kNoMemoryToWrite);
    return false;
  }
  if (Width() > kMaxGifSide || Height() > kMaxGifSide) {
    SetLastError(kTooLarge);
    return false;
  }
  m_writeFailed = false;
  if (Bpp() == 24) return EncodeTrueColor(file);
  if (info.frameCount > 1 && frames) return Encode(file, frames, std::min(info.frameCount, frameListSize));

  WriteHeader(file);
  // The computed transparent index is in place only while the graphic control is written, then
  // restored, so encoding leaves the object's own transparency unchanged.
  const int32_t transparent = info.backgroundIndex;
  info.backgroundIndex = TransparentIndexToWrite();
  WriteGraphicControl(file);
  info.backgroundIndex = transparent;
  WriteComment(file);
  WriteImageBlock(file, false);
  const uint8_t trailer = 0x3B;
  WriteBytes(file, &trailer, 1);
  if (!file->FlushFile() || file->ErrorState() != 0) m_writeFailed = true;
  return CheckWritten(kWriteError);
}

// Checks every frame before writing any byte, so a bad list writes nothing. The first frame's
// header sets the screen size and the global table, and since no frame writes a local table, every
// frame is shown through the first frame's palette.
bool PxImageGIF::Encode(PxFile* file, PxImage** list, int32_t count) {
  const char* problem = nullptr;
  if (!file) problem = "invalid file pointer";
  else if (!list || count <= 0 || !list[0]) problem = "multipage GIF, no images!";
  for (int32_t i = 0; !problem && i < count; ++i) {
    if (!list[i]) problem = "Bad image pointer";
    else if (!list[i]->HasPixels()) problem = "Empty image";
    else if (list[i]->PaletteSize() == 0)
      problem = "PxImageGIF::Encode cannot create animated GIFs with a true color frame. Use DecreaseBpp before";
    else if (list[i]->Width() > kMaxGifSide || list[i]->Height() > kMaxGifSide)
      problem = kTooLarge;
  }
  if (!problem && !m_work) problem = kNoMemoryToWrite;
  if (problem) {
    SetLastError(problem);
    return false;
  }

  m_writeFailed = false;
  for (int32_t i = 0; i < count && !m_writeFailed; ++i) {
    std::unique_ptr<PxImageGIF> frame = NewWorker();
    if (!frame) {
      SetLastError(kNoMemoryToWrite);
      return false;
    }
    frame->BorrowFrom(*list[i]);
    // Every frame takes this object's disposal, and gets its transparent index as a single picture
    // would.
    frame->info.disposal = info.disposal;
    frame->info.backgroundIndex = frame->TransparentIndexToWrite();
    if (i == 0) {
      frame->WriteHeader(file);
      // A loop count of 1 writes no loop block, so the animation plays once.
      if (m_loopCount != 1) {
        frame->m_loopCount = m_loopCount;
        frame->WriteLoopBlock(file);
      }
    }
    frame->WriteGraphicControl(file);
    if (i == 0) {
      std::memcpy(frame->m_comment, m_comment, sizeof m_comment);
      frame->WriteComment(file);
    }
    frame->WriteImageBlock(file, false);
    if (frame->m_writeFailed) m_writeFailed = true;
  }
  const uint8_t trailer = 0x3B;
  WriteBytes(file, &trailer, 1);
  if (!file->FlushFile() || file->ErrorState() != 0) m_writeFailed = true;
  return CheckWritten(kWriteError);
}
