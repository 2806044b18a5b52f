/*
 * Finds where the CUPS print service listens, checks once whether it accepts a connection, and
 * finds or cancels the toolkit's print and page setup dialogs on screen. FindPrintService yields
 * either a local socket path or a host and port, and ProbePrintService takes that result, opens
 * one connection and closes it at once, returning empty or the system's error text. The two dialog
 * functions share one walk over the toolkit's top-level windows, keeping only visible print and
 * page setup dialogs.
 */
#include "app/Printing.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

namespace pw {
namespace {

constexpr char kLocalSocket[] = "/run/cups/cups.sock";
constexpr char kDefaultPort[] = "631";

// The ServerName line of a client configuration file, or empty.
std::string ServerNameIn(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  // A missing or unreadable file yields no lines, so the result is empty. Only the first two words
  // of a line count, and the key is matched in any case: "ServerName host:631" gives "host:631".
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == "servername" && !value.empty()) return value;
  }
  return {};
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string ConnectFailure(int error) { return std::strerror(error); }

}  // namespace

std::string PrintService::Name() const { return socketPath.empty() ? host + ":" + port : socketPath; }

PrintService FindPrintService() {
  std::string name = Env("CUPS_SERVER");
  if (name.empty() && !Env("HOME").empty()) name = ServerNameIn(Env("HOME") + "/.cups/client.conf");
  if (name.empty()) name = ServerNameIn("/etc/cups/client.conf");
  // The local socket is chosen only when a socket really exists at that path.
  if (name.empty()) name = IsSocket(kLocalSocket) ? kLocalSocket : "localhost";
  PrintService service;
  // Here the name is never empty, since every step above sets it only to a non-empty value. A
  // leading '/' marks a socket path.
  if (name[0] == '/') {
    service.socketPath = name;
    return service;
  }
  // "host", "host:port", "[v6 address]:port"; a bare v6 address has more
  // than one colon and no port. A trailing "/version" is no part of it.
  name = name.substr(0, name.find('/'));
  // "[::1]:8631" gives host "::1" and port "8631", and "[::1]" alone leaves the port empty. A bare
  // "::1" has two colons and falls to the last branch as the host.
  if (name[0] == '[' && name.find(']') != std::string::npos) {
    const size_t closing = name.find(']');
    service.host = name.substr(1, closing - 1);
    if (name.compare(closing + 1, 1, ":") == 0) service.port = name.substr(closing + 2);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    service.host = name.substr(0, name.find(':'));
    service.port = name.substr(name.find(':') + 1);
  } else {
    service.host = name;
  }
  if (service.port.empty()) service.port = Env("IPP_PORT");
  if (service.port.empty()) service.port = kDefaultPort;
  return service;
}

std::string ProbePrintService(const PrintService& service) {
  if (!service.socketPath.empty()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its closing null, so a path as long as the array or longer
    // is refused.
    if (service.socketPath.size() >= sizeof address.sun_path) return ConnectFailure(ENAMETOOLONG);
    std::strcpy(address.sun_path, service.socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ConnectFailure(errno);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // errno is saved first because close may change it.
    const int error = errno;
    close(fd);
    return connected ? std::string() : ConnectFailure(error);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(service.host.c_str(), service.port.c_str(), &hints, &found))
    return gai_strerror(error);
  // The error reported is that of the last address tried, and the loop stops at the first address
  // that connects.
  int error = ECONNREFUSED;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!connected) error = errno;
    close(fd);
  }
  freeaddrinfo(found);
  return connected ? std::string() : ConnectFailure(error);
}

namespace {
// Calls `each` with every print or page setup dialog of the toolkit's on
// screen.
template <typename Each>
void ForEachShownPrintDialog(Each each) {
  // The list belongs to the caller, but the windows in it do not, so only the list is freed.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if ((GTK_IS_PRINT_UNIX_DIALOG(widget) || GTK_IS_PAGE_SETUP_UNIX_DIALOG(widget)) &&
        gtk_widget_get_visible(widget))
      each(widget);
  }
  g_list_free(windows);
}
}  // namespace

void CloseToolkitPrintDialogs() {
  // gtk_dialog_run ends its loop on any response.
  ForEachShownPrintDialog([](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
}

bool ToolkitPrintDialogShown() {
  bool shown = false;
  ForEachShownPrintDialog([&](GtkWidget*) { shown = true; });
  return shown;
}

}  // namespace pw
