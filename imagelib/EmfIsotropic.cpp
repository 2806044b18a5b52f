#include "imagelib/EmfIsotropic.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/byteorder.h"

namespace {

using pw::LoadLE32;

constexpr uint32_t kSetWindowExtEx = 9, kSetViewportExtEx = 11, kSetMapMode = 17, kScaleViewportExtEx = 31,
                   kScaleWindowExtEx = 32, kSaveDC = 33, kRestoreDC = 34, kEndOfFile = 14;
constexpr int32_t kIsotropic = 7, kAnisotropic = 8;
constexpr size_t kSavedStatesLimit = 4096;

// What the system holds of the mapping. Extents are never 0: the system
// refuses a record that would set one.
struct Mapping {
  int32_t mode = 1;
  int64_t windowX = 1, windowY = 1, viewportX = 1, viewportY = 1;
  bool windowStated = false, viewportStated = false;
};

int32_t Int32At(const uint8_t* b, uint64_t at) { return static_cast<int32_t>(LoadLE32(b + at)); }

int64_t Clamp32(double v) { return static_cast<int64_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); }

// The system's own correction: the viewport shrinks along the axis whose
// device units per logical unit are the larger, keeping its sign and at
// least one unit.
void FixIsotropic(Mapping* m) {
  const double xdim = std::fabs(double(m->viewportX) / double(m->windowX));
  const double ydim = std::fabs(double(m->viewportY) / double(m->windowY));
  if (xdim > ydim) {
    const int64_t v = Clamp32(std::floor(double(m->viewportX) * ydim / xdim + 0.5));
    m->viewportX = v != 0 ? v : (m->viewportX >= 0 ? 1 : -1);
  } else if (xdim < ydim) {
    const int64_t v = Clamp32(std::floor(double(m->viewportY) * xdim / ydim + 0.5));
    m->viewportY = v != 0 ? v : (m->viewportY >= 0 ? 1 : -1);
  }
}

// A scaling by four non-zero factors (x numerator, x denominator, y
// numerator, y denominator); false when the system refuses it.
bool Scale(const uint8_t* record, int64_t* x, int64_t* y) {
  const int64_t xNum = Int32At(record, 8), xDen = Int32At(record, 12);
  const int64_t yNum = Int32At(record, 16), yDen = Int32At(record, 20);
  if (xNum == 0 || xDen == 0 || yNum == 0 || yDen == 0) return false;
  *x = Clamp32(double(*x) * double(xNum) / double(xDen));
  *y = Clamp32(double(*y) * double(yNum) / double(yDen));
  if (*x == 0) *x = 1;
  if (*y == 0) *y = 1;
  return true;
}

void AppendExtent(std::vector<uint8_t>* out, uint32_t type, int64_t x, int64_t y) {
  uint8_t r[16];
  pw::StoreLE32(r, type);
  pw::StoreLE32(r + 4, sizeof r);
  pw::StoreLE32(r + 8, static_cast<uint32_t>(static_cast<int32_t>(x)));
  pw::StoreLE32(r + 12, static_cast<uint32_t>(static_cast<int32_t>(y)));
  out->insert(out->end(), r, r + sizeof r);
}

}  // namespace

void KeepIsotropicAspect(std::vector<uint8_t>* bytes) {
  const uint8_t* b = bytes->data();
  const uint64_t total = bytes->size();
  const uint64_t headerSize = LoadLE32(b + 4);
  std::vector<uint8_t> out;
  std::vector<Mapping> saved;
  uint64_t added = 0;
  try {
    out.reserve(bytes->size());
    out.assign(b, b + headerSize);
    Mapping m;
    for (uint64_t at = headerSize; at + 8 <= total;) {
      const uint8_t* r = b + at;
      const uint32_t type = LoadLE32(r);
      const uint64_t size = LoadLE32(r + 4);
      out.insert(out.end(), r, r + size);
      at += size;
      bool changed = false;
      if (type == kSetMapMode && size >= 12) {
        const int32_t mode = Int32At(r, 8);
        if (mode >= 1 && mode <= kAnisotropic && mode != m.mode) {
          // Every mode but MM_ANISOTROPIC brings extents of its own (for
          // MM_ISOTROPIC the reference device's); MM_ANISOTROPIC keeps
          // those in force.
          if (mode != kAnisotropic) m.windowStated = m.viewportStated = false;
          m.mode = mode;
        }
      } else if ((type == kSetWindowExtEx || type == kSetViewportExtEx) && size >= 16 &&
                 (m.mode == kIsotropic || m.mode == kAnisotropic)) {
        const int64_t x = Int32At(r, 8), y = Int32At(r, 12);
        if (x != 0 && y != 0) {
          if (type == kSetWindowExtEx) {
            m.windowX = x;
            m.windowY = y;
            m.windowStated = true;
          } else {
            m.viewportX = x;
            m.viewportY = y;
            m.viewportStated = true;
          }
          changed = true;
        }
      } else if ((type == kScaleWindowExtEx || type == kScaleViewportExtEx) && size >= 24 &&
                 (m.mode == kIsotropic || m.mode == kAnisotropic)) {
        changed = type == kScaleWindowExtEx ? Scale(r, &m.windowX, &m.windowY)
                                            : Scale(r, &m.viewportX, &m.viewportY);
      } else if (type == kSaveDC) {
        if (saved.size() < kSavedStatesLimit) saved.push_back(m);
      } else if (type == kRestoreDC && size >= 12) {
        // Always relative: that many states back.
        const int64_t n = Int32At(r, 8);
        if (n < 0 && uint64_t(-n) <= saved.size()) {
          m = saved[saved.size() - uint64_t(-n)];
          saved.resize(saved.size() - uint64_t(-n));
          changed = true;
        }
      }
      if (changed && m.mode == kIsotropic && m.windowStated && m.viewportStated) {
        FixIsotropic(&m);
        AppendExtent(&out, kSetWindowExtEx, m.windowX, m.windowY);
        AppendExtent(&out, kSetViewportExtEx, m.viewportX, m.viewportY);
        added += 2;
        // A file of nothing but extent records would triple: such a file
        // keeps the library's own mapping rather than cost that memory.
        if (out.size() > 2 * total) return;
      }
      if (type == kEndOfFile) break;
    }
    if (added == 0) return;
    // The header's byte and record counts.
    const uint64_t records = uint64_t{LoadLE32(b + 52)} + added;
    if (out.size() > UINT32_MAX || records > UINT32_MAX) return;
    pw::StoreLE32(out.data() + 48, static_cast<uint32_t>(out.size()));
    pw::StoreLE32(out.data() + 52, static_cast<uint32_t>(records));
  } catch (const std::bad_alloc&) {
    return;
  }
  bytes->swap(out);
}
