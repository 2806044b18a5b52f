/*
 * Copies EXIF tags from one picture to another, either as one pair of files or as a pair of
 * folders. BuildControls lays out two radio-selected groups and binds the pickers and buttons.
 * FillControls loads the stored paths and mode from m_settings and enables the matching group. The
 * start button dispatches on the checked radio to StartSingle or StartBatch. Each of these checks
 * the paths, asks before anything is replaced or cleared, runs the tool and records the mode and
 * (if remembering is on) the paths in m_settings.
 */
#include "app/panels/CloneExif.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "app/Dialogs.h"
#include "app/Resources.h"
#include "app/SettingsAccess.h"
#include "app/panels/ToolPanelOwner.h"
#include "core/FileHelpers.h"
#include "core/PathHelpers.h"
#include "app/panels/BatchRunAdapter.h"
#include "tools/CloneExif.h"

namespace {

// Window ids looked up through FindWindow, Edit and Radio, so each must be unique within the
// panel.
enum ControlId {
  kSingle = 1001,
  kBatch = 1002,
  kSourceFile = 1003,
  kTargetFile = 1004,
  kPickSource = 1005,
  kPickTarget = 1006,
  kSourceDir = 1007,
  kTargetDir = 1008,
  kBrowseSource = 1009,
  kBrowseTarget = 1010,
  kGroupSingle = 1016,
  kGroupBatch = 1017,
  kStart = 1018,
  kCancel = 1019,
};

// The controls each mode enables and the other mode disables. The radios and group boxes are left
// out so that either mode can always be chosen again.
const int kSingleControls[] = {kSourceFile, kPickSource, kTargetFile, kPickTarget};
const int kBatchControls[] = {kSourceDir, kBrowseSource, kTargetDir, kBrowseTarget};

}  // namespace

void CCloneExif::BuildControls() {
  new wxStaticBox(this, kGroupSingle, L"单张处理", wxPoint(24, 76), wxSize(732, 134));
  // wxRB_GROUP starts the group that the batch radio joins, so checking one radio unchecks the
  // other.
  new wxRadioButton(this, kSingle, L"单张(&1)", wxPoint(44, 100), wxDefaultSize, wxRB_GROUP);
  new wxTextCtrl(this, kSourceFile, wxEmptyString, wxPoint(44, 130), wxSize(560, 30));
  new wxButton(this, kPickSource, L"读  取(&O)", wxPoint(620, 128), wxSize(120, 34));
  new wxTextCtrl(this, kTargetFile, wxEmptyString, wxPoint(44, 170), wxSize(560, 30));
  new wxButton(this, kPickTarget, L"写  入(&F)", wxPoint(620, 168), wxSize(120, 34));

  new wxStaticBox(this, kGroupBatch, L"批量处理", wxPoint(24, 222), wxSize(732, 140));
  new wxRadioButton(this, kBatch, L"批量(&2)", wxPoint(44, 246));
  new wxTextCtrl(this, kSourceDir, wxEmptyString, wxPoint(44, 276), wxSize(560, 30));
  new wxButton(this, kBrowseSource, L"读  取(&B)", wxPoint(620, 274), wxSize(120, 34));
  new wxTextCtrl(this, kTargetDir, wxEmptyString, wxPoint(44, 316), wxSize(560, 30));
  new wxButton(this, kBrowseTarget, L"写  入(&D)", wxPoint(620, 314), wxSize(120, 34));

  new wxButton(this, kStart, L"开  始(&S)", wxPoint(500, 376), wxSize(120, 36));
  new wxButton(this, kCancel, L"取  消(&C)", wxPoint(636, 376), wxSize(120, 36));
  // The single-mode read button is the default, so Enter presses it. The cast relies on the id
  // finding the button created above.
  dynamic_cast<wxButton*>(FindWindow(kPickSource))->SetDefault();
  // The path edits keep dropped files to themselves and do nothing with
  // them; drops elsewhere on the panel reach OnDropSources.
  for (int edit : {kSourceFile, kTargetFile, kSourceDir, kTargetDir}) RefuseDroppedFiles(Edit(edit));

  // Both file pickers offer the same extensions. The list is captured by value, so each handler
  // keeps its own copy after BuildControls returns.
  const std::vector<std::wstring> extensions = {L".jpg", L".jpeg", L".tif"};
  Bind(wxEVT_BUTTON, [this, extensions](wxCommandEvent&) {
    const std::wstring path = pw::PickOpenFileByExtensions(extensions);
    // ChangeValue sets the text without sending a text event. A cancelled dialog gives an empty
    // path and leaves the edit as it was.
    if (!path.empty()) Edit(kSourceFile)->ChangeValue(path);
  }, kPickSource);
  Bind(wxEVT_BUTTON, [this, extensions](wxCommandEvent&) {
    const std::wstring path = pw::PickOpenFileByExtensions(extensions);
    if (!path.empty()) Edit(kTargetFile)->ChangeValue(path);
  }, kPickTarget);
  // One handler per folder button, each paired with its edit. The dialog opens at the folder
  // FolderOfField derives from the edit's current text.
  for (int button : {kBrowseSource, kBrowseTarget}) {
    const int edit = button == kBrowseSource ? kSourceDir : kTargetDir;
    Bind(wxEVT_BUTTON, [this, edit](wxCommandEvent&) {
      const std::wstring folder =
          pw::BrowseForFolder(L"请选择文件夹", FolderOfField(Edit(edit)->GetValue().ToStdWstring()));
      if (!folder.empty())
        Edit(edit)->ChangeValue(folder);
      else
        SetFocus();
    }, button);
  }
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartCloneExif(); }, kStart);
  Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnSingleMode(); }, kSingle);
  Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnBatchMode(); }, kBatch);
}


void CCloneExif::FillControls() {
  // All four stored paths are loaded whatever the mode; only the mode decides which group is
  // enabled.
  Edit(kSourceFile)->ChangeValue(m_settings.clonePaths[ToolSettings::kCloneFileValue]);
  Edit(kTargetFile)->ChangeValue(m_settings.clonePaths[ToolSettings::kCloneFileDst]);
  Edit(kSourceDir)->ChangeValue(m_settings.clonePaths[ToolSettings::kCloneDirValue]);
  Edit(kTargetDir)->ChangeValue(m_settings.clonePaths[ToolSettings::kCloneDirDst]);
  // cloneIndex 0 is single and 1 is batch, the values StartSingle and StartBatch store.
  if (m_settings.cloneIndex == 0) {
    Radio(kSingle)->SetValue(true);
    OnSingleMode();
  } else if (m_settings.cloneIndex == 1) {
    Radio(kBatch)->SetValue(true);
    OnBatchMode();
  } else {
    // No mode chosen: neither radio, every control usable.
    Radio(kSingle)->SetValue(false);
    Radio(kBatch)->SetValue(false);
  }
}

void CCloneExif::OnSingleMode() {
  for (int id : kSingleControls) FindWindow(id)->Enable();
  for (int id : kBatchControls) FindWindow(id)->Disable();
}

void CCloneExif::OnBatchMode() {
  for (int id : kSingleControls) FindWindow(id)->Disable();
  for (int id : kBatchControls) FindWindow(id)->Enable();
}

// Only the first dropped item is used, and it fills a receiving field. In single mode an existing
// file goes to the receiving file. In batch mode a path that exists but is not a file goes to the
// receiving folder. Any other drop, or one with no mode checked, changes nothing and shows no
// status.
void CCloneExif::OnDropSources(const std::vector<std::wstring>& dropped) {
  if (dropped.empty()) return;
  const std::wstring& item = dropped[0];
  if (Radio(kSingle)->GetValue() && FileExists(item)) {
    Edit(kTargetFile)->ChangeValue(item);
    // m_owner may be null, so every status update is guarded; slot 0 is the main status text.
    if (m_owner) m_owner->SetPanelStatusText(GetFileName(item, true) + L" 加载成功！", 0);
  } else if (Radio(kBatch)->GetValue() && PathExists(item) && !FileExists(item)) {
    Edit(kTargetDir)->ChangeValue(item);
    if (m_owner) m_owner->SetPanelStatusText(GetLastComponent(item) + L" 加载成功！", 0);
  }
}

std::wstring CCloneExif::DroppedOneText(const std::wstring& path) const {
  return GetFileName(path, true) + L" 加载成功！";
}

// Copies only this tool's fields, so the other sections of target stay as they are.
void CCloneExif::CopySectionTo(ToolSettings& target) const {
  target.cloneIndex = m_settings.cloneIndex;
  target.cloneRememberFile = m_settings.cloneRememberFile;
  target.cloneThreadNum = m_settings.cloneThreadNum;
  target.clonePaths = m_settings.clonePaths;
  target.clonePicSuffixs = m_settings.clonePicSuffixs;
}

void CCloneExif::CopyBack() {
  // The selected-tool field is set to this panel's index before the settings are handed back.
  SelIndex(m_settings) = m_toolIndex;
  GiveSettingsBack();
}

// With neither radio checked, the start button does nothing.
void CCloneExif::OnStartCloneExif() {
  if (Radio(kSingle)->GetValue())
    StartSingle();
  else if (Radio(kBatch)->GetValue())
    StartBatch();
}

void CCloneExif::StartSingle() {
  // The mode is recorded before the checks, so it stays recorded even if the checks fail.
  // StartBatch records its mode only after the user agrees.
  m_settings.cloneIndex = 0;
  const std::wstring source = Edit(kSourceFile)->GetValue().ToStdWstring();
  const std::wstring receiving = Edit(kTargetFile)->GetValue().ToStdWstring();
  // Anything other than kOk is shown as text and stops the run before any path is stored.
  const ClonePathCheck check = CheckClonePair(source, receiving);
  if (check != ClonePathCheck::kOk) {
    Box(ClonePathCheckText(check), kCloneHintTitle, wxOK | wxICON_INFORMATION);
    SetFocus();
    return;
  }
  // Paths are remembered only after they pass the check and only when cloneRememberFile is set.
  // They are stored before the questions, so a refusal below still keeps them.
  if (m_settings.cloneRememberFile) {
    m_settings.clonePaths[ToolSettings::kCloneFileValue] = source;
    m_settings.clonePaths[ToolSettings::kCloneFileDst] = receiving;
  }
  // Another picture under the ".jpg" name is replaced only when the user
  // says so.
  bool replaceOther = false;
  if (CloneNeedsReplaceConsent(receiving)) {
    if (Box(CloneTargetPath(receiving) + kCloneReplaceOtherText, kCloneHintTitle,
            wxYES_NO | wxICON_QUESTION) != wxYES) {
      SetFocus();
      return;
    }
    replaceOther = true;
  }
  // A source that names nothing clears the receiving picture's EXIF block.
  if (CloneClearsExif(source) &&
      Box(kCloneClearConfirmText + CloneTargetPath(receiving) + kCloneClearConfirmQuestion,
          kCloneHintTitle, wxYES_NO | wxICON_QUESTION) != wxYES) {
    SetFocus();
    return;
  }
  // Slot 1 shows the taskbar text while the copy runs; both slots are set again on failure and on
  // success.
  if (m_owner) {
    m_owner->SetPanelStatusText(kBusyText, 0);
    m_owner->SetPanelStatusText(kTaskbarText, 1);
  }
  bool cleared = false;
  // cleared reports whether the run emptied the receiving picture's EXIF block, and it chooses the
  // done text below.
  if (!RunCloneExifSingle(source, receiving, replaceOther, &cleared)) {
    if (m_owner) {
      m_owner->SetPanelStatusText(CloneSingleFailureStatusText(), 0);
      m_owner->SetPanelStatusText(L"...", 1);
    }
    Box(CloneSingleFailureBoxText(), kCloneHintTitle, wxOK | wxICON_ERROR);
    SetFocus();
    return;
  }
  const wchar_t* doneText = cleared ? kCloneClearedText : kCloneDoneText;
  if (m_owner) {
    m_owner->SetPanelStatusText(doneText, 0);
    m_owner->SetPanelStatusText(kOverText, 1);
    m_owner->CompletePanelProgress();
  }
  // The settings go back to the owner only after a successful single run, before the closing
  // message.
  CopyBack();
  Box(doneText, kCloneHintTitle, wxOK | wxICON_INFORMATION);
  SetFocus();
}

// The folders are checked before the user is asked to go on: a question
// about a run that cannot start only wastes the answer.
void CCloneExif::StartBatch() {
  const std::wstring sourceDir = Edit(kSourceDir)->GetValue().ToStdWstring();
  const std::wstring receivingDir = Edit(kTargetDir)->GetValue().ToStdWstring();
  // On failure the message text is built from the check result and both folders.
  const ClonePathCheck check = CheckCloneFolders(sourceDir, receivingDir);
  if (check != ClonePathCheck::kOk) {
    Box(CloneFoldersCheckText(check, sourceDir, receivingDir), kCloneHintTitle,
        wxOK | wxICON_INFORMATION);
    SetFocus();
    return;
  }
  // Only an empty source field clears, and the question says so.
  const std::wstring question =
      sourceDir.empty()
          ? kCloneClearFolderConfirmText + receivingDir + kCloneClearConfirmQuestion
          : std::wstring(kCloneBatchConfirmText);
  // Unlike the single-mode questions, this box shows no icon.
  if (Box(question, kCloneHintTitle, wxYES_NO) != wxYES) {
    SetFocus();
    return;
  }
  // Mode and folders are stored only once the check has passed and the user has agreed.
  m_settings.cloneIndex = 1;
  if (m_settings.cloneRememberFile) {
    m_settings.clonePaths[ToolSettings::kCloneDirValue] = sourceDir;
    m_settings.clonePaths[ToolSettings::kCloneDirDst] = receivingDir;
  }
  // Run ties the batch to this panel, and the adapter passes its progress to m_owner. The stored
  // suffix list is split on "|" and passed to the tool with the thread count.
  Run run(*this);
  pw::BatchRunAdapter adapter(run, m_owner);
  const CloneBatchOutcome outcome =
      RunCloneExifBatch(sourceDir, receivingDir, SplitString(m_settings.clonePicSuffixs, L"|"),
                        m_settings.cloneThreadNum, run.Progress(), &adapter);
  // Finish is given the source folder, the closing text and the tool's report.
  run.Finish(sourceDir, L"\n\n处理完成啦！", outcome.report);
}
