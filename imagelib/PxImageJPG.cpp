#include "imagelib/PxImageJPG.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "imagelib/PxFile.h"
#include "imagelib/PxJpegBridge.h"

namespace {

constexpr uint32_t kJpegOptionIndex = 3;

// Destroys a libjpeg object on every way out of a codec call.
struct DecompressGuard {
  jpeg_decompress_struct* cinfo;
  ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};
struct CompressGuard {
  jpeg_compress_struct* cinfo;
  ~CompressGuard() { jpeg_destroy_compress(cinfo); }
};

}  // namespace

bool ApplyExifDensity(PxImage& image, const ExifSummary& e) {
  if (!e.present || e.resolutionUnit == 0.0f || (e.xResolution == 0.0f && e.yResolution == 0.0f))
    return false;
  // The unit is held as its length in inches: 1 for an inch (and for
  // "none"), about 0.39 for a centimetre, less for the smaller ones.
  const double x = e.xResolution, y = e.yResolution, inches = e.resolutionUnit;
  PictureDensity density;
  if (e.resolutionUnitTag == 1)
    density = StatedDensity(DensityUnit::kAspect, x, y);
  else if (inches == 1.0)
    density = StatedDensity(DensityUnit::kInch, x, y);
  else if (e.resolutionUnitTag == 3)
    density = StatedDensity(DensityUnit::kCentimetre, x, y);
  else
    density = StatedDensity(DensityUnit::kMetre, x / (inches * 0.0254), y / (inches * 0.0254));
  if (density.unit == DensityUnit::kNone) return false;
  image.SetDensity(density);
  return true;
}

PxImageJPG::PxImageJPG() {
  InitDefaults(kFormatJpg);
  std::memset(&info.exif, 0, sizeof info.exif);
}

PxImageJPG::~PxImageJPG() = default;

bool PxImageJPG::LoadExifSummary(PxFile* file) {
  // A summary left from an earlier picture must not pass for this one's.
  std::memset(&info.exif, 0, sizeof info.exif);
  m_sectionReader = std::make_unique<ExifSectionReader>(&info.exif);
  const int32_t start = file->Position();
  m_sectionReader->ReadSections(file, ExifSectionReader::kDigestExif);
  file->SeekTo(start, 0);
  return info.exif.present;
}

bool PxImageJPG::Decode(PxFile* file) {
  if (!file) return false;
  const bool exifFound = LoadExifSummary(file);

  JpegErrorTrap trap;
  InitJpegErrorTrap(&trap, info.lastError);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kJpegTransferBytes]);
  PxFileJpegBridge bridge;
  InitJpegBridge(&bridge, file, buffer.get());
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  DecompressGuard guard{&cinfo};
  if (!TrapCreateDecompress(&cinfo, &trap, &bridge)) return false;
  if (!TrapReadHeader(&cinfo, &trap)) return false;

  const uint32_t options = info.codecOptions[kJpegOptionIndex];
  if (options & 0x80) cinfo.out_color_space = JCS_GRAYSCALE;
  if (options & 0x100) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = static_cast<uint8_t>(static_cast<int>(info.jpegQuality + 0.5f));
  }
  if (options & 0x200) cinfo.dither_mode = static_cast<J_DITHER_MODE>(ditherMode);
  if (options & 0x400) cinfo.two_pass_quantize = FALSE;
  if (options & 0x800) cinfo.do_fancy_upsampling = FALSE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = info.jpegScale ? info.jpegScale : 1;

  if (!TrapCalcOutputDimensions(&cinfo, &trap)) return false;
  if (info.escape == -1) {
    header.biWidth = static_cast<int32_t>(cinfo.output_width);
    header.biHeight = static_cast<int32_t>(cinfo.output_height);
    info.formatId = kFormatJpg;
    ForgetThumbnail();
    return true;
  }

  // The size is known from the header: refuse a picture the container could
  // not hold before libjpeg allocates anything for its pixels.
  const uint32_t bpp = cinfo.output_components == 1 ? 8 : 24;
  if (static_cast<float>(cinfo.output_width) * static_cast<float>(cinfo.output_height) *
          static_cast<float>(bpp) * 0.125f > kPxImageMaxMemory) {
    SetLastError("PXIMAGE_MAX_MEMORY exceeded");
    return false;
  }

  if (!TrapStartDecompress(&cinfo, &trap)) return false;
  if (!Create(cinfo.output_width, cinfo.output_height,
              static_cast<uint32_t>(cinfo.output_components) * 8, kFormatJpg))
    return false;

  // The EXIF resolution where the block states one, else the JFIF density.
  // Without a JFIF header libjpeg still reports its 1:1 default: such a
  // file states nothing.
  const bool exifDensity = exifFound && ApplyExifDensity(*this, info.exif);
  if (!exifDensity && cinfo.saw_JFIF_marker) {
    const DensityUnit unit = cinfo.density_unit == 0   ? DensityUnit::kAspect
                             : cinfo.density_unit == 2 ? DensityUnit::kCentimetre
                                                       : DensityUnit::kInch;
    // An aspect ratio needs both of its parts.
    if (unit != DensityUnit::kAspect || (cinfo.X_density != 0 && cinfo.Y_density != 0))
      SetDensity(StatedDensity(unit, cinfo.X_density, cinfo.Y_density));
  }

  if (cinfo.out_color_space == JCS_GRAYSCALE && !cinfo.quantize_colors) {
    MakeGrayPalette();
    header.biClrUsed = 256;
  } else if (cinfo.quantize_colors) {
    const int n = cinfo.actual_number_of_colors;
    if (cinfo.out_color_components == 3) {
      LoadPaletteFromArrays(static_cast<uint32_t>(n), cinfo.colormap[0], cinfo.colormap[1],
                            cinfo.colormap[2]);
    } else {
      LoadPaletteFromArrays(static_cast<uint32_t>(n), cinfo.colormap[0], cinfo.colormap[0],
                            cinfo.colormap[0]);
    }
    header.biClrUsed = static_cast<uint32_t>(n);
  } else {
    header.biClrUsed = 0;
  }

  const bool cmyk = cinfo.output_components == 4 && !cinfo.quantize_colors;
  const bool rgb = cinfo.output_components == 3 && !cinfo.quantize_colors;
  const int rows = TrapReadRows(&cinfo, &trap, this, cmyk, rgb);
  if (rows <= 0) return false;
  if (!TrapFinishDecompress(&cinfo, &trap)) return false;
  if (trap.damaged) info.bDamaged = true;

  ForgetThumbnail();
  return true;
}

// The thumbnail lies in the section reader's memory, which dies with this
// object; the summary is copied out of it, so it must not point there.
void PxImageJPG::ForgetThumbnail() {
  info.exif.thumbnailPointer = nullptr;
  info.exif.thumbnailSize = 0;
}

bool PxImageJPG::Encode(PxFile* file) {
  if (!CanEncodeTo(file)) return false;
  const bool grey = PaletteSize() > 0 && HasGrayPalette() && Bpp() == 8;
  if (PaletteSize() > 0 && !grey) {
    SetLastError("JPEG can save only RGB or GreyScale images");
    return false;
  }

  const int32_t start = file->Position();
  JpegErrorTrap trap;
  InitJpegErrorTrap(&trap, info.lastError);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kJpegTransferBytes]);
  PxFileJpegBridge bridge;
  InitJpegBridge(&bridge, file, buffer.get());

  JpegEncodeSettings settings{};
  settings.width = Width();
  settings.height = Height();
  settings.grey = grey;
  settings.options = info.codecOptions[kJpegOptionIndex];
  settings.smoothing = smoothingFactor;
  const float q = info.jpegQuality + 0.5f;
  settings.quality = q < 1.0f ? 1 : q > 100.0f ? 100 : static_cast<int>(q);
  settings.density = JfifDensityOf(info.density);
  {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    CompressGuard guard{&cinfo};
    if (!TrapCreateCompress(&cinfo, &trap, &bridge, settings)) return false;
    if (!TrapWriteRows(&cinfo, &trap, this, !grey)) return false;
    if (!TrapFinishCompress(&cinfo, &trap)) return false;
  }

  // A decoded picture written again keeps its EXIF block and comment in
  // front of the new tables and image data.
  if (m_sectionReader && m_sectionReader->Summary()->present) {
    m_sectionReader->KeepExifAndComment();
    if (!file->SeekTo(start, 0) ||
        !m_sectionReader->ReadSections(file, ExifSectionReader::kReadImageData) ||
        !file->SeekTo(start, 0) || !m_sectionReader->WriteSections(file)) {
      SetLastError(*m_sectionReader->LastError() ? m_sectionReader->LastError()
                                                 : "Write Error in JPEG file");
      return false;
    }
  }
  return true;
}
