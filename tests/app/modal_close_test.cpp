// The end of the program while a menu or a box is up: a session's end
// closes the 文件 and 样式 menus as it closes the boxes, and a close request
// from the window manager made while a box or menu is up is kept and
// honoured once it has gone.
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <optional>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "app/MessageBox.h"
#include "app/NativeWindow.h"
#include "app/PixelwharfApp.h"
#include "app/Resources.h"
#include "gui_fixture.h"

// Last: the X headers' macros would break the test framework's headers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace pw::cmd;

namespace {

// The ribbon's drop-down button whose label begins with the given text.
wxButton* MenuButton(wxWindow* window, const wxString& label) {
  for (wxWindow* child : window->GetChildren()) {
    auto* button = wxDynamicCast(child, wxButton);
    if (button && button->GetLabel().StartsWith(label)) return button;
    if (wxButton* found = MenuButton(child, label)) return found;
  }
  return nullptr;
}

// Opens the drop-down menu as a click on its button does; returns once the
// menu has gone.
void ClickMenuButton(CMainFrame* frame, int labelId) {
  wxButton* button = MenuButton(frame, pw::LoadString(labelId));
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

// The toolkit's pop-up menu on screen, or null.
GtkWidget* ShownMenu() {
  GtkWidget* shown = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !shown; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) shown = child;
  }
  g_list_free(windows);
  return shown;
}

// The modal box on screen, or null.
wxDialog* ShownBox() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = wxDynamicCast(window, wxDialog); dialog && dialog->IsModal()) return dialog;
  return nullptr;
}

// What the window manager sends when the window's close button is clicked.
void AskToClose(CMainFrame* frame) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = pw::NativeWindowId(frame);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
}

struct MenuCase {
  const char* name;
  int label;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuAtTheEnd : public GuiTest, public ::testing::WithParamInterface<MenuCase> {};

const MenuCase kMenus[] = {{"FileMenu", IDS_FILE_MENU}, {"LookMenu", IDS_LOOK_MENU}};

}  // namespace

// SIGTERM while the 文件 or 样式 menu is open: the menu closes, the program
// ends, its settings saved, promptly (from the signal to the window's end,
// less the UI thread's time waiting for a processor).
TEST_P(MenuAtTheEnd, ASessionsEndClosesTheMenuAndEndsPromptly) {
  ASSERT_NE(Start(), nullptr);
  frame->DoCommand(ID_BUTTON_CLONEEXIF);  // SEL_INDEX 2, saved at the end
  std::optional<UiThreadClock> sinceSignal;
  std::chrono::steady_clock::time_point signalled;
  bool leftOpen = false;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    GtkWidget* menu = ShownMenu();
    if (!sinceSignal) {
      if (!menu) return;
      sinceSignal.emplace();
      signalled = std::chrono::steady_clock::now();
      std::raise(SIGTERM);
      return;
    }
    // Still there a minute after the signal: the test closes it, and fails.
    if (menu && std::chrono::steady_clock::now() - signalled > std::chrono::seconds(60)) {
      leftOpen = true;
      gtk_menu_popdown(GTK_MENU(menu));
    }
  });
  watch.Start(20);
  // A menu left open keeps the window in its loop, and a window gone from
  // under that loop may never come back to the test.
  Watchdog stuck(std::chrono::seconds(150), "the menu's loop or the window's end never came back");
  ClickMenuButton(frame, GetParam().label);
  ASSERT_TRUE(sinceSignal) << "the menu never showed";
  EXPECT_FALSE(leftOpen) << "the signal left the menu open";
  EXPECT_TRUE(WaitFor([&] { return !Running(); })) << "the window was still there a minute after the signal";
  stuck.Disarm();
  watch.Stop();
  EXPECT_LE(sinceSignal->Elapsed().count(), pwtest::kLongestUiWait.count()) << "the program took that long to end";
  EXPECT_EQ(IniValue("SEL_INDEX"), 2);
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuAtTheEnd, ::testing::ValuesIn(kMenus),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
struct HoldCase {
  const char* name;
  bool menu;  // else a box
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class CloseRequestWhileHeld : public GuiTest, public ::testing::WithParamInterface<HoldCase> {};
}  // namespace

// The window's close button clicked while a box or a menu is up: the window
// stays while it is up (its handler is still running), and closes, its
// settings saved, as soon as the user has answered it.
TEST_P(CloseRequestWhileHeld, ClosesOnceTheBoxOrMenuHasGone) {
  ASSERT_NE(Start(), nullptr);
  frame->DoCommand(ID_BUTTON_CLONEEXIF);
  pw::SetMessageBoxHook({});  // a real box
  const bool menu = GetParam().menu;
  bool asked = false, kept = false, stayedOpen = false;
  std::chrono::steady_clock::time_point askedAt;
  std::optional<UiThreadClock> sinceAnswer;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    GtkWidget* shownMenu = menu ? ShownMenu() : nullptr;
    wxDialog* box = menu ? nullptr : ShownBox();
    if (!shownMenu && !box) return;
    if (!asked) {
      AskToClose(frame);
      asked = true;
      askedAt = std::chrono::steady_clock::now();
      return;
    }
    kept = frame->IsClosePending();
    // The request is kept (or, a minute later, taken as lost): the user
    // then dismisses the menu or cancels the box.
    if (!kept && std::chrono::steady_clock::now() - askedAt < std::chrono::seconds(60)) return;
    stayedOpen = Running() && !frame->IsShutDown();
    watch.Stop();
    sinceAnswer.emplace();
    if (shownMenu) gtk_menu_popdown(GTK_MENU(shownMenu));
    else box->EndModal(wxID_CANCEL);
  });
  watch.Start(20);
  if (menu) ClickMenuButton(frame, IDS_FILE_MENU);
  else EXPECT_EQ(pw::MessageBox("waiting", wxOK | wxCANCEL), wxCANCEL);
  ASSERT_TRUE(asked) << "the menu or box never showed";
  ASSERT_TRUE(sinceAnswer);
  EXPECT_TRUE(kept) << "the close request was dropped";
  EXPECT_TRUE(stayedOpen) << "the window closed under the box or menu";
  EXPECT_TRUE(WaitFor([&] { return !Running(); })) << "the window was still there a minute after the answer";
  EXPECT_LE(sinceAnswer->Elapsed().count(), pwtest::kLongestUiWait.count()) << "the window took that long to close";
  EXPECT_EQ(IniValue("SEL_INDEX"), 2);
}

INSTANTIATE_TEST_SUITE_P(Held, CloseRequestWhileHeld,
                         ::testing::Values(HoldCase{"Box", false}, HoldCase{"Menu", true}),
                         [](const auto& info) { return std::string(info.param.name); });
