// GIF to GIF frame by frame. Kept apart from the other picture operations
// because it drives the GIF writer's frame-list form directly.
#include <algorithm>
#include <memory>
#include <vector>

#include "core/StringHelpers.h"
#include "imagelib/PxFile.h"
#include "imagelib/PxImageGIF.h"
#include "platform/atomic_file.h"
#include "tools/PictureOps.h"

namespace {

bool ShowsIndex(const PxImage& frame, int32_t index) {
  const int32_t width = static_cast<int32_t>(frame.Width()), height = static_cast<int32_t>(frame.Height());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (frame.PixelIndexAt(x, y) == index) return true;
  return false;
}

// Whether `b` shows through `a`'s palette as through its own. The palettes
// may differ at an entry one of them keeps transparent (the reader gives a
// screen a transparent entry of its own once a clear shows) when the other
// frame shows no pixel of it.
bool SamePalette(const PxImage& a, const PxImage& b) {
  const uint32_t n = a.PaletteSize();
  if (n != b.PaletteSize() || n == 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const RGBQUAD& p = a.PaletteData()[i];
    const RGBQUAD& q = b.PaletteData()[i];
    if (p.rgbRed == q.rgbRed && p.rgbGreen == q.rgbGreen && p.rgbBlue == q.rgbBlue &&
        p.rgbReserved == q.rgbReserved) {
      continue;
    }
    const int32_t index = static_cast<int32_t>(i);
    const bool clearInA = a.info.backgroundIndex == index, clearInB = b.info.backgroundIndex == index;
    if (!clearInA && !clearInB) return false;
    if ((!clearInA && ShowsIndex(a, index)) || (!clearInB && ShowsIndex(b, index))) return false;
  }
  return true;
}

// Whether `next` is transparent at a pixel where `shown` is not.
bool ClearsWhatWasShown(const PxImage& shown, const PxImage& next) {
  if (next.info.backgroundIndex < 0) return false;
  const int32_t width = static_cast<int32_t>(std::min(shown.Width(), next.Width()));
  const int32_t height = static_cast<int32_t>(std::min(shown.Height(), next.Height()));
  const bool shownClear = shown.info.backgroundIndex >= 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (next.IsPixelTransparent(x, y) && !(shownClear && shown.IsPixelTransparent(x, y))) return true;
  return false;
}

// Brings a frame to the standard 8-bit palette. The background index a
// frame carries names its transparent pixels only in its own palette (or,
// in true colour, stands for its transparent colour), so after the
// reduction those pixels are given an index no opaque pixel uses, and the
// frame is written with that index as its transparent one. When the
// reduction shows every colour of the palette, the frame is written opaque.
void ToStandardPalette(PxImage& frame) {
  const int32_t width = static_cast<int32_t>(frame.Width()), height = static_cast<int32_t>(frame.Height());
  const bool transparency = frame.info.backgroundIndex >= 0;
  std::vector<uint8_t> clear;
  if (transparency) {
    clear.resize(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) clear[size_t(y) * size_t(width) + size_t(x)] = frame.IsPixelTransparent(x, y);
  }
  frame.RaiseBitDepth(24);
  frame.DecreaseBpp(8, true);
  if (!transparency || frame.PaletteSize() == 0) return;
  bool used[256] = {};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (!clear[size_t(y) * size_t(width) + size_t(x)]) used[frame.PixelIndexAt(x, y)] = true;
  int32_t free = -1;
  for (int32_t i = 0; i < 256 && free < 0; ++i)
    if (!used[i]) free = i;
  frame.info.backgroundIndex = free;
  if (free < 0) return;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (clear[size_t(y) * size_t(width) + size_t(x)]) frame.StorePixelIndex(x, y, static_cast<uint8_t>(free));
}

}  // namespace

bool ConvertGifFrames(const std::wstring& source, const std::wstring& target, int32_t width,
                      int32_t height, bool grey, CProgressInterface* progress,
                      bool refuseDamaged, bool* damaged, bool* tooLarge,
                      PictureFailure* failure) {
  if (damaged) *damaged = false;
  if (tooLarge) *tooLarge = false;
  PictureFailure ignored;
  PictureFailure& why = failure ? *failure : ignored;
  why = PictureFailure();
  auto refused = [&why](PictureFailure::Kind kind) {
    why.kind = kind;
    return false;
  };
  PxImage first;
  if (!first.LoadFile(source, kFormatGif) || !first.HasPixels())
    return refused(PictureFailure::kUnreadable);
  if (refuseDamaged && first.IsDamaged()) return refused(PictureFailure::kDamaged);
  if (damaged && first.IsDamaged()) *damaged = true;
  const int32_t count = first.info.frameCount > 0 ? first.info.frameCount : 1;

  std::vector<std::unique_ptr<PxImage>> frames;
  for (int32_t i = 0; i < count; ++i) {
    auto frame = std::make_unique<PxImage>();
    frame->info.frame = i;
    if (!frame->LoadFile(source, kFormatGif) || !frame->HasPixels())
      return refused(PictureFailure::kUnreadable);
    if (refuseDamaged && frame->IsDamaged()) return refused(PictureFailure::kDamaged);
    if (damaged && frame->IsDamaged()) *damaged = true;
    // A frame that cannot take the asked size fails the whole picture.
    if (width > 0 && height > 0 &&
        !frame->Rescale(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1)) {
      if (tooLarge) *tooLarge = true;
      return refused(PictureFailure::kTooLarge);
    }
    if (frame->PaletteSize() == 0) ToStandardPalette(*frame);
    if (grey && !frame->ConvertToGray()) return false;
    frames.push_back(std::move(frame));
    if (progress) progress->SetProgress(static_cast<uint64_t>(i), static_cast<uint64_t>(count));
  }
  // Every frame is shown with the first frame's palette: when the frames
  // do not share one, all of them go to the standard palette, so none is
  // shown in another frame's colours.
  bool shared = true;
  for (const auto& frame : frames) shared = shared && SamePalette(*frame, *frames[0]);
  if (!shared) {
    for (const auto& frame : frames) ToStandardPalette(*frame);
  }

  // Each frame is a whole screen drawn over the one before: a pixel a frame
  // leaves transparent where the screen before showed one would keep that
  // pixel, so such screens are each given back to the background first.
  uint8_t disposal = first.info.disposal;
  for (size_t k = 1; k < frames.size() && disposal != 2; ++k)
    if (ClearsWhatWasShown(*frames[k - 1], *frames[k])) disposal = 2;

  const std::string path = WideToNarrow(target);
  if (path.empty()) return false;
  pw::AtomicFile out(path);
  std::vector<PxImage*> list;
  for (const auto& frame : frames) list.push_back(frame.get());
  const auto write = [disposal, &list](FILE* stream) {
    PxIOFile file(stream);
    PxImageGIF writer;
    writer.SetLoopCount(-1);  // written as a loop count of 0: play for ever
    writer.info.disposal = disposal;
    return writer.Encode(&file, list.data(), static_cast<int32_t>(list.size()));
  };
  if (WriteThroughAtomicFile(out, write, &why.error)) return true;
  return refused(PictureFailure::kWrite);
}
