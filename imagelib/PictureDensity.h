// What a picture's file says about its density, in the file's own unit:
// nothing at all, only the shape of a pixel (an aspect ratio), or pixels
// per inch, per centimetre or per metre. The readers record it as stated;
// the writers state it again as closely as their format can, so that a
// picture converted or resized keeps its density in its unit (118 px/cm
// stays 118 px/cm, never 300 dpi) and a picture that states none gives a
// result that claims none. The dpi fields of the info record are derived
// from it for callers that want dots per inch.
#pragma once

#include <cstdint>

enum class DensityUnit : uint8_t {
  kNone = 0,    // the file states no density
  kAspect,      // only the ratio of the two values means anything
  kInch,
  kCentimetre,
  kMetre,
};

struct PictureDensity {
  DensityUnit unit;
  double x;  // pixels per unit along a stored row
  double y;  // pixels per unit along a stored column
};

// The density a file states with `unit` and the two values it holds. A
// value that is missing (0), negative or not a number takes the other's;
// with neither, the file states nothing.
PictureDensity StatedDensity(DensityUnit unit, double x, double y);

// How a file format holds a density: the real units it has, each value a
// whole number from 1 to `limit`; with `fractions`, a density in one of
// those units is held as it stands (a TIFF's rationals).
struct DensityStore {
  bool inch;
  bool centimetre;
  bool metre;
  double limit;
  bool fractions;
};

// The density a format holding densities as `store` states for a picture
// whose density is in a real unit: of the candidates in each unit the
// format has, the one whose values, read back, come closest to the
// picture's (a 2834/m PNG is 72 dpi in a JPEG, 11800/m is 118 px/cm, as
// 300 dpi is 11811/m). The two axes share the unit. On a tie the picture's
// own unit wins, then inch, centimetre, metre. A density in no real unit is
// returned as it is.
PictureDensity StorableDensity(const PictureDensity& density, const DensityStore& store);

// True for a density in a real unit; then its pixels per metre as PNG and
// BMP state them (the closest whole numbers, each at least 1 and at most
// the largest signed 32-bit value).
bool DensityPerMetre(const PictureDensity& density, int32_t* x, int32_t* y);

// The density in dots per inch, rounded; 0 when there is no real unit or
// the value is beyond a signed 32-bit integer.
int32_t DensityDpi(const PictureDensity& density, bool horizontal);

// An aspect ratio (or, for a real unit, the ratio of its values) as two
// whole numbers from 1 to `limit`, scaled down together when either is
// larger, so the ratio holds.
void AspectFields(const PictureDensity& density, uint32_t limit, uint32_t* x, uint32_t* y);

// The JFIF header's density fields: unit 0 with an aspect ratio (1:1 when
// nothing is stated), else unit 1 (dots per inch) or 2 (dots per
// centimetre), whichever comes closer to the picture's density (see
// StorableDensity). Each value is clamped into the 16-bit field, never
// wrapped.
struct JfifDensity {
  uint8_t unit;
  uint16_t x;
  uint16_t y;
};
JfifDensity JfifDensityOf(const PictureDensity& density);
