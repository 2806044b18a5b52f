// GIF pictures and animations (format id 2). The reader counts a file's
// frames and produces one chosen frame as it looks on the logical screen,
// earlier frames composed underneath by the disposal rules, or every frame
// on request. The writer writes one image (true colour as a mosaic of small
// tiles with local tables) or a list of palette frames as an animation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/PxImage.h"

class PxFile;

// Walks the rows of an image from the top row down (y counts from the
// bottom, as the container's rows do).
struct GifRowIterator {
  PxImage* image = nullptr;
  int32_t y = 0;
};

// A frame's place on the logical screen (rows from the top), clipped to it.
struct GifRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class PxImageGIF : public PxImage {
 public:
  PxImageGIF();
  ~PxImageGIF() override;

  bool Decode(PxFile* file);
  bool Encode(PxFile* file);
  bool Encode(PxFile* file, PxImage** frames, int32_t count);

  const char* Comment() const { return m_comment; }
  void SetComment(const char* text);
  int32_t LoopCount() const { return m_loopCount; }
  void SetLoopCount(int32_t count) { m_loopCount = count; }
  // Bytes of screen memory the last Decode's composition touched (fills,
  // copies, disposals, passes in true colour); the read stops before this
  // would pass a budget bound by the file's picture data.
  double ScreenWork() const { return m_screenWork; }
  double ScreenWorkBudget() const { return m_screenWorkBudget; }
  // Bytes of image data the last Decode's frames carry that count towards
  // the budget (see CountFrames).
  double PictureDataBytes() const { return m_pictureBytes; }

  struct Work;  // read-ahead and LZW tables, allocated once per object

 private:
  // ---- reader
  bool ReadExtension(PxFile* file);
  int32_t CountFrames(PxFile* file, uint8_t* screen);
  int DecodeLzw(PxFile* file, GifRowIterator* rows, int32_t width, int32_t* badCodes);
  int NextCode(PxFile* file);
  int NextDataByte(PxFile* file);
  int StoreDecodedRow(GifRowIterator* rows, uint8_t* pixels, int32_t length);
  void SeekNextImage(PxFile* file, int32_t position);
  void SkipImageData(PxFile* file, int32_t afterTable, int32_t badCodes);
  void OverlayFrame(PxImage* canvas, int32_t left, int32_t top);
  bool PaletteOverlayKeepsColours(const PxImage& canvas, int32_t left, int32_t top);
  bool SpendScreenWork(double bytes);
  bool MoveScreenToTrueColour(const PxImage& canvas, int32_t left, int32_t top);
  bool ScreenToTrueColour(const PxImage& canvas);
  bool ClearShows(int32_t n, const GifRect& frame) const;
  RGBQUAD UniqueClearColour(const PxImage& canvas, int32_t index) const;
  void KeepRectForRestore(const PxImage& canvas, const GifRect& frame);
  void RestoreKeptRect(PxImage& canvas);
  bool LastFrameCoveredScreen() const {
    return m_lastLeft == 0 && m_lastTop == 0 && m_lastWidth == m_screenWidth && m_lastHeight == m_screenHeight;
  }
  bool ProcessImage(PxFile* file, const uint8_t* descriptor, int32_t frameNumber);
  bool KeepFrame(int32_t frameNumber);
  void TakeScreen(PxImage& canvas);
  int32_t IndexNotShown(const PxImage& image);
  bool ClearOnTrueColourScreen(int32_t frameNumber, bool convert);
  bool FillPendingClear(PxImage& canvas, int32_t frameNumber, bool frameDrawn);
  bool DecodeScreen(PxFile* file);
  // A fresh GIF object for the writer's tiles and frames, or null when
  // memory runs out.
  static std::unique_ptr<PxImageGIF> NewWorker();
  bool PreparePaletteCanvas(std::unique_ptr<PxImage>& canvas, int32_t frameNumber, uint32_t depth,
                            const uint8_t* table, uint32_t tableSize, bool afterTrueColour,
                            const GifRect& frame, uint32_t clearDepth);
  bool PrepareTrueColourScreen(int32_t frameNumber);
  bool DrawOnTrueColourScreen(int32_t left, int32_t top, bool keepForRestore);
  bool FinishTrueColourScreen(PxImage& out) const;
  // Frames reaching past the screen are clipped to it; frames with nothing
  // on the screen are counted and draw nothing.
  bool ShowsOnScreen(int32_t left, int32_t top, int32_t width, int32_t height) const {
    return width > 0 && height > 0 && left < m_screenWidth && top < m_screenHeight;
  }
  bool FrameRowDrawn(int32_t rowFromTop) const {
    return rowFromTop >= 0 && static_cast<size_t>(rowFromTop) < m_rowDrawn.size() && m_rowDrawn[rowFromTop];
  }

  // ---- writer
  int32_t TransparentIndexToWrite() const;
  bool WriteHeader(PxFile* file);
  void WriteGraphicControl(PxFile* file);
  void WriteComment(PxFile* file);
  void WriteLoopBlock(PxFile* file);
  void WriteImageBlock(PxFile* file, bool localTable);
  bool EncodeTrueColor(PxFile* file);
  int NextPixelIndex();
  void CompressLzw(int initBits, PxFile* file);
  void WriteRawCodes(int initBits, PxFile* file);
  void CompressRle(int initBits, PxFile* file);
  void OutputCode(int code, PxFile* file);
  void ClearHashTable();
  void WriteBytes(PxFile* file, const void* data, size_t size);
  bool CheckWritten(const char* failureText);

  // Graphic control of the last extension read.
  uint8_t m_gceFlags = 0;
  uint16_t m_gceDelay = 0;
  uint8_t m_gceTransparent = 0;

  // Interlace state.
  bool m_interlaced = false;
  int32_t m_interlaceRow = 0;
  int32_t m_interlaceStep = 8;
  int32_t m_interlaceHeight = 0;
  int32_t m_interlacePass = 0;

  // Reader state across one Decode.
  bool m_hasGlobalTable = false;
  uint32_t m_globalTableSize = 0;
  uint8_t m_globalTable[768] = {};
  int32_t m_screenWidth = 0;
  int32_t m_screenHeight = 0;
  bool m_trueColorCanvas = false;
  // The screen's clear (transparent) index: the first frame's transparent
  // index, or, where the file names none, a palette entry past every table
  // drawn on the screen, chosen once a clear shows (m_ownClearIndex).
  int32_t m_fillIndex = -1;
  bool m_ownClearIndex = false;
  bool m_clearPending = false;      // a new palette screen waits for its clear index
  uint32_t m_screenTableSize = 0;   // entries of the largest table drawn on the screen
  RGBQUAD m_clearColour = {};       // what a clear shows where transparency cannot
  double m_pictureBytes = 0;
  uint8_t m_previousDisposal = 0;
  int32_t m_firstImageWidth = 0;
  int32_t m_firstImageHeight = 0;
  // What the last frame covered on a palette screen (indices, rows from the
  // top) and the palette they showed, kept only when that frame's disposal
  // restores it (3).
  bool m_hasKeptRect = false;
  std::vector<uint8_t> m_keptIndices;
  RGBQUAD m_keptPalette[256] = {};
  uint32_t m_keptPaletteSize = 0;
  double m_keptFrameBytes = 0;   // screens held by the get-all-frames list
  // Screen work of this decode (see ScreenWork), its budget, and whether a
  // step was refused: nothing after it is composed.
  double m_screenWork = 0;
  double m_screenWorkBudget = 0;
  bool m_screenWorkRefused = false;
  // Where the last frame was drawn: its disposal applies to that rectangle.
  int32_t m_lastLeft = 0;
  int32_t m_lastTop = 0;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
  // Rows (from the top) of the frame being decoded that its data reached;
  // rows it never reached are not drawn.
  std::vector<uint8_t> m_rowDrawn;
  // The true-colour screen (of a file without a global table, or of a
  // palette screen whose frames brought colours its palette cannot show),
  // which of its pixels are transparent (rows from the bottom, as the
  // pixels), and what the last frame covered when its disposal restores it.
  // While the screen is in true colour, this object holds the last frame.
  bool m_screenTrueColour = false;
  std::unique_ptr<PxImage> m_canvas24;
  std::vector<uint8_t> m_clear24;
  std::vector<uint8_t> m_saved24;
  std::vector<uint8_t> m_savedClear24;

  // Writer state.
  int32_t m_curX = 0;
  int32_t m_curY = 0;
  int64_t m_pixelsLeft = 0;
  bool m_writeFailed = false;

  char m_comment[256] = {};
  int32_t m_loopCount = 0;

  std::unique_ptr<Work> m_work;
};
