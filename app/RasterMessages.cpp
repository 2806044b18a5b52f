#include "app/RasterMessages.h"

#include "app/CommandIds.h"
#include "app/Resources.h"

namespace pw {
namespace {

// Where the first missing block lies, and the library's sentence when it
// gave one.
wxString FirstBlockLines(const DamageReport& d) {
  wxString text = wxString::Format(LoadString(cmd::IDS_FIRST_MISSING_BLOCK), d.blockRow,
                                   d.blockColumn, d.blockTop, d.blockBottom, d.blockLeft,
                                   d.blockRight);
  if (!d.libraryText.empty()) {
    // A file name in the sentence may be bytes that are no UTF-8.
    wxString said = wxString::FromUTF8(d.libraryText);
    if (said.empty()) said = wxString::From8BitData(d.libraryText.c_str());
    text += "\n" + wxString::Format(LoadString(cmd::IDS_LIBRARY_SAID), said);
  }
  return text;
}

}  // namespace

wxString DamagedImageBoxText(const DamageReport& damage) {
  const wxString where =
      wxString::Format(LoadString(cmd::IDS_DAMAGED_ROWS), damage.firstRow, damage.lastRow);
  return wxString::Format(LoadString(cmd::IDS_IMAGE_DAMAGED_BOX), where) + "\n" +
         FirstBlockLines(damage);
}

wxString NothingReadableText(const DamageReport& damage) {
  return LoadString(cmd::IDS_NO_BLOCK_READS) + "\n" + FirstBlockLines(damage);
}

}  // namespace pw
