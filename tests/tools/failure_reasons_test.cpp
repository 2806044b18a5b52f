// A picture that fails says why, in its result line and once in the end
// box: a full disk, a source that is damaged or no picture at all, a
// cloning source that is no JPEG or is missing, a receiving picture that
// cannot be read whole, a damaged GIF. Pictures made by ImageMagick (and a
// TIFF by Pillow); the runs go through the tools' own entry points.
//
// The full disk is made for one forked child: a filter on its system calls
// fails every write with ENOSPC, as the kernel fails them on a full disk,
// on any machine and without mounting anything. The child hands its lines
// and box back through shared memory.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

#include "imagelib/PxImage.h"
#include "tests/platform/temp_tree.h"
#include "tests/tools/resize_rule.h"
#include "tests/tools/tools_test_support.h"
#include "tools/CloneExif.h"
#include "tools/Convertor.h"
#include "tools/ResizePictures.h"

using namespace tooltest;

namespace {

constexpr const char* kUnreadable = " Failed! (无法读取：文件已损坏或不是可识别的图片)\n";
constexpr const char* kUnreadableNote = "有的文件已损坏或不是可识别的图片，无法读取，没有处理！\n";

std::string N(const std::wstring& wide) { return pw::WideToNarrow(wide); }
std::string Box(const RunReport& report) { return N(RunReportText(report)); }

// Every write of this process (and its threads) to a file fails with ENOSPC
// from now on.
bool FillTheDisk() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 8, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendfile, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The terminal is no disk: what the child says on stderr gets out.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSPC),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `run` in a child whose disk is full; what it returns comes back.
std::string OnAFullDisk(const std::function<std::string()>& run) {
  constexpr size_t kBytes = 1 << 16;
  void* shared = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return "no shared memory";
  auto* text = static_cast<char*>(shared);
  std::strcpy(text, "the child did not run");
  const pid_t child = ::fork();
  if (child == 0) {
    if (!FillTheDisk()) {
      std::strcpy(text, "no system-call filter here");
      ::_exit(1);
    }
    const std::string told = run();
    std::strncpy(text, told.c_str(), kBytes - 1);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string told(text);
  ::munmap(shared, kBytes);
  return told;
}

class FailureReasons : public ::testing::Test {
 protected:
  std::string Picture(const std::string& rel, const std::string& options = "-size 64x48 gradient:red-blue") {
    const std::string path = dir_ / rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(Sh("convert-im6.q16 " + options + " " + Quote(path))) << path;
    return path;
  }

  pwtest::TempTree dir_;
};

// A full disk: nothing is written, the originals stay, and each tool says
// why beside the failed file (no log is kept for dropped files) and once in
// the box.
TEST_F(FailureReasons, AFullDiskIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime tells readable memory by writing it into a pipe
  // and stops the process when that write fails otherwise than it expects.
  GTEST_SKIP() << "the system-call filter would stop the sanitizer's runtime";
#endif
  const std::string jpeg = Picture("a.jpg"), png = Picture("b.png", "-size 2x2 xc:red");
  const std::string jpegBefore = pwtest::ReadAll(jpeg);
  constexpr const char* kFull = " Failed! (磁盘空间不足)\n";
  constexpr const char* kFullNote = "磁盘空间不足，有的结果没有写入，原文件保持不变！\n";

  const std::string resized = OnAFullDisk([&] {
    SetResizeRule(false, true, false, 32, 32);
    ResizeRequest request;
    request.sources = SplitSources(W(jpeg));
    request.overwrite = true;
    const ResizeOutcome outcome = RunResize(request, nullptr, nullptr);
    return N(g_ResizeLog.at(0)) + "|" + Box(outcome.report);
  });
  EXPECT_EQ(resized, "Resize" + jpeg + kFull + "|" + kFullNote + "有 1 个文件处理失败！\n没有日志记录的失败文件：\n  " +
                         jpeg + " (磁盘空间不足)\n");
  EXPECT_EQ(pwtest::ReadAll(jpeg), jpegBefore);

  // Every writer, whether it flushes its file itself or leaves that to
  // the close.
  const std::string converted = OnAFullDisk([&] {
    ConvertRequest request;
    request.sources = SplitSources(W(png));
    request.sameFolder = true;
    request.targets = {true, true, false, true};  // BMP, JPEG, GIF
    const ConvertOutcome outcome = RunConvert(request, nullptr, nullptr);
    std::string lines;
    for (const std::wstring& line : g_ConvertLog) lines += N(line);
    return lines + "|" + Box(outcome.report);
  });
  EXPECT_EQ(converted.substr(0, converted.find('|')),
            "Convert" + png + kFull + "Convert" + png + kFull + "Convert" + png + kFull);
  EXPECT_NE(converted.find(std::string("|") + kFullNote), std::string::npos) << converted;

  // Cloning rewrites the receiving picture.
  const std::string source = Picture("s/c.jpg"), receiving = Picture("r/c.jpg");
  ASSERT_TRUE(Sh("exiftool -q -overwrite_original -Artist=Someone " + Quote(source)));
  const std::string receivingBefore = pwtest::ReadAll(receiving);
  const std::string cloned = OnAFullDisk([&] {
    const CloneBatchOutcome outcome =
        RunCloneExifBatch(W(dir_ / "s"), W(dir_ / "r"), {L"*.jpg"}, 2, nullptr, nullptr);
    return N(g_CloneExifLog.at(0)) + "|" + Box(outcome.report);
  });
  EXPECT_EQ(cloned.substr(0, cloned.find('|')), "CloneExif" + source + kFull);
  EXPECT_NE(cloned.find(std::string("|") + kFullNote), std::string::npos) << cloned;
  EXPECT_EQ(pwtest::ReadAll(receiving), receivingBefore);
}

// A file no reader takes, and a JPEG cut in its scan (read only in part,
// so never written over itself): said in the folder's log and the box. A
// name with a carriage return keeps its entry on one line in both.
TEST_F(FailureReasons, ADamagedOrUnreadableSourceIsNamed) {
  const std::string folder = dir_.Mkdir("photos");
  const std::string whole = Picture("photos/whole.jpg", "-size 320x240 plasma:fractal -quality 95");
  const std::string cut = folder + "/cut.jpg";
  const std::string bytes = pwtest::ReadAll(whole);
  dir_.Write("photos/cut.jpg", bytes.substr(0, bytes.size() / 2));
  std::filesystem::remove(whole);
  const std::string junk = dir_.Write("photos/junk\rname.png", "not a picture");

  SetResizeRule(false, true, false, 32, 32);
  ResizeRequest request;
  request.sources = SplitSources(W(folder));
  request.patterns = {L"*.jpg", L"*.png"};
  request.overwrite = true;
  const ResizeOutcome outcome = RunResize(request, nullptr, nullptr);
  EXPECT_EQ(outcome.done, 0u);
  EXPECT_EQ(pwtest::ReadAll(folder + "/log.log"),
            "Resize" + cut + " Failed! (源文件已损坏，只能读出一部分，没有覆盖)\n" + "Resize" + folder +
                "/junk\\rname.png" + kUnreadable);
  EXPECT_EQ(pwtest::ReadAll(cut), bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(Box(outcome.report), std::string(kUnreadableNote) +
                                     "有的源文件已损坏，只能读出一部分；为免丢失原图，没有覆盖！\n"
                                     "有 2 个文件处理失败！\n失败记录见日志：\n  " +
                                     folder + "/log.log\n");

  // Dropped, the file has no log: the box names it, on one line, and why.
  ConvertRequest convert;
  convert.sources = SplitSources(W(junk));
  convert.sameFolder = true;
  const ConvertOutcome converted = RunConvert(convert, nullptr, nullptr);
  EXPECT_EQ(N(g_ConvertLog.at(0)), "Convert" + junk + kUnreadable);
  EXPECT_EQ(Box(converted.report), std::string(kUnreadableNote) +
                                       "有 1 个文件处理失败！\n没有日志记录的失败文件：\n  " + folder +
                                       "/junk\\rname.png (无法读取：文件已损坏或不是可识别的图片)\n");
}

// A cloning source that is no JPEG (a TIFF, as the file dialog offers) and
// one missing from the source tree: the receiving pictures stay, and the
// log and box say why.
TEST_F(FailureReasons, ACloningSourceThatGivesNoTagsIsNamed) {
  const std::string source = dir_.Mkdir("s"), receiving = dir_.Mkdir("r");
  Picture("s/x.tif");
  const std::string x = Picture("r/x.tif"), y = Picture("r/y.jpg");
  const std::string xBefore = pwtest::ReadAll(x), yBefore = pwtest::ReadAll(y);
  const CloneBatchOutcome outcome =
      RunCloneExifBatch(W(source), W(receiving), {L"*.tif", L"*.jpg"}, 2, nullptr, nullptr);
  EXPECT_EQ(outcome.done, 0u);
  EXPECT_EQ(pwtest::ReadAll(receiving + "/log.log"), "CloneExif" + source + "/x.tif Failed! (源文件不是JPEG图片)\n" +
                                                         "CloneExif" + source + "/y.jpg Failed! (源文件不存在)\n");
  EXPECT_EQ(Box(outcome.report),
            "只能从JPEG图片克隆EXIF，源文件不是JPEG的图片没有处理！\n"
            "有的图片在源目录中没有对应的文件，没有处理！\n有 2 个文件处理失败！\n失败记录见日志：\n  " +
                receiving + "/log.log\n");
  EXPECT_EQ(pwtest::ReadAll(x), xBefore);
  EXPECT_EQ(pwtest::ReadAll(y), yBefore);
  EXPECT_FALSE(std::filesystem::exists(receiving + "/x.jpg"));
}

// A receiving picture of another format that reads only in part (a TIFF
// cut at half its size, whose missing rows the reader fills in) or not at
// all becomes no JPEG: the pair fails, the line and the box say why, and
// the picture stays as it was. In single mode, and in a batch without a
// source tree (which clears the EXIF of pictures of any format).
TEST_F(FailureReasons, AReceivingPictureThatCannotBeReadWholeIsNamed) {
  constexpr const char* kBadReceiving = " Failed! (接收EXIF的图片已损坏或无法读取)\n";
  constexpr const char* kBadReceivingNote = "有的接收EXIF的图片已损坏或无法读取，没有处理！";
  const std::string folder = dir_.Mkdir("r");
  const std::string made = Picture("made.png", "-size 640x480 plasma:fractal -depth 8");
  const std::string whole = folder + "/whole.tif", cut = folder + "/cut.tif";
  ASSERT_TRUE(TiffWithItsDirectoryFirst(made, whole));
  const std::string bytes = pwtest::ReadAll(whole);
  dir_.Write("r/cut.tif", bytes.substr(0, bytes.size() / 2));
  {
    PxImage image;
    ASSERT_TRUE(image.LoadFile(W(cut), kFormatTif));
    ASSERT_EQ(image.Width(), 640u);
    ASSERT_TRUE(image.IsDamaged());
  }
  const std::string junk = dir_.Write("junk.png", "not a picture");
  const std::string source = Picture("giver.jpg");
  ASSERT_TRUE(Sh("exiftool -q -overwrite_original -Artist=Giver " + Quote(source)));

  for (const std::string& receiving : {cut, junk}) {
    SCOPED_TRACE(receiving);
    const std::string before = pwtest::ReadAll(receiving);
    EXPECT_FALSE(RunCloneExifSingle(W(source), W(receiving), false));
    EXPECT_EQ(N(g_CloneExifLog.at(0)), "CloneExif" + source + kBadReceiving);
    EXPECT_EQ(N(CloneSingleFailureBoxText()), std::string("克隆EXIF失败！\n") + kBadReceivingNote);
    EXPECT_EQ(N(CloneSingleFailureStatusText()), "克隆EXIF失败！(接收EXIF的图片已损坏或无法读取)");
    EXPECT_EQ(pwtest::ReadAll(receiving), before);
    EXPECT_FALSE(std::filesystem::exists(receiving.substr(0, receiving.rfind('.')) + ".jpg"));
  }

  const CloneBatchOutcome outcome = RunCloneExifBatch(L"", W(folder), {L"*.tif"}, 2, nullptr, nullptr);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(outcome.failed, 1u);
  const std::string log = pwtest::ReadAll(folder + "/log.log");
  EXPECT_NE(log.find("->" + folder + "/whole.jpg\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CloneExif" + std::string(kBadReceiving)), std::string::npos) << log;
  EXPECT_EQ(Box(outcome.report), std::string(kBadReceivingNote) + "\n有 1 个文件处理失败！\n失败记录见日志：\n  " +
                                     folder + "/log.log\n");
  EXPECT_EQ(pwtest::ReadAll(cut), bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(std::filesystem::exists(folder + "/cut.jpg"));
}

// A GIF whose first frame, or a later one, ends early is damaged: over
// the original it is refused, dropped alone (resized frame by frame on its
// own) or inside a folder, and the line and the box say so.
TEST_F(FailureReasons, ADamagedGifIsNamed) {
  constexpr const char* kDamaged = " Failed! (源文件已损坏，只能读出一部分，没有覆盖)\n";
  constexpr const char* kDamagedNote = "有的源文件已损坏，只能读出一部分；为免丢失原图，没有覆盖！\n";
  const struct {
    const char* name;
    const char* frames;  // the noise frame's data is most of the file
    double keep;         // share of the file kept
  } cases[] = {
      {"first", "\\( -size 64x64 xc:gray +noise Random \\) -size 64x64 xc:red xc:blue", 0.4},
      {"later", "-size 64x64 xc:red \\( xc:gray +noise Random \\) xc:blue", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = Picture(std::string(c.name) + "/made.gif", c.frames);
    const std::string bytes = pwtest::ReadAll(made);
    std::filesystem::remove(made);
    const std::string cut = dir_.Write(std::string(c.name) + "/cut.gif",
                                       bytes.substr(0, static_cast<size_t>(bytes.size() * c.keep)));
    const std::string kept = pwtest::ReadAll(cut);
    SetResizeRule(false, true, false, 32, 32);
    ResizeRequest request;
    request.overwrite = true;
    request.sources = SplitSources(W(cut));
    const ResizeOutcome alone = RunResize(request, nullptr, nullptr);
    EXPECT_EQ(N(g_ResizeLog.at(0)), "Resize" + cut + kDamaged);
    EXPECT_EQ(Box(alone.report), std::string(kDamagedNote) + "有 1 个文件处理失败！\n没有日志记录的失败文件：\n  " +
                                     cut + " (源文件已损坏，只能读出一部分，没有覆盖)\n");
    request.sources = SplitSources(W(dir_ / c.name));
    request.patterns = {L"*.gif"};
    RunResize(request, nullptr, nullptr);
    EXPECT_EQ(pwtest::ReadAll(dir_ / c.name + "/log.log"), "Resize" + cut + kDamaged);
    EXPECT_EQ(pwtest::ReadAll(cut), kept);
  }
}

}  // namespace
