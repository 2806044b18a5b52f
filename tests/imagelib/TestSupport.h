// Helpers shared by the image library tests: scratch folders, running the
// peer programs, reading files, and building small pictures.
#pragma once
#include "tests/needed_programs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "imagelib/PxImage.h"
#include "platform/text.h"

namespace pxtest {

// A fresh folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pwimg-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline int Run(const std::string& command) {
  if (!pwtest::CheckProgramOf(command)) return 127;
  return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The colour of a pixel as one number, whatever the depth: palette entry for
// palette images (so tests compare what is seen, not index choices).
inline uint32_t Rgb(const PxImage& img, int x, int y) {
  RGBQUAD c = img.PixelColorAt(x, y, false);
  return (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
}

// A picture whose every pixel differs from its mirror images: for palette
// depths the index is a hash of (x, y) limited to the palette; for 24 bits
// the colour encodes x and y.
inline uint32_t PatternValue(uint32_t bpp, int x, int y) {
  uint32_t h = uint32_t(x) * 7919u + uint32_t(y) * 104729u + uint32_t(x * y) * 31u;
  h ^= h >> 7;
  switch (bpp) {
    case 1: return h & 1;
    case 4: return h & 15;
    case 8: return h & 255;
    default: return ((uint32_t(x) & 255) << 16) | ((uint32_t(y) & 255) << 8) | (h & 255);
  }
}

inline void FillPattern(PxImage& img) {
  const uint32_t bpp = img.Bpp();
  if (bpp != 24) {
    // A palette whose entries are all distinct, so colours identify indices.
    for (uint32_t i = 0; i < img.PaletteSize(); ++i) {
      img.StorePaletteEntry(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i * 3));
    }
  }
  for (int y = 0; y < int(img.Height()); ++y) {
    for (int x = 0; x < int(img.Width()); ++x) {
      uint32_t v = PatternValue(bpp, x, y);
      if (bpp == 24) img.StorePixelColor(x, y, RGBQUAD{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0});
      else img.StorePixelIndex(x, y, uint8_t(v));
    }
  }
}

// The process's peak of mapped memory, in KiB (VmPeak).
inline long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// What `work` did in a forked child: how far the child's peak of mapped
// memory grew while it ran (KiB; a child starts with its peak at what it
// maps now, so the growth is the work's own), the child's peak resident
// memory (KiB), and the text it returned. grownKiB is -1 when the child did
// not end normally (a limit `work` set stopped it).
struct ChildPeak {
  long grownKiB = -1;
  long residentKiB = 0;
  std::string text;
};
inline ChildPeak PeakGrowthInChild(const std::function<std::string()>& work) {
  ChildPeak result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    close(fds[0]);
    const long before = PeakKiB();
    const std::string text = work();
    const std::string report = std::to_string(PeakKiB() - before) + " " + text;
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child has written all and ended, or was stopped
    report.append(chunk, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return result;
  result.residentKiB = usage.ru_maxrss;  // kilobytes on Linux
  if (!WIFEXITED(status) || report.empty()) return result;
  const size_t space = report.find(' ');
  result.grownKiB = std::stol(report.substr(0, space));
  result.text = space == std::string::npos ? "" : report.substr(space + 1);
  return result;
}

}  // namespace pxtest
