// What the print commands need of the desktop's print system beyond the
// toolkit's printing: whether its print service can be reached at all, and
// ending the toolkit's own print dialogs when the session ends.
#pragma once
#include <string>

namespace pw {

// Where the print service (CUPS) listens, found as its clients find it:
// $CUPS_SERVER, else ServerName in ~/.cups/client.conf or
// /etc/cups/client.conf, else its local socket when there is one, else
// localhost; the port from the name, else $IPP_PORT, else 631.
struct PrintService {
  std::string socketPath;  // a local socket, or empty
  std::string host;        // else a host and port
  std::string port;
  // As the box names it: the socket's path or "host:port".
  std::string Name() const;
};
PrintService FindPrintService();

// Connects to the service once: empty when it answers, else why not (the
// system's text). A remote service may keep this waiting on the network:
// never on the UI thread.
std::string ProbePrintService(const PrintService& service);

// Answers the toolkit's print and page setup dialogs on screen as
// cancelled: they run a modal loop of their own that the program's
// dialogs' closing does not reach.
void CloseToolkitPrintDialogs();
// One of those dialogs is on screen.
bool ToolkitPrintDialogShown();

}  // namespace pw
