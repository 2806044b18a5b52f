// The one place where what the raster reader met becomes the window's
// words: which part of a damaged file is missing, in Chinese, with the
// library's own sentence after it for those who need it.
#pragma once

#include <wx/string.h>

#include "raster/ImageRenderer.h"

namespace pw {

// The box shown once when a damaged image opens: "影像部分损坏：" and the
// rows that miss blocks, the first missing block, the library's sentence.
wxString DamagedImageBoxText(const DamageReport& damage);

// The reason of a failed open when not one block of the file could be read.
wxString NothingReadableText(const DamageReport& damage);

}  // namespace pw
