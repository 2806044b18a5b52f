// Camera raw files, read only: identified, loaded and developed by the raw
// decoder into a 24-bit picture in the orientation the file asks for.
#pragma once

#include "imagelib/PxImage.h"

// The RAW format's answer for a file that is not camera raw data at all;
// any other failure text means the file was raw data it could not decode.
inline constexpr const char kRawNotRawText[] = "PxImageRAW: not a raw image";

class PxImageRAW : public PxImage {
 public:
  PxImageRAW() { InitDefaults(kFormatRaw); }
  ~PxImageRAW() override = default;

  bool Decode(PxFile* file);
};
