/*
 * Resizes the pictures under a chosen path by width, height or both, optionally without colour and
 * at a chosen JPG quality, saving them renamed or overwritten. BuildControls lays out and binds
 * the controls; FillControls loads them from m_settings, and OnResetResize puts back fixed
 * defaults. State is shared through the g_Resize* globals. The size and ratio handlers,
 * DroppedOneText and OnStartResize write them, and OnStartResize reads the rule back through
 * ResizeRuleFromGlobals. g_ResizeAspect, taken from the last dropped picture whose size was read,
 * lets typing one side fill in the other.
 */
#include "app/panels/ResizePictures.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/Resources.h"
#include "core/FileHelpers.h"
#include "core/PathHelpers.h"
#include "app/panels/BatchRunAdapter.h"
#include "app/panels/SizeStepper.h"
#include "tools/ResizePictures.h"

namespace {

// Ids for this panel's own controls. The path field and quality list use pw ids shared outside
// this file instead.
enum ControlId {
  kNote = 1008,
  kGroupSave = 1009,
  kLabelQuality = 1010,
  kStart = 1011,
  kPatterns = 1013,
  kReset = 1014,
  kGroupSize = 1015,
  kBrowse = 1024,
  kRename = 1025,
  kOverwrite = 1026,
  kKeepRatio = 1027,
  kWidth = 1028,
  kWidthSpin = 1029,
  kHeight = 1030,
  kHeightSpin = 1031,
  kFixedWidth = 1041,
  kFixedHeight = 1042,
  kGrayscale = 1043,
};

}  // namespace

void CResizePictures::BuildControls() {
  new wxTextCtrl(this, pw::kIdPathField, wxEmptyString, wxPoint(24, 84), wxSize(600, 30));
  new wxButton(this, kBrowse, L"浏  览(&B)", wxPoint(636, 82), wxSize(120, 34));
  new wxTextCtrl(this, kPatterns, wxEmptyString, wxPoint(24, 128), wxSize(600, 30));
  new wxStaticText(this, kNote, L"用“|”分隔。", wxPoint(636, 134));

  new wxStaticBox(this, kGroupSave, L"保存方式", wxPoint(24, 176), wxSize(220, 180));
  // wxRB_GROUP starts the group that the overwrite radio joins, so the two save modes exclude each
  // other.
  new wxRadioButton(this, kRename, L"重命名(&R)", wxPoint(44, 204), wxDefaultSize, wxRB_GROUP);
  new wxRadioButton(this, kOverwrite, L"覆 盖(&O)", wxPoint(44, 240));
  new wxCheckBox(this, kGrayscale, L"去掉颜色(&G)", wxPoint(44, 276));
  new wxStaticText(this, kLabelQuality, L"JPG图片质量：", wxPoint(44, 318));
  // Read-only and sorted; its entries and selection come from FillQualityList.
  new wxComboBox(this, pw::kIdQualityList, wxEmptyString, wxPoint(160, 312), wxSize(76, 32),
                 0, nullptr, wxCB_READONLY | wxCB_SORT);

  new wxStaticBox(this, kGroupSize, L"宽高", wxPoint(260, 176), wxSize(496, 180));
  new wxCheckBox(this, kFixedWidth, L"固定宽度(&W)", wxPoint(280, 206));
  new wxCheckBox(this, kKeepRatio, L"保持宽高比(&P)", wxPoint(280, 250));
  new wxCheckBox(this, kFixedHeight, L"固定高度(&H)", wxPoint(280, 294));
  auto* width = new wxTextCtrl(this, kWidth, wxEmptyString, wxPoint(440, 202), wxSize(160, 30));
  // Each stepper is given the edit it steps; FillControls sets both steppers to the stored sizes.
  new pw::SizeStepper(this, kWidthSpin, width, wxPoint(606, 202), wxSize(76, 30));
  auto* height = new wxTextCtrl(this, kHeight, wxEmptyString, wxPoint(440, 290), wxSize(160, 30));
  new pw::SizeStepper(this, kHeightSpin, height, wxPoint(606, 290), wxSize(76, 30));

  auto* start = new wxButton(this, kStart, L"开  始(&S)", wxPoint(500, 376), wxSize(120, 36));
  new wxButton(this, kReset, L"重  置(&C)", wxPoint(636, 376), wxSize(120, 36));
  // Start is the default button, so Enter starts a run.
  start->SetDefault();

  // Only digits and backspace may be typed into the size edits; pasting
  // with Ctrl is not filtered.
  for (int edit : {kWidth, kHeight}) {
    Edit(edit)->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
      const int key = event.GetKeyCode();
      // Skip passes an accepted key on to the edit. Returning without Skip drops the key after the
      // bell.
      if (event.ControlDown() || (key >= '0' && key <= '9') || key == WXK_BACK ||
          key == WXK_DELETE || key == WXK_LEFT || key == WXK_RIGHT || key == WXK_TAB) {
        event.Skip();
        return;
      }
      wxBell();
    });
  }
  Bind(wxEVT_BUTTON, &CResizePictures::OnBrowseFolder, this, kBrowse);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartResize(); }, kStart);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnResetResize(); }, kReset);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnFixedWidth(); }, kFixedWidth);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnFixedHeight(); }, kFixedHeight);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnKeepRatio(); }, kKeepRatio);
  // ChangeValue sends no text event, so the fill-in of the other side does not echo back. The
  // handlers also ignore events while their edit lacks the focus.
  Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnWidthChanged(); }, kWidth);
  Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnHeightChanged(); }, kHeight);
}


void CResizePictures::FillControls() {
  // The folder is loaded only when resizeRememberDir is set; every other control is always loaded.
  if (m_settings.resizeRememberDir) PathField()->ChangeValue(m_settings.resizeDirValue);
  Edit(kPatterns)->ChangeValue(m_settings.resizePicSuffixs);
  // resizeIndex 0 is rename and 1 is overwrite; any other value leaves both radios unchecked.
  Radio(kRename)->SetValue(m_settings.resizeIndex == 0);
  Radio(kOverwrite)->SetValue(m_settings.resizeIndex == 1);
  Check(kFixedWidth)->SetValue(m_settings.resizeKeepWidth);
  Check(kKeepRatio)->SetValue(m_settings.resizeKeepScale);
  Check(kFixedHeight)->SetValue(m_settings.resizeKeepHeight);
  Check(kGrayscale)->SetValue(m_settings.resizeGrayscale);
  Edit(kWidth)->ChangeValue(std::to_wstring(m_settings.resizeWidth));
  Edit(kHeight)->ChangeValue(std::to_wstring(m_settings.resizeHeight));
  // The steppers are set on their own, with the same stored numbers as their edits.
  dynamic_cast<pw::SizeStepper*>(FindWindow(kWidthSpin))->SetValue(m_settings.resizeWidth);
  dynamic_cast<pw::SizeStepper*>(FindWindow(kHeightSpin))->SetValue(m_settings.resizeHeight);
  FillQualityList(dynamic_cast<wxComboBox*>(FindWindow(pw::kIdQualityList)),
                  m_settings.resizeJpgQuality);
}

void CResizePictures::OnDropSources(const std::vector<std::wstring>& dropped) {
  // Forgets the earlier picture's ratio before the shared drop handling, so the old ratio does not
  // outlive this drop unless a new one is read.
  g_ResizeAspect = 0;
  ToolPanelFrame::OnDropSources(dropped);
}

// Fixed width and fixed height exclude each other, and either one turns keep-ratio on. Unchecking
// changes nothing else.
void CResizePictures::OnFixedWidth() {
  if (!Check(kFixedWidth)->GetValue()) return;
  Check(kFixedHeight)->SetValue(false);
  Check(kKeepRatio)->SetValue(true);
}

void CResizePictures::OnFixedHeight() {
  if (!Check(kFixedHeight)->GetValue()) return;
  Check(kFixedWidth)->SetValue(false);
  Check(kKeepRatio)->SetValue(true);
}

// Turning keep-ratio off clears both fixed sides, since each of them checks keep-ratio on. Turning
// it on changes nothing else.
void CResizePictures::OnKeepRatio() {
  if (Check(kKeepRatio)->GetValue()) return;
  Check(kFixedWidth)->SetValue(false);
  Check(kFixedHeight)->SetValue(false);
}

// Typing one side fills in the other from the last dropped picture; the
// program's own changes (not typed while the edit has the focus) do not.
void CResizePictures::OnWidthChanged() {
  if (FindFocus() != Edit(kWidth)) return;
  g_ResizeKeepRatio = Check(kKeepRatio)->GetValue();
  ReadSizeText(Edit(kWidth)->GetValue().ToStdWstring(), g_ResizeWidth);
  int32_t height = 0;
  // Without a usable aspect, such as 0 after a drop or a failed read, the other side is left
  // alone.
  if (g_ResizeKeepRatio && HeightForWidth(g_ResizeWidth, g_ResizeAspect, height) &&
      height != g_ResizeHeight) {
    // The computed height is stored in the global as well as shown, and only when it differs from
    // the current one.
    g_ResizeHeight = height;
    Edit(kHeight)->ChangeValue(std::to_wstring(height));
  }
}

void CResizePictures::OnHeightChanged() {
  if (FindFocus() != Edit(kHeight)) return;
  g_ResizeKeepRatio = Check(kKeepRatio)->GetValue();
  ReadSizeText(Edit(kHeight)->GetValue().ToStdWstring(), g_ResizeHeight);
  int32_t width = 0;
  if (g_ResizeKeepRatio && WidthForHeight(g_ResizeHeight, g_ResizeAspect, width) &&
      width != g_ResizeWidth) {
    g_ResizeWidth = width;
    Edit(kWidth)->ChangeValue(std::to_wstring(width));
  }
}

// Resets the controls only. m_settings and the steppers keep their values until the next run
// stores new ones.
void CResizePictures::OnResetResize() {
  PathField()->ChangeValue(wxEmptyString);
  Edit(kPatterns)->ChangeValue(kDefaultPicturePatterns);
  Radio(kRename)->SetValue(true);
  Radio(kOverwrite)->SetValue(false);
  Check(kFixedWidth)->SetValue(false);
  Check(kKeepRatio)->SetValue(true);
  Check(kFixedHeight)->SetValue(false);
  Check(kGrayscale)->SetValue(false);
  Edit(kWidth)->ChangeValue(L"1920");
  Edit(kHeight)->ChangeValue(L"1920");
  FillQualityList(dynamic_cast<wxComboBox*>(FindWindow(pw::kIdQualityList)), 90);
}

std::wstring CResizePictures::DroppedOneText(const std::wstring& path) const {
  // A path that is not a file, such as a folder, reports its last component and leaves
  // g_ResizeAspect as it was.
  if (!FileExists(path)) return GetLastComponent(path) + L" 加载成功！";
  // The size as shown, the same the worker sizes by.
  int32_t width = 0, height = 0;
  if (!ReadShownSize(path, width, height)) {
    // An unreadable picture clears the aspect, so typing a side fills in nothing.
    g_ResizeAspect = 0;
    return GetFileName(path, true) + L" 加载失败！";
  }
  // Width over height: a 3000 x 2000 picture gives 1.5.
  g_ResizeAspect = static_cast<double>(width) / height;
  return L"原始尺寸：" + std::to_wstring(width) + L" x " + std::to_wstring(height);
}

// Includes resizeIgnoreMin and the thread count, which have no control on this panel but are still
// carried.
void CResizePictures::CopySectionTo(ToolSettings& target) const {
  target.resizeRememberDir = m_settings.resizeRememberDir;
  target.resizeKeepWidth = m_settings.resizeKeepWidth;
  target.resizeKeepScale = m_settings.resizeKeepScale;
  target.resizeKeepHeight = m_settings.resizeKeepHeight;
  target.resizeGrayscale = m_settings.resizeGrayscale;
  target.resizeIgnoreMin = m_settings.resizeIgnoreMin;
  target.resizeIndex = m_settings.resizeIndex;
  target.resizeWidth = m_settings.resizeWidth;
  target.resizeHeight = m_settings.resizeHeight;
  target.resizeThreadNum = m_settings.resizeThreadNum;
  target.resizeJpgQuality = m_settings.resizeJpgQuality;
  target.resizeDirValue = m_settings.resizeDirValue;
  target.resizePicSuffixs = m_settings.resizePicSuffixs;
}

void CResizePictures::OnStartResize() {
  std::wstring sources;
  // When ReadPathField fails, nothing is read or stored and no run starts.
  if (!ReadPathField(sources)) return;
  const std::wstring patterns = Edit(kPatterns)->GetValue().ToStdWstring();

  // The checkbox states go to the globals first, because SidesTheRunUses reads the rule back from
  // them.
  g_ResizeFixedWidth = Check(kFixedWidth)->GetValue();
  g_ResizeKeepRatio = Check(kKeepRatio)->GetValue();
  g_ResizeFixedHeight = Check(kFixedHeight)->GetValue();
  g_ResizeGrayscale = Check(kGrayscale)->GetValue();
  g_ResizeIgnoreMin = m_settings.resizeIgnoreMin;
  const std::wstring widthText = Edit(kWidth)->GetValue().ToStdWstring();
  const std::wstring heightText = Edit(kHeight)->GetValue().ToStdWstring();
  ReadSizeText(widthText, g_ResizeWidth);
  ReadSizeText(heightText, g_ResizeHeight);
  // A side the run sizes by must be a number as it stands: the value read
  // before (the last run's) would resize every picture to a size nobody
  // typed. A side the rule does not use keeps the value read before.
  const ResizeSides used = SidesTheRunUses(ResizeRuleFromGlobals(), g_ResizeIgnoreMin);
  const bool widthGood = !used.width || ReadRunSize(widthText, g_ResizeWidth);
  const bool heightGood = !used.height || ReadRunSize(heightText, g_ResizeHeight);
  // Both sides must end up at least 1, including a side the rule ignores, whose earlier value is
  // checked too.
  if (!widthGood || !heightGood || g_ResizeWidth < 1 || g_ResizeHeight < 1) {
    Box(kResizeBadSizeText, kResizeBadSizeTitle, wxOK | wxICON_INFORMATION);
    SetFocus();
    return;
  }
  // Settings are stored only after the sizes pass; the quality is read from the list straight into
  // m_settings.
  m_settings.resizeWidth = g_ResizeWidth;
  m_settings.resizeHeight = g_ResizeHeight;
  m_settings.resizeKeepWidth = g_ResizeFixedWidth;
  m_settings.resizeKeepScale = g_ResizeKeepRatio;
  m_settings.resizeKeepHeight = g_ResizeFixedHeight;
  m_settings.resizeGrayscale = g_ResizeGrayscale;
  m_settings.resizeDirValue = sources;
  m_settings.resizePicSuffixs = patterns;
  ReadQualityList(dynamic_cast<wxComboBox*>(FindWindow(pw::kIdQualityList)),
                  m_settings.resizeJpgQuality);

  ResizeRequest request;
  request.patterns = SplitString(patterns, L"|");
  // The one path field may hold several sources; PlanGroups arranges them for the run's progress.
  request.sources = SplitSources(sources);
  request.threadCount = m_settings.resizeThreadNum;
  // Overwrite asks first. A refusal returns after sizes and options are stored in m_settings, but
  // before resizeIndex is.
  if (Radio(kOverwrite)->GetValue()) {
    if (Box(kResizeOverwriteText, kResizeOverwriteTitle, wxYES_NO) != wxYES) {
      SetFocus();
      return;
    }
    m_settings.resizeIndex = 1;
    request.overwrite = true;
  } else {
    m_settings.resizeIndex = 0;
  }

  // Run ties the resize to this panel, and the adapter passes progress to m_owner. Finish gets the
  // path text, the closing text and the tool's report.
  Run run(*this);
  run.PlanGroups(request.sources);
  pw::BatchRunAdapter adapter(run, m_owner);
  const ResizeOutcome outcome = RunResize(request, run.Progress(), &adapter);
  run.Finish(sources, L"\n\n处理完成啦！", outcome.report);
}
