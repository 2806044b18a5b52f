/*
 * Converts picture densities between inch, centimetre and metre, and picks the whole-number values
 * each file format can hold. StatedDensity cleans up what a reader found. StorableDensity converts
 * that density into each unit a DensityStore allows, rounds it, and keeps the candidate that comes
 * back closest to the original. DensityPerMetre and JfifDensityOf run StatedDensity and then
 * StorableDensity with fixed stores for per-metre headers and JFIF. AspectFields gives JFIF its
 * fallback when there is no real unit.
 */
#include "imagelib/PictureDensity.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kInt32Max = 2147483647.0;

// NaN fails the > 0 test, so it counts as unstated along with 0 and negatives.
bool Stated(double value) { return value > 0.0 && std::isfinite(value); }

// floor(value + 0.5) held within 1..limit.
double RoundedWithin(double value, double limit) {
  const double rounded = std::floor(value + 0.5);
  return std::clamp(rounded, 1.0, limit);
}

double PerMetre(DensityUnit unit, double value) {
  switch (unit) {
    // There are 10000/254 (about 39.37) per metre in one per inch, so 300 dpi gives 11811.02.
    case DensityUnit::kInch: return value * 10000.0 / 254.0;
    case DensityUnit::kCentimetre: return value * 100.0;
    case DensityUnit::kMetre: return value;
    default: return 0.0;
  }
}

double InUnit(DensityUnit unit, double perMetre) {
  switch (unit) {
    case DensityUnit::kInch: return perMetre * 254.0 / 10000.0;
    case DensityUnit::kCentimetre: return perMetre / 100.0;
    default: return perMetre;
  }
}

bool RealUnit(DensityUnit unit) {
  return unit == DensityUnit::kInch || unit == DensityUnit::kCentimetre || unit == DensityUnit::kMetre;
}

// How far a candidate's values, read back, lie from the stated ones: the
// sum of both axes' relative differences.
double Distance(const PictureDensity& stated, const PictureDensity& candidate) {
  double sum = 0.0;
  // Dividing by want is safe only because StorableDensity rejects unstated values first, so want
  // is always above 0.
  for (const auto& [s, c] : {std::pair{stated.x, candidate.x}, std::pair{stated.y, candidate.y}}) {
    const double want = PerMetre(stated.unit, s);
    sum += std::fabs(PerMetre(candidate.unit, c) - want) / want;
  }
  return sum;
}

uint16_t JfifField(double value) { return static_cast<uint16_t>(RoundedWithin(value, 65535.0)); }

}  // namespace

PictureDensity StatedDensity(DensityUnit unit, double x, double y) {
  const bool hasX = Stated(x), hasY = Stated(y);
  if (unit == DensityUnit::kNone || (!hasX && !hasY)) return PictureDensity{DensityUnit::kNone, 0.0, 0.0};
  return PictureDensity{unit, hasX ? x : y, hasY ? y : x};
}

PictureDensity StorableDensity(const PictureDensity& d, const DensityStore& store) {
  // An aspect ratio, no unit, or a missing axis comes back unchanged.
  if (!RealUnit(d.unit) || !Stated(d.x) || !Stated(d.y)) return d;
  // The picture's own unit first: it wins a tie.
  const DensityUnit order[] = {d.unit, DensityUnit::kInch, DensityUnit::kCentimetre, DensityUnit::kMetre};
  PictureDensity best{DensityUnit::kNone, 0.0, 0.0};
  double bestDistance = 0.0;
  for (const DensityUnit unit : order) {
    // Any unit other than inch or centimetre reads the metre flag, which is enough here because
    // d.unit is already a real unit.
    const bool held = unit == DensityUnit::kInch         ? store.inch
                      : unit == DensityUnit::kCentimetre ? store.centimetre
                                                         : store.metre;
    if (!held) continue;
    PictureDensity candidate{unit, d.x, d.y};
    // With fractions, the picture's own unit keeps its exact values and scores distance 0.
    if (!(store.fractions && unit == d.unit)) {
      // For example, 2834/m in inches is 71.98, which rounds to 72. Read back, that is 2834.6/m,
      // so this candidate is off by about 0.0002 on each axis.
      candidate.x = RoundedWithin(InUnit(unit, PerMetre(d.unit, d.x)), store.limit);
      candidate.y = RoundedWithin(InUnit(unit, PerMetre(d.unit, d.y)), store.limit);
    }
    const double distance = Distance(d, candidate);
    // Only a clear improvement displaces an earlier candidate: equal values
    // computed through other units differ in their last bits.
    if (best.unit == DensityUnit::kNone || distance < bestDistance * (1.0 - 1e-9) - 1e-12) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // If the store holds none of the three units, the input is returned unchanged.
  return best.unit == DensityUnit::kNone ? d : best;
}

bool DensityPerMetre(const PictureDensity& d, int32_t* x, int32_t* y) {
  if (!RealUnit(d.unit)) return false;
  // Only metre is allowed, without fractions, so the result is already whole and clamped. The
  // rounding below just converts it.
  constexpr DensityStore kPerMetre{false, false, true, kInt32Max, false};
  const PictureDensity stored = StorableDensity(StatedDensity(d.unit, d.x, d.y), kPerMetre);
  *x = static_cast<int32_t>(RoundedWithin(stored.x, kInt32Max));
  *y = static_cast<int32_t>(RoundedWithin(stored.y, kInt32Max));
  return true;
}

int32_t DensityDpi(const PictureDensity& d, bool horizontal) {
  const double value = horizontal ? d.x : d.y;
  double dpi = 0.0;
  // Metric values go through pixels per metre, so 118 px/cm is 11800/m, which is 299.72 and rounds
  // to 300 dpi.
  if (d.unit == DensityUnit::kInch)
    dpi = std::floor(value + 0.5);
  else if (d.unit == DensityUnit::kCentimetre || d.unit == DensityUnit::kMetre)
    dpi = std::floor(PerMetre(d.unit, value) * 0.0254 + 0.5);
  // NaN fails both comparisons and gives 0.
  return dpi >= 1.0 && dpi <= kInt32Max ? static_cast<int32_t>(dpi) : 0;
}

void AspectFields(const PictureDensity& d, uint32_t limit, uint32_t* x, uint32_t* y) {
  if (d.unit == DensityUnit::kNone || !Stated(d.x) || !Stated(d.y)) {
    *x = *y = 1;
    return;
  }
  const double larger = std::max(d.x, d.y);
  // For example, 100000:50000 with a limit of 65535 scales by 0.65535 and becomes 65535:32768.
  const double scale = larger > limit ? limit / larger : 1.0;
  *x = static_cast<uint32_t>(RoundedWithin(d.x * scale, limit));
  *y = static_cast<uint32_t>(RoundedWithin(d.y * scale, limit));
}

JfifDensity JfifDensityOf(const PictureDensity& d) {
  if (RealUnit(d.unit)) {
    constexpr DensityStore kJfif{true, true, false, 65535.0, false};
    const PictureDensity stored = StorableDensity(StatedDensity(d.unit, d.x, d.y), kJfif);
    if (RealUnit(stored.unit)) {
      // Only inch or centimetre can win here, because kJfif does not allow metre.
      const uint8_t unit = stored.unit == DensityUnit::kInch ? 1 : 2;
      return JfifDensity{unit, JfifField(stored.x), JfifField(stored.y)};
    }
  }
  // This path is reached with an aspect ratio, with no unit, or with a real unit whose values are
  // both unstated (which AspectFields turns into 1:1).
  uint32_t x = 1, y = 1;
  AspectFields(d, 65535, &x, &y);
  return JfifDensity{0, static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
}
