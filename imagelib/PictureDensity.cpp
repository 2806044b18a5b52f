#include "imagelib/PictureDensity.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kInt32Max = 2147483647.0;

bool Stated(double value) { return value > 0.0 && std::isfinite(value); }

// floor(value + 0.5) held within 1..limit.
double RoundedWithin(double value, double limit) {
  const double rounded = std::floor(value + 0.5);
  return std::clamp(rounded, 1.0, limit);
}

double PerMetre(const PictureDensity& d, double value) {
  switch (d.unit) {
    case DensityUnit::kInch: return std::floor(std::floor(value + 0.5) * 10000.0 / 254.0 + 0.5);
    case DensityUnit::kCentimetre: return value * 100.0;
    case DensityUnit::kMetre: return value;
    default: return 0.0;
  }
}

uint16_t JfifField(double value) { return static_cast<uint16_t>(RoundedWithin(value, 65535.0)); }

}  // namespace

PictureDensity StatedDensity(DensityUnit unit, double x, double y) {
  const bool hasX = Stated(x), hasY = Stated(y);
  if (unit == DensityUnit::kNone || (!hasX && !hasY)) return PictureDensity{DensityUnit::kNone, 0.0, 0.0};
  return PictureDensity{unit, hasX ? x : y, hasY ? y : x};
}

bool DensityPerMetre(const PictureDensity& d, int32_t* x, int32_t* y) {
  if (d.unit != DensityUnit::kInch && d.unit != DensityUnit::kCentimetre && d.unit != DensityUnit::kMetre)
    return false;
  *x = static_cast<int32_t>(RoundedWithin(PerMetre(d, d.x), kInt32Max));
  *y = static_cast<int32_t>(RoundedWithin(PerMetre(d, d.y), kInt32Max));
  return true;
}

int32_t DensityDpi(const PictureDensity& d, bool horizontal) {
  const double value = horizontal ? d.x : d.y;
  double dpi = 0.0;
  if (d.unit == DensityUnit::kInch)
    dpi = std::floor(value + 0.5);
  else if (d.unit == DensityUnit::kCentimetre || d.unit == DensityUnit::kMetre)
    dpi = std::floor(PerMetre(d, value) * 0.0254 + 0.5);
  return dpi >= 1.0 && dpi <= kInt32Max ? static_cast<int32_t>(dpi) : 0;
}

void AspectFields(const PictureDensity& d, uint32_t limit, uint32_t* x, uint32_t* y) {
  if (d.unit == DensityUnit::kNone || !Stated(d.x) || !Stated(d.y)) {
    *x = *y = 1;
    return;
  }
  const double larger = std::max(d.x, d.y);
  const double scale = larger > limit ? limit / larger : 1.0;
  *x = static_cast<uint32_t>(RoundedWithin(d.x * scale, limit));
  *y = static_cast<uint32_t>(RoundedWithin(d.y * scale, limit));
}

JfifDensity JfifDensityOf(const PictureDensity& d) {
  switch (d.unit) {
    case DensityUnit::kInch: return JfifDensity{1, JfifField(d.x), JfifField(d.y)};
    case DensityUnit::kCentimetre: return JfifDensity{2, JfifField(d.x), JfifField(d.y)};
    case DensityUnit::kMetre: return JfifDensity{2, JfifField(d.x / 100.0), JfifField(d.y / 100.0)};
    default: {
      uint32_t x = 1, y = 1;
      AspectFields(d, 65535, &x, &y);
      return JfifDensity{0, static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    }
  }
}
