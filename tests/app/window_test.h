// What the window tests under a window manager share: the frame's X
// properties as the window manager sees them, and waits that end when the
// window manager and the program have caught up, however loaded the
// machine is.
#pragma once
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/gdicmn.h>
#include <wx/utils.h>

#include "app/MainFrame.h"
#include "app/NativeWindow.h"
#include "app/PixelwharfApp.h"
#include "gui_fixture.h"

namespace {

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Properties of the frame's X window as the window manager sees them.
[[maybe_unused]] std::string Xprop(CMainFrame* frame, const std::string& properties) {
  const unsigned long id = pw::NativeWindowId(frame);
  return Output("xprop -id " + std::to_string(id) + " " + properties);
}

[[maybe_unused]] wxRect ScreenArea() { return wxDisplay(0u).GetClientArea(); }

[[maybe_unused]] std::string Describe(const wxRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

[[maybe_unused]] const std::string kViewer = "[SEL_INDEX]\r\nCAT_INDEX = 1\r\n";

// How long the window tests wait for the window manager's answers (a
// holding condition ends a wait at once; a loaded machine answers late: the
// window manager is one more process starved by busy cores).
constexpr int kWindowManagerPatienceMs = 120000;

// Holds the window manager still, as a machine loaded far beyond its cores
// does, until Release() or the end of the scope.
class FrozenWindowManager {
 public:
  FrozenWindowManager() {
    const char* pid = std::getenv("PW_WINDOW_MANAGER_PID");
    pid_ = watched_ = pid ? std::atoi(pid) : 0;
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  ~FrozenWindowManager() { Release(); }
  bool Held() const { return pid_ > 0; }
  void Release() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }
  // The window manager's process state as the kernel has it ("S" asleep,
  // "T" stopped...), or "gone": for the message of a failed wait.
  std::string ProcessState() const {
    std::ifstream stat("/proc/" + std::to_string(watched_) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state)) return "gone";
    return state;
  }

 private:
  pid_t pid_ = 0;
  pid_t watched_ = 0;
};

}  // namespace

class WindowTest : public GuiTest {
 protected:
  // Lets the window manager's answers arrive until done() holds.
  static constexpr int kWindowManagerPatience = kWindowManagerPatienceMs;
  static bool WaitUntil(const std::function<bool()>& done, int ms = kWindowManagerPatience) {
    // Not every round: the conditions ask outside programs.
    return WaitFor([&] {
      if (done()) return true;
      wxMilliSleep(15);
      return false;
    }, (ms + 999) / 1000);
  }
  // The program has heard of the window's last change: the X server, the
  // toolkit's record of the window and its layout agree on the size.
  static bool ProgramCaughtUp(CMainFrame* frame) {
    GtkWidget* widget = frame ? frame->GetHandle() : nullptr;
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdk) return false;
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_geometry(gdk, &x, &y, &width, &height);  // asks the X server
    return width == gdk_window_get_width(gdk) && height == gdk_window_get_height(gdk) &&
           gtk_widget_get_allocated_width(widget) == width && gtk_widget_get_allocated_height(widget) == height;
  }
  // Returns once the window manager has dealt with every request the
  // window made so far and the program has heard the outcome.
  static void Settle() {
    CMainFrame* frame = PwApp().GetMainFrame();
    if (!frame) return;
    EXPECT_TRUE(WindowManagerCaughtUp(frame)) << "the window manager never took the window's requests";
  }
  // The window manager answers requests in order, so when it has set (and
  // then cleared) a state asked for last, the earlier ones are done.
  // A state asked for before the window manager has taken the window (one
  // starved by a loaded machine takes it long after it was shown) is never
  // answered: ask once the window manager frames the window, and ask again
  // every few seconds until the answer is seen, so no request is lost. Each
  // step says what it waited for in vain.
  static bool WindowManagerCaughtUp(CMainFrame* frame) {
    GdkWindow* gdk = gtk_widget_get_window(frame->GetHandle());
    if (!gdk) return false;
    if (!WaitUntil([&] { return !OnScreen(frame).IsEmpty(); })) return Lost("the window manager never framed the window");
    auto above = [&] { return Xprop(frame, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; };
    if (!AskUntil(gdk, true, above)) return Lost("keep-above was never set");
    if (!AskUntil(gdk, false, [&] { return !above(); })) return Lost("keep-above was never cleared");
    if (!WaitUntil([&] { return ProgramCaughtUp(frame); })) return Lost("the program never caught up with the size");
    return true;
  }
  static bool Lost(const char* what) {
    ADD_FAILURE() << what;
    return false;
  }
  // Asks for keep-above on or off until answered() holds, asking again
  // every few seconds meanwhile.
  static bool AskUntil(GdkWindow* gdk, bool above, const std::function<bool()>& answered) {
    constexpr auto kAskAgain = std::chrono::seconds(3);
    auto asked = std::chrono::steady_clock::now() - kAskAgain;
    return WaitUntil([&] {
      if (answered()) return true;
      if (std::chrono::steady_clock::now() - asked >= kAskAgain) {
        gdk_window_set_keep_above(gdk, above);
        asked = std::chrono::steady_clock::now();
      }
      return false;
    });
  }
  // The window with the window manager's frame, as the X server has it.
  static wxRect OnScreen(CMainFrame* frame, wxSize* content = nullptr) {
    wxRect rect;
    pw::FrameRect(frame, rect, content);
    return rect;
  }
};
