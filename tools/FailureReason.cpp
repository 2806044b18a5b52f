/*
 * Turns failures into reasons, and reasons into the texts that report them. Write errors are
 * sorted by their error number, and picture failures by their kind. One table holds each reason's
 * result-line text and its end-box sentence. FailedLine writes lines from that table, ReasonOfLine
 * reads the reason back from such a line, and NoteFailureReasons turns the reasons found in a log
 * into end-box notes.
 */
#include "tools/FailureReason.h"

#include <algorithm>
#include <cerrno>

namespace {

struct ReasonTexts {
  FailureReason reason;
  const wchar_t* line;  // after "Failed! " in the result line
  const wchar_t* box;   // the end box's sentence
};

// No entry exists for kNone, so looking it up finds nothing and both of its texts come out empty.
constexpr ReasonTexts kReasons[] = {
    {FailureReason::kUnreadable, L"(无法读取：文件已损坏或不是可识别的图片)",
     L"有的文件已损坏或不是可识别的图片，无法读取，没有处理！"},
    {FailureReason::kDamaged, L"(源文件已损坏，只能读出一部分，没有覆盖)",
     L"有的源文件已损坏，只能读出一部分；为免丢失原图，没有覆盖！"},
    {FailureReason::kDiskFull, L"(磁盘空间不足)",
     L"磁盘空间不足，有的结果没有写入，原文件保持不变！"},
    {FailureReason::kFileTooLarge, L"(结果超出系统允许的文件大小)",
     L"有的结果超出系统允许的文件大小，没有写入，原文件保持不变！"},
    {FailureReason::kNotJpegSource, L"(源文件不是JPEG图片)",
     L"只能从JPEG图片克隆EXIF，源文件不是JPEG的图片没有处理！"},
    {FailureReason::kNoSource, L"(源文件不存在)",
     L"有的图片在源目录中没有对应的文件，没有处理！"},
    {FailureReason::kBadReceiving, L"(接收EXIF的图片已损坏或无法读取)",
     L"有的接收EXIF的图片已损坏或无法读取，没有处理！"},
    {FailureReason::kExifTooLong, L"(EXIF信息过大，无法读取和携带)",
     L"有的图片EXIF信息过大，无法读取；需要携带EXIF的结果没有写入，原文件保持不变！"},
};

const ReasonTexts* TextsOf(FailureReason reason) {
  for (const ReasonTexts& texts : kReasons)
    if (texts.reason == reason) return &texts;
  return nullptr;
}

}  // namespace

FailureReason WriteFailureReason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return FailureReason::kDiskFull;
    case EFBIG:
      return FailureReason::kFileTooLarge;
    default:
      return FailureReason::kNone;
  }
}

FailureReason ReasonOfFailedWrite() { return WriteFailureReason(errno); }

// kNone and kTooLarge both give kNone; a write failure is judged by the error number the write
// recorded.
FailureReason ReasonOf(const PictureFailure& failure) {
  switch (failure.kind) {
    case PictureFailure::kUnreadable:
      return FailureReason::kUnreadable;
    case PictureFailure::kDamaged:
      return FailureReason::kDamaged;
    case PictureFailure::kWrite:
      return WriteFailureReason(failure.error);
    case PictureFailure::kNone:
    case PictureFailure::kTooLarge:
      break;
  }
  return FailureReason::kNone;
}

std::wstring FailureReasonText(FailureReason reason) {
  const ReasonTexts* texts = TextsOf(reason);
  return texts ? texts->line : L"";
}

std::wstring FailureReasonSentence(FailureReason reason) {
  const ReasonTexts* texts = TextsOf(reason);
  return texts ? texts->box : L"";
}

std::wstring FailedLine(const std::wstring& failureWord, const std::wstring& source,
                        FailureReason reason) {
  const std::wstring text = FailureReasonText(reason);
  // E.g. "Merge", "a.jpg", kDiskFull gives "Mergea.jpg Failed! (磁盘空间不足)\n", and kNone gives
  // "Mergea.jpg Failed!\n".
  return failureWord + source + L" Failed!" + (text.empty() ? L"" : L" " + text) + L"\n";
}

FailureReason ReasonOfLine(const std::wstring& line) {
  for (const ReasonTexts& texts : kReasons)
    if (line.ends_with(L" Failed! " + std::wstring(texts.line) + L"\n")) return texts.reason;
  return FailureReason::kNone;
}

// Notes are added in table order, not in line order.
void NoteFailureReasons(const std::vector<std::wstring>& lines, RunReport& report) {
  for (const ReasonTexts& texts : kReasons) {
    const bool told = std::any_of(lines.begin(), lines.end(), [&texts](const std::wstring& line) {
      return ReasonOfLine(line) == texts.reason;
    });
    // The check keeps a sentence out if an earlier group already noted it.
    if (told && std::find(report.notes.begin(), report.notes.end(), texts.box) == report.notes.end())
      report.notes.push_back(texts.box);
  }
}
