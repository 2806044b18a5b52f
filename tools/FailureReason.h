// Why a picture failed, said the way the size-limit failures say it: after
// "Failed!" in its result line, and once in the end box. Kept apart from
// the tools so that the log, the box and the failed-file list of dropped
// files use the same texts.
#pragma once

#include <string>
#include <vector>

#include "tools/PictureOps.h"
#include "tools/ToolRun.h"

enum class FailureReason {
  kNone,           // no reason known: the bare "Failed!" line
  kUnreadable,     // the source does not open as a picture
  kDamaged,        // readable only in part, and not written over itself
  kDiskFull,       // no space left (or the quota used up) for the result
  kFileTooLarge,   // the result beyond the file size the system allows
  kNotJpegSource,  // a cloning source that is no JPEG file
  kNoSource,       // a cloning source that does not exist
  kBadReceiving,   // a receiving picture of a clone that cannot be read whole
  kExifTooLong,    // an EXIF block too long to read, where the result must carry it
};

// The reason a failed write's error number gives: a full disk or quota, a
// file beyond the allowed size; kNone for any other error.
FailureReason WriteFailureReason(int error);

// The same for the write step that just failed, from the error number it
// left (the workers clear it before their writes: only a full disk, a quota
// or a file-size limit is named, never a stale error of a step that worked).
FailureReason ReasonOfFailedWrite();

// The reason a picture operation's failure gives (kNone for a size beyond
// the picture limit, which the tools tell on their own).
FailureReason ReasonOf(const PictureFailure& failure);

// The text that follows "Failed! " in a result line, e.g. "(磁盘空间不足)";
// empty for kNone.
std::wstring FailureReasonText(FailureReason reason);

// failure word + source + " Failed!" (+ " " + the reason's text) + "\n".
std::wstring FailedLine(const std::wstring& failureWord, const std::wstring& source,
                        FailureReason reason);

// The end box's sentence for the reason, e.g. "磁盘空间不足，有的结果没有写入，
// 原文件保持不变！"; empty for kNone.
std::wstring FailureReasonSentence(FailureReason reason);

// The reason a result line tells; kNone for lines without one.
FailureReason ReasonOfLine(const std::wstring& line);

// For every reason the lines tell, its end-box sentence in the report's
// notes, each sentence once however many lines and groups tell it.
void NoteFailureReasons(const std::vector<std::wstring>& lines, RunReport& report);
