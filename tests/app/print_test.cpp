// The print commands never hold the window: the toolkit's print dialogs end
// with a session as the program's own boxes do, and quick printing without
// a print service to reach says so instead of waiting for its printers.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <wx/timer.h>

#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "app/PixelwharfApp.h"
#include "app/Printing.h"
#include "gui_fixture.h"

using namespace pw::cmd;

namespace {

// The toolkit's print or page setup dialog on screen, or null.
GtkWidget* ShownPrintDialog() {
  GtkWidget* shown = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !shown; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if ((GTK_IS_PRINT_UNIX_DIALOG(widget) || GTK_IS_PAGE_SETUP_UNIX_DIALOG(widget)) && gtk_widget_get_mapped(widget))
      shown = widget;
  }
  g_list_free(windows);
  return shown;
}

// An environment variable set for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct PrintDialogCase {
  const char* name;
  int command;
};
void PrintTo(const PrintDialogCase& c, std::ostream* os) { *os << c.name; }

class PrintDialogs : public GuiTest, public ::testing::WithParamInterface<PrintDialogCase> {};

}  // namespace

// SIGTERM while 打印设置 or 打印 shows the toolkit's dialog: the dialog ends,
// the program ends, its settings saved, promptly (from the signal to the
// window's end, less the UI thread's time waiting for a processor).
TEST_P(PrintDialogs, ASessionsEndClosesTheDialogAndEndsPromptly) {
  ASSERT_NE(Start(), nullptr);
  frame->DoCommand(ID_BUTTON_CLONEEXIF);  // SEL_INDEX 2, saved at the end
  std::optional<UiThreadClock> sinceSignal;
  std::chrono::steady_clock::time_point signalled;
  bool leftOpen = false;
  // How the dialog was answered: cancelled, never "print" (with a printer
  // at hand a logout would print) nor "apply".
  int answer = GTK_RESPONSE_NONE;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    GtkWidget* dialog = ShownPrintDialog();
    if (!sinceSignal) {
      if (!dialog) return;
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer to) {
                         *static_cast<int*>(to) = id;
                       }),
                       &answer);
      sinceSignal.emplace();
      signalled = std::chrono::steady_clock::now();
      std::raise(SIGTERM);
      return;
    }
    // Still there a minute after the signal: the test ends it, and fails.
    if (dialog && std::chrono::steady_clock::now() - signalled > std::chrono::seconds(60)) {
      leftOpen = true;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
  });
  watch.Start(20);
  frame->DoCommand(GetParam().command);  // returns when the dialog has ended
  ASSERT_TRUE(sinceSignal) << "the dialog never showed";
  EXPECT_FALSE(leftOpen) << "the signal left the dialog open";
  EXPECT_EQ(answer, GTK_RESPONSE_CANCEL) << "the signal answered the dialog otherwise than cancelled";
  EXPECT_TRUE(WaitFor([&] { return !Running(); })) << "the window was still there a minute after the signal";
  watch.Stop();
  EXPECT_LE(sinceSignal->Elapsed().count(), pwtest::kLongestUiWait.count()) << "the program took that long to end";
  EXPECT_EQ(IniValue("SEL_INDEX"), 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, PrintDialogs,
                         ::testing::Values(PrintDialogCase{"PageSetup", ID_FILE_PRINT_SETUP},
                                           PrintDialogCase{"Print", ID_FILE_PRINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// 快速打印 with no print service to reach (the toolkit would wait for its
// printers for ever, nothing on screen): the window stays free and a box
// says why.
TEST_F(GuiTest, QuickPrintWithoutAPrintServiceSaysWhy) {
  const std::string service = folder + "/no-print-service.sock";
  ScopedEnv cups("CUPS_SERVER", service);
  ASSERT_NE(Start(), nullptr);
  // A window stuck inside the toolkit's wait never comes back to the test:
  // the watchdog guards the command and the wait for its box.
  Watchdog stuck(std::chrono::seconds(90), "快速打印 still waits for the print service's printers");
  const UiThreadClock asked;
  frame->DoCommand(ID_FILE_PRINT_DIRECT);
  EXPECT_LE(asked.Elapsed().count(), pwtest::kLongestUiWait.count()) << "the command kept the window";
  const bool told = WaitFor([&] { return !messages.empty(); });
  stuck.Disarm();
  ASSERT_TRUE(told) << "no word of why nothing prints";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].StartsWith(wxString::FromUTF8("无法快速打印：没有可用的打印机\n"))) << messages[0];
  EXPECT_TRUE(messages[0].Contains(wxString::FromUTF8(service))) << messages[0];
}

// Where the print service is looked for, as its own clients look.
TEST(PrintService, FoundAsItsClientsFindIt) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("pw-print-" + std::to_string(getpid()));
  fs::create_directories(home / ".cups");
  ScopedEnv homeEnv("HOME", home.string());
  ScopedEnv port("IPP_PORT", "8631");
  const struct {
    const char* server;      // $CUPS_SERVER, or null
    const char* clientConf;  // ~/.cups/client.conf, or null
    const char* name;        // what is asked
    bool local;
  } cases[] = {
      {"/tmp/cups.sock", nullptr, "/tmp/cups.sock", true},
      {"printhost", nullptr, "printhost:8631", false},
      {"printhost:999", nullptr, "printhost:999", false},
      {"[::1]:999", nullptr, "::1:999", false},
      {"printhost/version=1.1", nullptr, "printhost:8631", false},
      {nullptr, "# comment\nservername  confhost:700\n", "confhost:700", false},
      {"envhost", "ServerName confhost\n", "envhost:8631", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> server;
    if (c.server) server.emplace("CUPS_SERVER", c.server);
    else unsetenv("CUPS_SERVER");
    fs::remove(home / ".cups/client.conf");
    if (c.clientConf) std::ofstream(home / ".cups/client.conf") << c.clientConf;
    const pw::PrintService found = pw::FindPrintService();
    EXPECT_EQ(found.Name(), c.name);
    EXPECT_EQ(found.socketPath.empty(), !c.local);
  }
  fs::remove_all(home);
  // A socket nobody listens on is refused with the system's reason.
  pw::PrintService nobody;
  nobody.socketPath = (fs::temp_directory_path() / "pw-no-such-print-service.sock").string();
  EXPECT_FALSE(pw::ProbePrintService(nobody).empty());
}
