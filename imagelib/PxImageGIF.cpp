// The GIF reader: block scanning, extensions, frame counting and the
// composition of frames on the logical screen.
#include "imagelib/PxImageGIF.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "imagelib/PxFile.h"
#include "imagelib/PxImageGIFWork.h"
#include "platform/byteorder.h"

namespace {

constexpr char kNoMemory[] = "GIF: not enough memory";

// Every kept frame is a whole screen; together they stay below this.
constexpr double kFrameListLimit = 4.0 * kPxImageMaxMemory;

// Composing frames touches screen memory: the last frame's rectangle for a
// disposal, the frame's own for its fill, the whole screen only where a
// screen is made anew (the first, one cleared whole, one turned to true
// colour). Frames of next to no data that nearly cover a huge screen, each
// cleared or restored, can still make a small file cost hours, so the bytes
// so touched stay within a budget bound by the frames' image data:
// four screens at the memory limit for any file, and 65536 bytes per byte
// of image data beyond. Comments, application blocks, colour tables and
// frames without data buy nothing: a file padded with them is refused as
// soon as one without. Real animations stay far below it: 300 sprites with
// tables of their own on a 4000 x 3000 screen touch about five screens.
constexpr double kScreenWorkFloor = 4.0 * kPxImageMaxMemory;
constexpr double kScreenWorkPerDataByte = 65536.0;
constexpr char kTooMuchWork[] = "GIF: the frames cost too much work to compose for the size of the file";

// The byte that fills a palette image's rows with one index at its depth.
uint8_t FillByte(uint32_t bpp, int32_t index) {
  if (index < 0) return 0xFF;
  const uint8_t i = static_cast<uint8_t>(index);
  if (bpp == 1) return i ? 0xFF : 0x00;
  if (bpp == 4) return static_cast<uint8_t>((i & 0x0F) * 0x11);
  return i;
}

// The palette depth, `bpp` or deeper, that has an entry free past the
// first `used`; 0 when not even an 8-bit palette has one.
uint32_t DepthWithFreeEntry(uint32_t bpp, uint32_t used) {
  for (uint32_t depth : {1u, 4u, 8u})
    if (depth >= bpp && used < (1u << depth)) return depth;
  return 0;
}

uint32_t RgbKey(const RGBQUAD& c) {
  return (uint32_t{c.rgbRed} << 16) | (uint32_t{c.rgbGreen} << 8) | c.rgbBlue;
}

// Gives a rectangle of a palette screen (rows from the top) back to the
// background: the fill index (-1: the highest index, as a filled new screen).
void ClearRect(PxImage& screen, int32_t left, int32_t top, int32_t width, int32_t height, int32_t index) {
  const int32_t sw = static_cast<int32_t>(screen.Width()), sh = static_cast<int32_t>(screen.Height());
  const int32_t right = std::min(sw, left + width), bottom = std::min(sh, top + height);
  if (left < 0 || top < 0 || left >= right || top >= bottom) return;
  const uint32_t bpp = screen.Bpp();
  const uint8_t fill = FillByte(bpp, index);
  const uint8_t value = bpp == 8 ? fill : static_cast<uint8_t>(fill & (bpp == 4 ? 0x0F : 0x01));
  const int32_t perByte = static_cast<int32_t>(8 / bpp);
  for (int32_t t = top; t < bottom; ++t) {
    const int32_t y = sh - 1 - t;
    int32_t x = left;
    for (; x < right && x % perByte != 0; ++x) screen.StorePixelIndexUnchecked(x, y, value);
    const int32_t whole = (right - x) / perByte;
    if (whole > 0) {
      std::memset(screen.RowAt(static_cast<uint32_t>(y)) + x / perByte, fill, static_cast<size_t>(whole));
      x += whole * perByte;
    }
    for (; x < right; ++x) screen.StorePixelIndexUnchecked(x, y, value);
  }
}

}  // namespace

// The work buffers are allocated without throwing: a failure shows as a
// missing buffer, which every read and write refuses with a text.
PxImageGIF::PxImageGIF() : m_work(new (std::nothrow) Work()) {
  InitDefaults(kFormatGif);
  info.disposal = 0;
}

PxImageGIF::~PxImageGIF() = default;

void PxImageGIF::SetComment(const char* text) {
  std::snprintf(m_comment, sizeof m_comment, "%s", text ? text : "");
}

bool PxImageGIF::ReadExtension(PxFile* file) {
  const int label = file->GetByte();
  if (label < 0) return false;
  bool terminated = false;  // the zero-size sub-block was already read
  switch (label) {
    case 0xF9: {
      uint8_t b[4];
      if (file->GetByte() != 4 || file->ReadBlock(b, 1, 4) != 4) return false;
      m_gceFlags = b[0];
      m_gceDelay = pw::LoadLE16(b + 1);
      m_gceTransparent = b[3];
      info.backgroundIndex = (m_gceFlags & 1) ? m_gceTransparent : -1;
      info.frameDelay = m_gceDelay;
      info.disposal = static_cast<uint8_t>((m_gceFlags >> 2) & 7);
      break;
    }
    case 0xFE: {
      const int size = file->GetByte();
      if (size < 0) return false;
      if (size == 0) {
        // An empty comment is still a comment: the scan goes on.
        m_comment[0] = 0;
        terminated = true;
        break;
      }
      if (file->ReadBlock(m_comment, 1, static_cast<size_t>(size)) != static_cast<size_t>(size)) return false;
      m_comment[size] = 0;
      break;
    }
    case 0xFF: {
      uint8_t id[11];
      if (file->GetByte() != 11 || file->ReadBlock(id, 1, 11) != 11) return false;
      const int size = file->GetByte();
      if (size < 0) return false;
      if (size == 0) {
        terminated = true;
        break;
      }
      uint8_t data[256];
      if (file->ReadBlock(data, 1, static_cast<size_t>(size)) != static_cast<size_t>(size)) return false;
      if (size > 2) m_loopCount = pw::LoadLE16(data + 1);
      break;
    }
    default:
      break;
  }
  if (!terminated) {
    for (;;) {
      const int size = file->GetByte();
      if (size <= 0 || !file->SeekTo(size, 1)) break;
    }
  }
  return true;
}

void PxImageGIF::SeekNextImage(PxFile* file, int32_t position) {
  file->SeekTo(position, 0);
  int previous = -1;
  for (;;) {
    const int b = file->GetByte();
    if (b < 0) return;
    if (b == 0x2C && previous == 0) {
      file->SeekTo(-1, 1);
      return;
    }
    previous = b;
  }
}

// Leaves the file right behind an image's data: the rest of the data
// sub-blocks is skipped and the read-ahead gives back what it read beyond.
// After bad codes the data cannot be trusted, so the next image separator
// is searched for instead.
void PxImageGIF::SkipImageData(PxFile* file, int32_t afterTable, int32_t badCodes) {
  if (badCodes > 0) {
    SeekNextImage(file, afterTable);
    return;
  }
  Work& w = *m_work;
  if (!w.terminatorRead) {
    for (; w.blockBytesLeft > 0; --w.blockBytesLeft)
      if (NextDataByte(file) < 0) break;
    for (;;) {
      const int size = NextDataByte(file);
      if (size <= 0) break;
      for (int i = 0; i < size; ++i)
        if (NextDataByte(file) < 0) break;
    }
  }
  const int32_t unread = w.readFill - w.readPos;
  if (unread > 0) file->SeekTo(-unread, 1);
}

// Counts work about to be done on screen memory; false, with the text, when
// it would pass the decode's budget. Once refused, every later step is too:
// a read that ran out stops there.
bool PxImageGIF::SpendScreenWork(double bytes) {
  if (m_screenWorkRefused || m_screenWork + bytes > m_screenWorkBudget) {
    m_screenWorkRefused = true;
    SetLastError(kTooMuchWork);
    return false;
  }
  m_screenWork += bytes;
  return true;
}

int32_t PxImageGIF::CountFrames(PxFile* file, uint8_t* screen) {
  const int32_t start = file->Position();
  int32_t count = 0;
  bool expecting = true;
  bool first = true;
  for (;;) {
    const int b = file->GetByte();
    if (b < 0) break;
    if (!expecting) {
      if (b == 0) expecting = true;
      continue;
    }
    if (b == 0x21) {
      if (!ReadExtension(file)) break;
      continue;
    }
    if (b == 0x2C) {
      uint8_t d[9];
      if (file->ReadBlock(d, 1, 9) != 9) break;
      const int32_t left = pw::LoadLE16(d), top = pw::LoadLE16(d + 2), w = pw::LoadLE16(d + 4), h = pw::LoadLE16(d + 6);
      if (first) {
        first = false;
        m_firstImageWidth = w;
        m_firstImageHeight = h;
        if (m_screenWidth == 0 && m_screenHeight == 0) {
          m_screenWidth = w;
          m_screenHeight = h;
          screen[0] = d[4];
          screen[1] = d[5];
          screen[2] = d[6];
          screen[3] = d[7];
        }
      }
      if (d[8] & 0x80) file->SeekTo(3 * (2 << (d[8] & 7)), 1);
      const int32_t afterTable = file->Position();
      int32_t bad = 0;
      DecodeLzw(file, nullptr, w, &bad);
      // What the frame's data can pay for: the bytes its decoder read, at
      // most two per pixel of a frame that shows (codes are at most 12 bits),
      // so data a frame cannot hold and frames off the screen buy nothing.
      if (ShowsOnScreen(left, top, w, h))
        m_pictureBytes += std::min(static_cast<double>(m_work->dataBytes), 2.0 * w * h);
      SkipImageData(file, afterTable, bad);
      ++count;
      continue;
    }
    if (b == 0x3B) break;
    if (b != 0) expecting = false;
  }
  file->SeekTo(start, 0);
  return count;
}

// Draws the frame's opaque pixels of the rows its data reached on a palette
// canvas at least as deep as the frame.
void PxImageGIF::OverlayFrame(PxImage* canvas, int32_t left, int32_t top) {
  const int32_t fw = static_cast<int32_t>(Width()), fh = static_cast<int32_t>(Height());
  const int32_t sh = static_cast<int32_t>(canvas->Height());
  const bool bytes = Bpp() == 8 && canvas->Bpp() == 8;
  for (int32_t r = 0; r < fh; ++r) {
    if (!FrameRowDrawn(r)) continue;
    const int32_t y = fh - 1 - r, sy = sh - 1 - (top + r);
    if (bytes) {
      const uint8_t* from = RowAt(static_cast<uint32_t>(y));
      uint8_t* to = canvas->RowAt(static_cast<uint32_t>(sy)) + left;
      for (int32_t x = 0; x < fw; ++x)
        if (from[x] != info.backgroundIndex) to[x] = from[x];
      continue;
    }
    for (int32_t x = 0; x < fw; ++x) {
      const uint8_t index = PixelIndexAtUnchecked(x, y);
      if (index != info.backgroundIndex) canvas->StorePixelIndexUnchecked(left + x, sy, index);
    }
  }
}

// The canvas frame n is drawn on, in palette mode: the screen as the frames
// before left it, after the last frame's disposal. Each step costs what it
// touches: the last frame's rectangle for disposals 2 and 3, the new frame's
// for keeping what disposal 3 will give back; only a screen given back to
// the background whole is filled whole.
bool PxImageGIF::PreparePaletteCanvas(std::unique_ptr<PxImage>& canvas, int32_t n, uint32_t depth,
                                      const uint8_t* table, uint32_t tableSize, bool afterTrueColour,
                                      const GifRect& frame, uint32_t clearDepth) {
  if (n == 0) {
    canvas.reset(new (std::nothrow) PxImage());
    if (!canvas) return false;
    const uint32_t canvasDepth = std::max(depth, clearDepth);
    if (!canvas->Create(static_cast<uint32_t>(m_screenWidth), static_cast<uint32_t>(m_screenHeight), canvasDepth,
                        kFormatGif)) {
      SetLastError(canvas->LastError());
      return false;
    }
    if (!m_clearPending) {
      if (!SpendScreenWork(static_cast<double>(canvas->ImageBytes()))) return false;
      const int32_t fill = m_ownClearIndex ? m_fillIndex : m_gceTransparent;
      std::memset(canvas->PixelRows(), FillByte(canvasDepth, fill), canvas->ImageBytes());
    }
    if (table) canvas->LoadPaletteFromTriples(table, tableSize);
    if (!m_ownClearIndex) m_fillIndex = info.backgroundIndex;
  } else if (m_previousDisposal == 2 && LastFrameCoveredScreen()) {
    // The whole screen goes back to the background: a screen composed in
    // true colour starts again on a palette canvas, as nothing of it shows.
    canvas.reset(new (std::nothrow) PxImage());
    if (!canvas) return false;
    if (!canvas->Create(static_cast<uint32_t>(m_screenWidth), static_cast<uint32_t>(m_screenHeight),
                        std::max(afterTrueColour ? depth : Bpp(), clearDepth), kFormatGif)) {
      SetLastError(canvas->LastError());
      return false;
    }
    if (!afterTrueColour && PaletteSize() > 0) {
      std::memcpy(canvas->PaletteData(), PaletteData(), 4 * size_t{std::min(PaletteSize(), canvas->PaletteSize())});
    }
    if (!m_clearPending) {
      if (!SpendScreenWork(static_cast<double>(canvas->ImageBytes()))) return false;
      std::memset(canvas->PixelRows(), FillByte(canvas->Bpp(), m_fillIndex), canvas->ImageBytes());
    }
  } else {
    canvas.reset(new (std::nothrow) PxImage());
    if (!canvas) return false;
    const ImageInfoBlock kept = info;
    canvas->AdoptFrom(*this, false);
    info = kept;
    info.pixels = nullptr;
    info.rowStride = 0;
    if (canvas->Bpp() < clearDepth) {
      if (!SpendScreenWork(static_cast<double>(canvas->ImageBytes()) * clearDepth / canvas->Bpp())) return false;
      if (!canvas->RaiseBitDepth(clearDepth)) {
        SetLastError(canvas->LastError());
        return false;
      }
    }
    if (m_previousDisposal == 2) {
      const double rectBytes = static_cast<double>(m_lastWidth) * m_lastHeight * canvas->Bpp() / 8.0;
      if (!SpendScreenWork(rectBytes)) return false;
      ClearRect(*canvas, m_lastLeft, m_lastTop, m_lastWidth, m_lastHeight, m_fillIndex);
    } else if (m_previousDisposal == 3 && m_hasKeptRect) {
      if (!SpendScreenWork(static_cast<double>(m_lastWidth) * m_lastHeight)) return false;
      RestoreKeptRect(*canvas);
    }
  }
  m_hasKeptRect = false;
  if (!canvas->HasPixels()) {
    SetLastError(canvas->LastError());
    return false;
  }
  if (m_ownClearIndex) canvas->PaletteData()[m_fillIndex] = UniqueClearColour(*canvas, m_fillIndex);
  if (info.disposal == 3) {
    if (!SpendScreenWork(static_cast<double>(frame.width) * frame.height)) return false;
    KeepRectForRestore(*canvas, frame);
  }
  return true;
}

// Keeps the indices under the frame about to be drawn, with the palette
// they show: the frame may bring a palette of its own or turn the screen
// to true colour before they are given back.
void PxImageGIF::KeepRectForRestore(const PxImage& canvas, const GifRect& frame) {
  const int32_t left = frame.left, top = frame.top, fw = frame.width, fh = frame.height;
  const int32_t sh = static_cast<int32_t>(canvas.Height());
  m_keptIndices.resize(size_t(fw) * size_t(fh));
  for (int32_t r = 0; r < fh; ++r) {
    const int32_t y = sh - 1 - (top + r);
    uint8_t* to = &m_keptIndices[size_t(r) * size_t(fw)];
    if (canvas.Bpp() == 8) {
      std::memcpy(to, canvas.RowAt(static_cast<uint32_t>(y)) + left, size_t(fw));
    } else {
      for (int32_t x = 0; x < fw; ++x) to[x] = canvas.PixelIndexAtUnchecked(left + x, y);
    }
  }
  m_keptPaletteSize = canvas.PaletteSize();
  std::memcpy(m_keptPalette, canvas.PaletteData(), 4 * size_t{m_keptPaletteSize});
  m_hasKeptRect = true;
}

// Gives the last frame's rectangle back its kept indices. The canvas is at
// least as deep as when they were kept, and outside the rectangle its
// pixels showed the same colours through both palettes (a frame whose
// palette would change them is composed in true colour), so the kept
// palette is put back with them.
void PxImageGIF::RestoreKeptRect(PxImage& canvas) {
  const int32_t sh = static_cast<int32_t>(canvas.Height());
  for (int32_t r = 0; r < m_lastHeight; ++r) {
    const int32_t y = sh - 1 - (m_lastTop + r);
    const uint8_t* from = &m_keptIndices[size_t(r) * size_t(m_lastWidth)];
    if (canvas.Bpp() == 8) {
      std::memcpy(canvas.RowAt(static_cast<uint32_t>(y)) + m_lastLeft, from, size_t(m_lastWidth));
    } else {
      for (int32_t x = 0; x < m_lastWidth; ++x) canvas.StorePixelIndexUnchecked(m_lastLeft + x, y, from[x]);
    }
  }
  const uint32_t entries = std::min(m_keptPaletteSize, canvas.PaletteSize());
  std::memcpy(canvas.PaletteData(), m_keptPalette, 4 * size_t{entries});
  canvas.info.lastColorValid = false;
}

// Whether the background a clear gives back (the whole screen before frame
// 0, the last frame's rectangle after its disposal 2) is still visible once
// this frame is drawn: not where the frame covers all of it with opaque
// pixels.
bool PxImageGIF::ClearShows(int32_t n, const GifRect& frame) const {
  int32_t left = 0, top = 0, width = m_screenWidth, height = m_screenHeight;
  if (n > 0) {
    if (m_previousDisposal != 2) return false;
    left = m_lastLeft;
    top = m_lastTop;
    width = m_lastWidth;
    height = m_lastHeight;
  }
  if (width <= 0 || height <= 0) return false;
  if (info.backgroundIndex >= 0) return true;
  return !(frame.left <= left && frame.top <= top && frame.left + frame.width >= left + width &&
           frame.top + frame.height >= top + height);
}

// The colour the screen's own clear index shows where transparency cannot
// be kept (a BMP or JPEG of the screen): the screen's background colour, or
// the next colour no other entry of the palette has, so that a writer that
// names transparency by colour hides no visible pixel.
RGBQUAD PxImageGIF::UniqueClearColour(const PxImage& canvas, int32_t index) const {
  uint32_t taken[256];
  size_t count = 0;
  for (uint32_t i = 0; i < canvas.PaletteSize() && i < 256; ++i)
    if (static_cast<int32_t>(i) != index) taken[count++] = RgbKey(canvas.PaletteData()[i]);
  std::sort(taken, taken + count);
  uint32_t key = RgbKey(m_clearColour);
  while (std::binary_search(taken, taken + count, key)) key = (key + 1) & 0xFFFFFF;
  return RGBQUAD{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), 0};
}

// An 8-bit palette index no pixel of `image` shows (only the rows of the
// frame its data reached, when `image` is this object holding the frame);
// -1 when it shows all 256. A shallower image leaves the indices past its
// depth unused.
int32_t PxImageGIF::IndexNotShown(const PxImage& image) {
  if (image.Bpp() < 8) return static_cast<int32_t>(1u << image.Bpp());
  if (!SpendScreenWork(static_cast<double>(image.ImageBytes()))) return -1;
  const int32_t w = static_cast<int32_t>(image.Width()), h = static_cast<int32_t>(image.Height());
  const bool frame = &image == this && m_rowDrawn.size() == static_cast<size_t>(h);
  bool used[256] = {};
  for (int32_t r = 0; r < h; ++r) {
    if (frame && !FrameRowDrawn(r)) continue;
    const uint8_t* row = image.RowAt(static_cast<uint32_t>(h - 1 - r));
    for (int32_t x = 0; x < w; ++x) used[row[x]] = true;
  }
  for (int32_t i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return -1;
}

// Fills a new palette screen with an index the decoded frame (held by this
// object, when `frameDrawn`) does not show, its clear index from now on;
// when the frame shows all 256, the screen is made in true colour instead.
bool PxImageGIF::FillPendingClear(PxImage& canvas, int32_t n, bool frameDrawn) {
  m_clearPending = false;
  const int32_t unused = frameDrawn ? IndexNotShown(*this) : 0;
  int32_t fill = unused;
  if (unused < 0) {
    m_hasKeptRect = false;
    if (m_screenWorkRefused || !ClearOnTrueColourScreen(n, false)) return false;
    if (m_screenTrueColour) return true;
    fill = n == 0 ? m_gceTransparent : m_fillIndex;  // too large for true colour: as before
  } else {
    m_ownClearIndex = true;
    m_fillIndex = unused;
    canvas.PaletteData()[unused] = UniqueClearColour(canvas, unused);
  }
  if (!SpendScreenWork(static_cast<double>(canvas.ImageBytes()))) return false;
  std::memset(canvas.PixelRows(), FillByte(canvas.Bpp(), fill), canvas.ImageBytes());
  return true;
}

// Where no palette index can stand for the clear, the screen goes to true
// colour, where a clear is transparent whatever the frames' indices: the
// palette screen this object holds turns before the disposal (`convert`),
// or, once the palette screen was made anew, a new screen is made instead.
// A screen too large to hold in true colour keeps its clear opaque.
bool PxImageGIF::ClearOnTrueColourScreen(int32_t n, bool convert) {
  if (3.0 * m_screenWidth * m_screenHeight > kPxImageMaxMemory) return true;
  if (convert) return ScreenToTrueColour(*this);
  m_screenTrueColour = true;
  m_canvas24.reset();
  return PrepareTrueColourScreen(n);
}

// Makes the palette screen this object's picture, the frame's own fields
// kept; its transparent index is the screen's clear index.
void PxImageGIF::TakeScreen(PxImage& canvas) {
  const int32_t background = m_fillIndex < static_cast<int32_t>(canvas.PaletteSize()) ? m_fillIndex : 0;
  const ImageInfoBlock kept = info;
  AdoptFrom(canvas, false);
  const uint32_t stride = info.rowStride;
  uint8_t* pixels = info.pixels;
  info = kept;
  info.rowStride = stride;
  info.pixels = pixels;
  info.backgroundIndex = background;
  info.lastColorValid = false;
}

bool PxImageGIF::ProcessImage(PxFile* file, const uint8_t* d, int32_t n) {
  const int32_t left = pw::LoadLE16(d), top = pw::LoadLE16(d + 2), fw = pw::LoadLE16(d + 4), fh = pw::LoadLE16(d + 6);
  const uint8_t flags = d[8];
  // A frame reaching past the screen is drawn clipped to it: its data keeps
  // its full width, the frame image only the part that shows. A frame with
  // nothing on the screen still counts: it shows the screen as it is.
  const bool onScreen = ShowsOnScreen(left, top, fw, fh);
  const GifRect frame = onScreen ? GifRect{left, top, std::min(fw, m_screenWidth - left), std::min(fh, m_screenHeight - top)}
                                 : GifRect{std::min(left, m_screenWidth), std::min(top, m_screenHeight), 0, 0};

  uint8_t localTable[768] = {};
  const uint8_t* table = nullptr;
  uint32_t tableSize = 0;
  if (flags & 0x80) {
    tableSize = 2u << (flags & 7);
    file->ReadBlock(localTable, 3, tableSize);
    table = localTable;
  } else if (m_hasGlobalTable) {
    tableSize = m_globalTableSize;
    table = m_globalTable;
  }
  const uint32_t depth = tableSize <= 2 ? 1 : tableSize <= 16 ? 4 : 8;
  const int32_t afterTable = file->Position();
  if (n == 0 && info.backgroundIndex >= 0) m_clearColour = RGBQUAD{0, 0, 0, 0};

  // A first frame that covers the whole screen is the screen: it is decoded
  // in place instead of being drawn on a filled copy, so a large picture
  // costs one buffer, not two. (With disposal 3 the filled screen is kept
  // anyway, so that case takes the common road.)
  const bool wholeScreen = !m_screenTrueColour && n == 0 && left == 0 && top == 0 &&
                           frame.width == m_screenWidth && frame.height == m_screenHeight && info.disposal != 3;
  // A screen composed in true colour that goes back to the background whole
  // starts again on a palette canvas.
  const bool wholeClear = n > 0 && m_previousDisposal == 2 && LastFrameCoveredScreen();
  const bool leaveTrueColour = m_screenTrueColour && !m_trueColorCanvas && wholeClear;
  if (leaveTrueColour) {
    m_screenTrueColour = false;
    m_canvas24.reset();
    std::vector<uint8_t>().swap(m_clear24);
  }
  // Where the file names no transparent index, what a clear gives back is
  // still transparent, as browsers show it: the palette screen takes an
  // index of its own for it, past every table drawn on it (at a deeper
  // palette when that one is full), and goes to true colour where an 8-bit
  // palette has none free.
  if (n == 0 || wholeClear) {
    m_screenTableSize = 0;
    if (m_ownClearIndex) {
      m_ownClearIndex = false;
      m_fillIndex = -1;
    }
  }
  m_screenTableSize = std::max(m_screenTableSize, tableSize);
  // With every entry of an 8-bit palette in some table, an index no pixel
  // uses is taken instead: of a screen made anew, one the frame does not
  // use (chosen once it is decoded); else one the screen does not show.
  uint32_t clearDepth = 0;
  m_clearPending = false;
  const bool namesNoClear = n == 0 ? info.backgroundIndex < 0 : m_fillIndex < 0;
  if (!m_screenTrueColour && namesNoClear && ClearShows(n, frame)) {
    const uint32_t screenDepth = n == 0 || leaveTrueColour ? depth : std::max(Bpp(), depth);
    clearDepth = DepthWithFreeEntry(screenDepth, m_screenTableSize);
    if (clearDepth > screenDepth && double(m_screenWidth) * m_screenHeight * clearDepth / 8 > kPxImageMaxMemory) {
      clearDepth = 0;  // a deeper screen would pass the picture limit: the clear stays opaque, as before
    } else if (clearDepth > 0) {
      m_ownClearIndex = true;
      m_fillIndex = static_cast<int32_t>(m_screenTableSize);
    } else if (n == 0 || wholeClear) {
      m_clearPending = true;  // the new screen is filled once its index is known
    } else {
      const int32_t unused = IndexNotShown(*this);
      if (unused >= 0) {
        clearDepth = 8;
        m_ownClearIndex = true;
        m_fillIndex = unused;
      } else if (m_screenWorkRefused || !ClearOnTrueColourScreen(n, true)) {
        return false;
      }
    }
  }
  std::unique_ptr<PxImage> canvas;
  if (wholeScreen) {
    m_fillIndex = info.backgroundIndex;
  } else if (m_screenTrueColour ? !PrepareTrueColourScreen(n)
                                : !PreparePaletteCanvas(canvas, n, depth, table, tableSize, leaveTrueColour, frame,
                                                        clearDepth)) {
    return false;
  }

  if (!onScreen) {
    // Nothing to draw: the data is passed over, the screen stays as the
    // disposal before it left it.
    if (m_clearPending && !FillPendingClear(*canvas, n, false)) return false;
    int32_t badCodes = 0;
    DecodeLzw(file, nullptr, fw, &badCodes);
    if (info.escape != 0) return false;
    if (badCodes > 0) {
      info.bDamaged = true;
      SetLastError("GIF: damaged image data");
    }
    if (!m_screenTrueColour) TakeScreen(*canvas);
    m_rowDrawn.clear();
    m_lastLeft = frame.left;
    m_lastTop = frame.top;
    m_lastWidth = 0;
    m_lastHeight = 0;
    SkipImageData(file, afterTable, badCodes);
    return KeepFrame(n);
  }

  // The frame itself, decoded into this object.
  if (!Create(static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height), depth, kFormatGif)) {
    return false;
  }
  if (table) LoadPaletteFromTriples(table, tableSize);
  if (info.backgroundIndex >= 0 && tableSize < 256) {
    for (uint32_t i = tableSize; i < PaletteSize(); ++i) StorePaletteEntry(static_cast<uint8_t>(i), 255, 255, 255);
  }
  info.lastColorValid = false;
  // Rows the data does not reach are transparent (or index 0), never
  // whatever the allocation held; they are not drawn on the screen.
  // (Create hands the block over cleared: a fill of 0 leaves the memory of
  // a large frame untouched until its rows arrive.)
  const uint8_t frameFill = FillByte(depth, info.backgroundIndex >= 0 ? info.backgroundIndex : 0);
  if (frameFill != 0) {
    if (!SpendScreenWork(static_cast<double>(ImageBytes()))) return false;
    std::memset(PixelRows(), frameFill, ImageBytes());
  }
  m_rowDrawn.assign(static_cast<size_t>(frame.height), 0);

  m_interlaced = (flags & 0x40) != 0;
  m_interlaceRow = 0;
  m_interlaceStep = 8;
  m_interlaceHeight = fh;
  m_interlacePass = 0;
  GifRowIterator rows{this, fh - 1};
  int32_t badCodes = 0;
  DecodeLzw(file, &rows, fw, &badCodes);
  if (info.escape != 0) return false;
  if (badCodes > 0) {
    info.bDamaged = true;
    SetLastError("GIF: damaged image data");
  } else if (std::find(m_rowDrawn.begin(), m_rowDrawn.end(), 0) != m_rowDrawn.end()) {
    info.bDamaged = true;
    SetLastError("GIF: image data ends before the last row");
  }

  if (m_clearPending && !FillPendingClear(*canvas, n, true)) return false;

  if (wholeScreen) {
    // What the filled screen would show: the frame's pixels (its transparent
    // ones have the fill's index), and the fill where the data never reached.
    const uint8_t fill = FillByte(depth, m_gceTransparent);
    for (int32_t r = 0; r < frame.height; ++r) {
      if (!FrameRowDrawn(r) && fill != frameFill) {
        std::memset(RowAt(static_cast<uint32_t>(frame.height - 1 - r)), fill, info.rowStride);
      }
    }
    info.backgroundIndex = m_fillIndex < static_cast<int32_t>(PaletteSize()) ? m_fillIndex : 0;
    info.lastColorValid = false;
  } else if (m_screenTrueColour) {
    if (!DrawOnTrueColourScreen(left, top, true)) return false;
  } else {
    if (canvas->Bpp() < Bpp()) {
      if (!SpendScreenWork(static_cast<double>(canvas->ImageBytes()) * Bpp() / canvas->Bpp())) return false;
      if (!canvas->RaiseBitDepth(Bpp())) {
        SetLastError(canvas->LastError());
        return false;
      }
    }
    if (n > 0 && !PaletteOverlayKeepsColours(*canvas, left, top)) {
      if (m_screenWorkRefused || !MoveScreenToTrueColour(*canvas, left, top)) return false;
    } else {
      OverlayFrame(canvas.get(), left, top);
      const uint32_t entries = PaletteSize() < canvas->PaletteSize() ? PaletteSize() : canvas->PaletteSize();
      if (entries > 0) std::memcpy(canvas->PaletteData(), PaletteData(), 4 * size_t{entries});
      if (m_ownClearIndex) canvas->PaletteData()[m_fillIndex] = UniqueClearColour(*canvas, m_fillIndex);
      TakeScreen(*canvas);
    }
  }
  m_lastLeft = frame.left;
  m_lastTop = frame.top;
  m_lastWidth = frame.width;
  m_lastHeight = frame.height;

  SkipImageData(file, afterTable, badCodes);
  return KeepFrame(n);
}

// Keeps the composed screen of frame n in the list of every frame, when
// asked, and remembers the frame's disposal for the next one.
bool PxImageGIF::KeepFrame(int32_t n) {
  if (info.getAllFrames) {
    if (n == 0) {
      const int32_t count = info.frameCount;
      ReleaseFrames();
      info.frameCount = count;
      const double screenBytes = m_screenTrueColour ? static_cast<double>(m_canvas24->ImageBytes())
                                                    : static_cast<double>(ImageBytes());
      if (static_cast<double>(count) * screenBytes > kFrameListLimit) {
        SetLastError("GIF: too many frames to keep in memory");
        return false;
      }
      frames = new (std::nothrow) PxImage*[static_cast<size_t>(count)]();
      if (!frames) return false;
      frameListSize = count;
      m_keptFrameBytes = 0;
    }
    PxImage* kept = nullptr;
    if (m_screenTrueColour) {
      kept = new (std::nothrow) PxImage();
      if (kept && !FinishTrueColourScreen(*kept)) {
        delete kept;
        kept = nullptr;
      }
    } else {
      kept = new (std::nothrow) PxImage(*this, true);
    }
    if (!kept || !kept->HasPixels()) {
      delete kept;
      SetLastError("GIF: too many frames to keep in memory");
      return false;
    }
    // Screens composed in true colour are three times the size of the first.
    m_keptFrameBytes += static_cast<double>(kept->ImageBytes());
    if (m_keptFrameBytes > kFrameListLimit || n >= frameListSize) {
      delete kept;
      SetLastError("GIF: too many frames to keep in memory");
      return false;
    }
    kept->info.getAllFrames = false;
    frames[n] = kept;
  }

  m_previousDisposal = info.disposal;
  return true;
}

std::unique_ptr<PxImageGIF> PxImageGIF::NewWorker() {
  std::unique_ptr<PxImageGIF> gif(new (std::nothrow) PxImageGIF());
  if (gif && !gif->m_work) gif.reset();
  return gif;
}

// No allocation failure leaves the library as an exception: the dispatch
// and the tools expect a false result with a text.
bool PxImageGIF::Decode(PxFile* file) {
  try {
    return DecodeScreen(file);
  } catch (const std::bad_alloc&) {
    SetLastError(kNoMemory);
    return false;
  }
}

bool PxImageGIF::DecodeScreen(PxFile* file) {
  // The texts say why a read failed; without them the caller would be left
  // with whatever an earlier operation wrote.
  if (!file) {
    SetLastError("null file handler");
    return false;
  }
  if (!m_work) {
    SetLastError(kNoMemory);
    return false;
  }
  uint8_t header[13];
  if (file->ReadBlock(header, 1, 13) != 13 || std::memcmp(header, "GIF8", 4) != 0) {
    SetLastError("Not a GIF file");
    return false;
  }
  m_screenWidth = pw::LoadLE16(header + 6);
  m_screenHeight = pw::LoadLE16(header + 8);
  m_screenWork = 0;
  m_screenWorkRefused = false;
  m_pictureBytes = 0;
  if (info.escape == -1) {
    this->header.biWidth = m_screenWidth;
    this->header.biHeight = m_screenHeight;
    info.formatId = kFormatGif;
    return true;
  }
  m_hasGlobalTable = (header[10] & 0x80) != 0;
  m_globalTableSize = m_hasGlobalTable ? 2u << (header[10] & 7) : 0;
  if (m_hasGlobalTable) file->ReadBlock(m_globalTable, 3, m_globalTableSize);

  const int32_t count = CountFrames(file, header + 6);
  info.frameCount = count;
  m_screenWorkBudget = std::max(kScreenWorkFloor, kScreenWorkPerDataByte * m_pictureBytes);
  if (info.frame < 0 || info.frame >= count) {
    SetLastError(count == 0 ? "GIF: no image could be read" : "GIF: no such frame in the file");
    return false;
  }
  // Counting read every extension; the scan below reads them again in order.
  m_gceFlags = 0;
  m_gceDelay = 0;
  m_gceTransparent = 0;
  info.backgroundIndex = -1;
  info.frameDelay = 0;
  info.disposal = 0;

  // A file of several frames without a global table whose first frame
  // leaves part of the screen uncovered is composed in true colour: a
  // true-colour picture stored as tiles with tables of their own (as this
  // library writes one) is one, however thin.
  // What a clear shows where transparency cannot be kept: the screen's
  // background colour (black without a global table).
  m_clearColour = RGBQUAD{0, 0, 0, 0};
  if (m_hasGlobalTable && header[11] < m_globalTableSize) {
    const uint8_t* c = m_globalTable + 3 * header[11];
    m_clearColour = RGBQUAD{c[2], c[1], c[0], 0};
  }
  m_fillIndex = -1;
  m_ownClearIndex = false;
  m_screenTableSize = 0;
  m_trueColorCanvas = !m_hasGlobalTable && count > 1 &&
                      (m_firstImageWidth < m_screenWidth || m_firstImageHeight < m_screenHeight);
  m_screenTrueColour = m_trueColorCanvas;
  m_canvas24.reset();
  m_hasKeptRect = false;
  m_previousDisposal = 0;
  int32_t wanted = info.frame;

  bool expecting = true;
  int32_t frameNumber = 0;
  bool composed = false;
  for (;;) {
    if (info.escape > 0) return false;
    const int b = file->GetByte();
    if (b < 0) break;
    if (!expecting) {
      if (b == 0) expecting = true;
      continue;
    }
    if (b == 0x21) {
      if (!ReadExtension(file)) break;
      continue;
    }
    if (b == 0x2C) {
      uint8_t d[9];
      if (file->ReadBlock(d, 1, 9) != 9) break;
      if (!ProcessImage(file, d, frameNumber)) return false;
      composed = true;
      // A true-colour picture stored as tiles (as this library writes one)
      // is a run of frames without delay: a frame of no delay is never shown
      // alone, the frames after it are drawn at once.
      if (frameNumber == wanted && m_trueColorCanvas && m_gceDelay == 0 && wanted + 1 < count) ++wanted;
      if (frameNumber == wanted && !info.getAllFrames) break;
      ++frameNumber;
      continue;
    }
    if (b == 0x3B) break;
    if (b != 0) expecting = false;
  }
  if (!composed) {
    SetLastError("GIF: no image could be read");
    return false;
  }

  if (m_screenTrueColour && m_canvas24) {
    PxImage screen;
    if (!FinishTrueColourScreen(screen)) return false;
    const ImageInfoBlock kept = info;
    AdoptFrom(screen, false);
    const uint32_t stride = info.rowStride;
    uint8_t* pixels = info.pixels;
    const int32_t backgroundIndex = info.backgroundIndex;
    const RGBQUAD background = info.backgroundColor;
    info = kept;
    info.rowStride = stride;
    info.pixels = pixels;
    info.backgroundColor = background;
    info.backgroundIndex = backgroundIndex;
    info.lastColorValid = false;
    m_canvas24.reset();
  }
  return true;
}
