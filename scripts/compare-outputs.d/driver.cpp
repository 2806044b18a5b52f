// One operation of the output comparison, run on one build's libraries:
//
//   pw_compare_driver OPERATION WORKDIR SOURCE [PARTNER]
//
// WORKDIR holds the picture(s) to work on (copied there by the caller; the
// operation may change them, as the tools change a user's files). The
// driver calls the tools' window-free entry points as the panels do and
// prints one JSON object: the outcome, the texts the user would read, and
// for a plain decode the picture's facts; a decode also writes its pixels
// to WORKDIR/pixels.rgba. Every output file stays in WORKDIR for the caller
// to inspect. A crash or a hang is the caller's to record.
//
// Only entry points every build since the comparison began has are used,
// so the same file compiles against an older tree.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/PxImage.h"
#include "platform/text.h"
#include "tools/ClassifyTool.h"
#include "tools/CloneExif.h"
#include "tools/Convertor.h"
#include "tools/MergeTool.h"
#include "tools/PictureOps.h"
#include "tools/ResizePictures.h"
#include "tools/ToolRun.h"

namespace {

// The most frames a decode reads and dumps: enough to see every disposal
// of the corpus's animations, bounded for hostile frame counts.
constexpr int32_t kMaxFrames = 24;
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 24;

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string Json(const std::wstring& text) { return Json(pw::WideToNarrow(text)); }

std::string Json(const std::vector<std::wstring>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + Json(lines[i]);
  return out + "]";
}

// Collects "key": value pairs and prints them as one object.
class Result {
 public:
  void Add(const std::string& key, const std::string& jsonValue) {
    body_ += (body_.empty() ? "" : ",") + Json(key) + ":" + jsonValue;
  }
  void Text(const std::string& key, const std::string& value) { Add(key, Json(value)); }
  void Text(const std::string& key, const std::wstring& value) { Add(key, Json(value)); }
  void Lines(const std::string& key, const std::vector<std::wstring>& value) { Add(key, Json(value)); }
  void Number(const std::string& key, long long value) { Add(key, std::to_string(value)); }
  void Flag(const std::string& key, bool value) { Add(key, value ? "true" : "false"); }
  void Print() const { std::printf("{%s}\n", body_.c_str()); }

 private:
  std::string body_;
};

// Frames up to this many pixels are written out whole, so the caller can
// count the pixels that differ; larger ones are told by their digest only.
constexpr uint64_t kMaxDumpedPixels = uint64_t{1} << 22;

// Each frame's pixels as RGBA, top row first: their digest (64-bit FNV-1a)
// in the answer, and for small frames the pixels themselves in `out`
// after a line "frame INDEX W H" (W and H 0 when the frame is not written).
void DumpPixels(Result& r, const std::string& prefix, int32_t index, std::ofstream& out, const PxImage& image) {
  const uint32_t w = image.HasPixels() ? image.Width() : 0, h = image.HasPixels() ? image.Height() : 0;
  const bool whole = uint64_t{w} * h <= kMaxDumpedPixels;
  const std::string head = "frame " + std::to_string(index) + " " + std::to_string(whole ? w : 0) + " " + std::to_string(whole ? h : 0) + "\n";
  out.write(head.data(), std::streamsize(head.size()));
  uint64_t digest = 14695981039346656037ull;
  std::vector<uint8_t> row(size_t(w) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The library keeps rows bottom-up.
      const RGBQUAD c = image.PixelColorAt(int32_t(x), int32_t(h - 1 - y), true);
      uint8_t* p = &row[size_t(x) * 4];
      p[0] = c.rgbRed;
      p[1] = c.rgbGreen;
      p[2] = c.rgbBlue;
      p[3] = image.alpha ? c.rgbReserved : 255;
    }
    for (uint8_t b : row) digest = (digest ^ b) * 1099511628211ull;
    if (whole) out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  r.Text(prefix + "pixels", text);
}

void DescribeFrame(Result& r, const std::string& prefix, const PxImage& image) {
  r.Number(prefix + "width", image.Width());
  r.Number(prefix + "height", image.Height());
  r.Number(prefix + "bpp", image.Bpp());
  r.Number(prefix + "palette", image.PaletteSize());
  r.Flag(prefix + "alpha", image.alpha != nullptr);
  r.Number(prefix + "transparent_index", image.info.backgroundIndex);
  r.Number(prefix + "delay", image.info.frameDelay);
  r.Number(prefix + "disposal", image.info.disposal);
  r.Number(prefix + "offset_x", image.info.frameOffsetX);
  r.Number(prefix + "offset_y", image.info.frameOffsetY);
}

// The picture as the library reads it: the first frame with the file's
// facts, then every further frame.
void Decode(Result& r, const std::wstring& source, const std::string& workdir) {
  PxImage image;
  const bool ok = image.LoadFile(source, ImageTypeFromPath(source));
  r.Text("outcome", !ok ? "refused" : image.IsDamaged() ? "damaged" : "success");
  r.Text("text", image.LastError());
  if (!ok) return;
  r.Number("frames", image.info.frameCount);
  r.Number("format", image.info.formatId);
  r.Number("x_dpi", image.info.xDpi);
  r.Number("y_dpi", image.info.yDpi);
  r.Flag("exif", image.info.exif.present);
  r.Number("exif_orientation", image.info.exif.orientation);
  r.Text("exif_time", std::string(image.info.exif.dateTime, strnlen(image.info.exif.dateTime, 20)));
  DescribeFrame(r, "", image);
  std::ofstream out(workdir + "/pixels.rgba", std::ios::binary);
  DumpPixels(r, "", 0, out, image);
  // Every further frame is read from the file's start again: bounded by a
  // count of frames and of pixels, so a hostile file cannot make this run
  // much longer than its first frame did.
  // The last frame too, where composing a long animation costs most.
  std::vector<int32_t> wanted;
  for (int32_t i = 1; i < std::min(image.info.frameCount, kMaxFrames); ++i) wanted.push_back(i);
  if (image.info.frameCount > kMaxFrames) wanted.push_back(image.info.frameCount - 1);
  uint64_t pixels = uint64_t{image.Width()} * image.Height();
  for (int32_t i : wanted) {
    if (pixels > kMaxFramePixels && i != image.info.frameCount - 1) continue;
    PxImage frame;
    frame.info.frame = i;
    const std::string prefix = "frame" + std::to_string(i) + "_";
    const bool frameOk = frame.LoadFile(source, ImageTypeFromPath(source));
    r.Text(prefix + "outcome", !frameOk ? "refused" : frame.IsDamaged() ? "damaged" : "success");
    r.Text(prefix + "text", frame.LastError());
    if (!frameOk) continue;
    DescribeFrame(r, prefix, frame);
    DumpPixels(r, prefix, i, out, frame);
    pixels += uint64_t{frame.Width()} * frame.Height();
  }
}

void Report(Result& r, const RunReport& report) {
  r.Text("report", RunReportText(report));
  r.Flag("clean", report.Clean());
}

// Conversion of the one file to one format, as the panel runs a group of
// dropped files; the results land beside the source.
void Convert(Result& r, const std::wstring& source, const std::string& format, bool photoTime) {
  g_ConvertKeepModifyTime = true;
  g_ConvertSetPhotoTime = photoTime;
  g_ConvertGrayscale = false;
  ConvertRequest request;
  request.sources = SplitSources(source);
  request.patterns = {kConvertDefaultPatterns};
  request.targets = ConvertTargets{format == "bmp", format == "jpg", format == "png", format == "gif"};
  request.sameFolder = true;
  request.threadCount = 1;
  const ConvertOutcome outcome = RunConvert(request, nullptr, nullptr);
  r.Text("outcome", outcome.done ? "success" : "failed");
  r.Number("done", long(outcome.done));
  r.Number("failed", long(outcome.failed));
  r.Lines("log", g_ConvertLog);
  Report(r, outcome.report);
}

void Resize(Result& r, const std::wstring& source, bool overwrite) {
  g_ResizeFixedWidth = false;
  g_ResizeKeepRatio = true;
  g_ResizeFixedHeight = false;
  g_ResizeGrayscale = false;
  g_ResizeIgnoreMin = false;
  g_ResizeWidth = 40;
  g_ResizeHeight = 40;
  ResizeRequest request;
  request.sources = SplitSources(source);
  request.patterns = {kResizeDefaultPatterns};
  request.overwrite = overwrite;
  request.threadCount = 1;
  const ResizeOutcome outcome = RunResize(request, nullptr, nullptr);
  r.Text("outcome", outcome.done ? "success" : "failed");
  r.Number("done", long(outcome.done));
  r.Number("not_done", long(outcome.notDone));
  r.Number("too_large", long(outcome.tooLarge));
  r.Lines("log", g_ResizeLog);
  Report(r, outcome.report);
}

void Clone(Result& r, const std::wstring& source, const std::wstring& receiving) {
  bool cleared = false;
  const bool ok = RunCloneExifSingle(source, receiving, false, &cleared);
  r.Text("outcome", ok ? "success" : "failed");
  r.Flag("cleared", cleared);
  r.Lines("log", g_CloneExifLog);
}

void Merge(Result& r, const std::wstring& first, const std::wstring& second, bool vertical,
           int32_t fixedSize) {
  MergeRequest request;
  request.sources = SplitSources(first + L"|" + second);
  request.vertical = vertical;
  request.fixedSize = fixedSize;
  const MergeOutcome outcome = RunMerge(request, nullptr, nullptr);
  r.Text("outcome", outcome.failed ? "failed" : outcome.outputs.empty() ? "nothing" : "success");
  r.Number("outputs", long(outcome.outputs.size()));
  Report(r, outcome.report);
}

void Sort(Result& r, const std::wstring& source) {
  r.Text("outcome", "success");
  r.Text("shooting_month", ShootingMonthFolder(source));
  r.Text("resolution", ResolutionFolder(source));
  std::wstring stated;
  r.Flag("shooting_time_read", ReadShootingTime(source, stated));
  r.Text("shooting_time", stated);
}

// The caller's memory limit, so a decoder that runs away is stopped here
// as a failed allocation (or a crash the caller records), not by the system.
void LimitMemory() {
  const char* limit = std::getenv("PW_COMPARE_MEMORY_MB");
  if (!limit) return;
  const rlim_t bytes = rlim_t(std::strtoull(limit, nullptr, 10)) << 20;
  if (bytes == 0) return;
  rlimit rl{bytes, bytes};
  setrlimit(RLIMIT_AS, &rl);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OPERATION WORKDIR SOURCE [PARTNER]\n", argv[0]);
    return 2;
  }
  LimitMemory();
  const std::string op = argv[1];
  const std::string workdir = argv[2];
  const std::wstring source = pw::NarrowToWide(argv[3]);
  const std::wstring partner = argc > 4 ? pw::NarrowToWide(argv[4]) : std::wstring();
  g_JpegQuality = 90;
  Result r;
  r.Text("op", op);
  if (op == "decode") {
    Decode(r, source, workdir);
  } else if (op.rfind("convert-", 0) == 0) {
    // convert-FMT or convert-FMT-time
    const std::string format = op.substr(8, 3);
    Convert(r, source, format, op.size() > 11);
  } else if (op == "resize-beside" || op == "resize-inplace") {
    Resize(r, source, op == "resize-inplace");
  } else if (op == "clone") {
    Clone(r, source, partner);
  } else if (op == "merge-h") {
    Merge(r, source, partner, false, -1);
  } else if (op == "merge-v") {
    Merge(r, source, partner, true, 60);
  } else if (op == "sort") {
    Sort(r, source);
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  r.Print();
  return 0;
}
