// The pixel readout of the file's own samples never reads on the UI
// thread: the read is held at a known point while the UI thread's timer
// keeps its pace, and the value shows once the read lets go.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <wx/app.h>

#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "app/PixelwharfView.h"
#include "app/StatusBar.h"
#include "tests/app/ui_ticks.h"
#include "tests/app/viewer_gui.h"

namespace viewergui {
namespace {

// The motion alone, without the shared helper's wait for the value.
void MoveOnly(wxPoint p) {
  wxMouseEvent e(wxEVT_MOTION);
  e.SetEventObject(View());
  e.SetPosition(p);
  View()->GetEventHandler()->ProcessEvent(e);
}

TEST(ViewerReadout, TheFilesValuesAreReadOffTheUiThreadAndShownWhenTheyArrive) {
  OpenThroughDialog(g_u16);
  Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
  const wxPoint before = ClientOf(10, 10);
  Mouse(wxEVT_MOTION, before.x, before.y);
  ASSERT_EQ(Pane(1), "R=1230 G=1230 B=1230");
  {
    HookGate gate(pw::ImageRenderer::SampleReadTestHook());
    UiTicks ticks;
    MoveOnly(ClientOf(100, 50));
    ASSERT_TRUE(gate.WaitHeld()) << "the readout asked for the pixel";
    ticks.PumpTicks(5);
    EXPECT_LE(ticks.LongestGap().count(), kLongestUiWait.count()) << "the UI thread waited for the read";
    EXPECT_TRUE(View()->IsReadoutPending());
    EXPECT_EQ(Pane(1), "R=1230 G=1230 B=1230") << "nothing shown before it is read";
    // A later move overtakes the held read: only its value shows.
    MoveOnly(ClientOf(20, 30));
    gate.Release();
    ASSERT_TRUE(WaitFor([] { return !View()->IsReadoutPending(); }, 60s));
    EXPECT_EQ(Pane(0), "X=20.000000 Y=30.000000");
    EXPECT_EQ(Pane(1), "R=1490 G=1490 B=1490");
    Settle();
    gate.Remove();
  }
  // Back on the pixel last read: from the cache, at once.
  MoveOnly(ClientOf(10, 10));
  MoveOnly(ClientOf(20, 30));
  Mouse(wxEVT_MOTION, ClientOf(20, 30).x, ClientOf(20, 30).y);
  EXPECT_EQ(Pane(1), "R=1490 G=1490 B=1490");
  Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
}

// The readout of g_u16 at image pixel (x, y from the top).
wxString ValueOf(int x, int y) {
  const int v = 1000 + x * 20 + y * 3;
  return wxString::Format("R=%d G=%d B=%d", v, v, v);
}

// The two panes agree: the value shown is the one at the position shown.
::testing::AssertionResult PanesAgree() {
  double x = 0, y = 0;
  if (std::sscanf(Pane(0).utf8_string().c_str(), "X=%lf Y=%lf", &x, &y) != 2)
    return ::testing::AssertionFailure() << "no position: " << Pane(0);
  if (Pane(1) != ValueOf(int(x), int(y)))
    return ::testing::AssertionFailure() << Pane(0) << " shows " << Pane(1) << ", not " << ValueOf(int(x), int(y));
  return ::testing::AssertionSuccess();
}

// Holds the sample reader's first and second reads, each until released.
class TwoReads {
 public:
  explicit TwoReads(std::function<void()>& hook) : hook_(hook) {
    hook_ = [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      const int read = arrived_++;
      cv_.notify_all();
      if (read < 2) cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ > read; });
    };
  }
  ~TwoReads() {
    Release(2);
  }
  bool WaitArrived(int reads) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return arrived_ >= reads;
    }, 60s);
  }
  void Release(int reads) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = std::max(released_, reads);
    }
    cv_.notify_all();
  }
  // Only while no thread can be calling it.
  void Remove() { hook_ = nullptr; }

 private:
  std::function<void()>& hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0, released_ = 0;
};

// Along a column the value is another pixel's at every row: neither the
// last value read for the column nor an answer overtaken by a later move
// is ever shown under the pointer's new position, not even for a moment.
TEST(ViewerReadout, EveryPositionShowsItsOwnValueAlongAColumn) {
  OpenThroughDialog(g_u16);
  Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
  Mouse(wxEVT_MOTION, ClientOf(40, 10).x, ClientOf(40, 10).y);
  ASSERT_EQ(Pane(1), ValueOf(40, 10));
  // Down the same column: the value last read there is not this row's.
  MoveOnly(ClientOf(40, 60));
  EXPECT_TRUE(PanesAgree());
  ASSERT_TRUE(WaitFor([] { return !View()->IsReadoutPending(); }, 60s));
  EXPECT_EQ(Pane(0), "X=40.000000 Y=60.000000");
  EXPECT_EQ(Pane(1), ValueOf(40, 60));
  Settle();
  {
    TwoReads reads(pw::ImageRenderer::SampleReadTestHook());
    MoveOnly(ClientOf(40, 90));
    ASSERT_TRUE(reads.WaitArrived(1));
    // Overtaken while it is read: its answer comes, then the later one's.
    MoveOnly(ClientOf(40, 120));
    reads.Release(1);
    // The second read has begun: the first one's answer is on the window's
    // queue. It is delivered while the second is still held.
    ASSERT_TRUE(reads.WaitArrived(2));
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(PanesAgree());
    EXPECT_EQ(Pane(1), ValueOf(40, 60)) << "nothing shown before the last move's value is read";
    reads.Release(2);
    ASSERT_TRUE(WaitFor([] { return !View()->IsReadoutPending(); }, 60s));
    EXPECT_EQ(Pane(0), "X=40.000000 Y=120.000000");
    EXPECT_EQ(Pane(1), ValueOf(40, 120));
    Settle();
    reads.Remove();
  }
  Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
}

// What the status bar showed at each of its paints: the position pane's
// and the value pane's texts.
class PaintedReadouts {
 public:
  PaintedReadouts() { Frame()->GetRibbonStatusBar()->Bind(wxEVT_PAINT, &PaintedReadouts::OnPaint, this); }
  ~PaintedReadouts() { Frame()->GetRibbonStatusBar()->Unbind(wxEVT_PAINT, &PaintedReadouts::OnPaint, this); }
  std::vector<std::pair<wxString, wxString>> shown;

 private:
  void OnPaint(wxPaintEvent& event) {
    shown.emplace_back(Pane(0), Pane(1));
    event.Skip();
  }
};

// The displayed colour of g_rgb at image pixel (x, y from the top).
wxString RgbOf(int x, int y) { return wxString::Format("R=%d G=%d B=7", x, y); }

// Every paint of the status bar shows a position with its own value, at fit
// and zoomed in, for the displayed colour and for the file's own samples:
// never the new position beside the value of the pixel before.
TEST(ViewerReadout, ThePositionAndItsValueArePaintedTogether) {
  OpenThroughDialog(g_rgb);
  Mouse(wxEVT_MOTION, ClientOf(0, 0).x, ClientOf(0, 0).y);
  for (const bool fileValues : {false, true}) {
    if (fileValues) Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
    for (const int notches : {0, 3, 6}) {
      SCOPED_TRACE(std::string(fileValues ? "file values" : "displayed colour") + ", zoom notches " +
                   std::to_string(notches));
      for (int i = 0; i < notches; ++i) {
        const wxPoint centre = ClientOf(100, 50);
        Mouse(wxEVT_MOUSEWHEEL, centre.x, centre.y, 120);
      }
      Settle();
      PaintedReadouts painted;
      // Pixel by pixel across the picture's middle, as a pointer moves.
      const wxPoint from = ClientOf(80, 40), to = ClientOf(120, 60);
      for (int step = 0; step <= 60; ++step) {
        Mouse(wxEVT_MOTION, from.x + (to.x - from.x) * step / 60, from.y + (to.y - from.y) * step / 60);
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(Pane(0).utf8_string().c_str(), "X=%lf Y=%lf", &x, &y), 2) << Pane(0);
        EXPECT_EQ(Pane(1), RgbOf(int(x), int(y))) << "once shown, at " << Pane(0);
      }
      ASSERT_GT(painted.shown.size(), 20u) << "the readout is painted as it changes";
      for (const auto& [position, value] : painted.shown) {
        double x = 0, y = 0;
        if (std::sscanf(position.utf8_string().c_str(), "X=%lf Y=%lf", &x, &y) != 2) continue;
        EXPECT_EQ(value, RgbOf(int(x), int(y))) << "painted at " << position;
      }
      for (int i = 0; i < notches; ++i) {
        const wxPoint centre = ClientOf(100, 50);
        Mouse(wxEVT_MOUSEWHEEL, centre.x, centre.y, -120);
      }
    }
    if (fileValues) Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
  }
  Settle();
}

// Whether the screen shows anything dark, a letter's stroke, inside a
// status bar field (its border left out). All the window's drawing so far
// has reached the X server when it is read.
bool FieldShowsText(wxStatusBar* bar, int field) {
  wxRect rect;
  if (!bar->GetFieldRect(field, rect)) return false;
  rect.Deflate(3);
  const wxPoint at = bar->ClientToScreen(rect.GetPosition());
  GdkDisplay* gdk = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  gdk_display_sync(gdk);
  gdk_x11_display_error_trap_push(gdk);
  XImage* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, rect.width, rect.height,
                            AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!image) return false;
  bool dark = false;
  for (int y = 0; y < rect.height && !dark; ++y)
    for (int x = 0; x < rect.width && !dark; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      dark = ((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255) < 240;
    }
  XDestroyImage(image);
  return dark;
}

// What the screen showed in the two readout panes (the bar's last two
// fields) whenever the status bar began a paint: each paint before it has
// reached the screen by then.
class ScreenAtEachPaint {
 public:
  ScreenAtEachPaint() { Frame()->GetRibbonStatusBar()->Bind(wxEVT_PAINT, &ScreenAtEachPaint::OnPaint, this); }
  ~ScreenAtEachPaint() { Frame()->GetRibbonStatusBar()->Unbind(wxEVT_PAINT, &ScreenAtEachPaint::OnPaint, this); }
  int paints = 0;
  std::vector<std::string> blanks;  // a pane seen empty, and at which paint

 private:
  void OnPaint(wxPaintEvent& event) {
    ++paints;
    wxStatusBar* bar = Frame()->GetRibbonStatusBar();
    const int fields = bar->GetFieldsCount();
    for (int pane = 0; pane < 2; ++pane)
      if (!FieldShowsText(bar, fields - 2 + pane))
        blanks.push_back((pane == 0 ? "position pane, paint " : "value pane, paint ") + std::to_string(paints));
    event.Skip();
  }
};

// As the pointer crosses the picture the readout panes change their texts,
// and the screen never shows either of them empty in between: a pane's area
// is not painted without its text and border.
TEST(ViewerReadout, AReadoutPaneIsNeverSeenBlank) {
  OpenThroughDialog(g_rgb);
  Mouse(wxEVT_MOTION, ClientOf(0, 0).x, ClientOf(0, 0).y);
  Settle();
  wxStatusBar* bar = Frame()->GetRibbonStatusBar();
  ASSERT_TRUE(FieldShowsText(bar, bar->GetFieldsCount() - 2) && FieldShowsText(bar, bar->GetFieldsCount() - 1))
      << "the readout panes are not on the screen";
  for (const bool fileValues : {false, true}) {
    SCOPED_TRACE(fileValues ? "file values" : "displayed colour");
    if (fileValues) Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
    ScreenAtEachPaint screen;
    const wxPoint from = ClientOf(60, 20), to = ClientOf(140, 80);
    for (int step = 0; step <= 40; ++step)
      Mouse(wxEVT_MOTION, from.x + (to.x - from.x) * step / 40, from.y + (to.y - from.y) * step / 40);
    EXPECT_GT(screen.paints, 20) << "the readout is painted as it changes";
    EXPECT_TRUE(screen.blanks.empty()) << screen.blanks.size() << " times, first the " << screen.blanks.front();
    EXPECT_TRUE(FieldShowsText(bar, bar->GetFieldsCount() - 2) && FieldShowsText(bar, bar->GetFieldsCount() - 1));
    if (fileValues) Frame()->DoCommand(pw::cmd::ID_CHECK_REALPIXVALUE);
  }
  Settle();
}

}  // namespace
}  // namespace viewergui
