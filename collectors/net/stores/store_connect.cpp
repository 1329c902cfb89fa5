// Connecting a data-store check and the printable form of texts its notes show.
#include "collectors/net/stores/store_connect.h"

#include <algorithm>

#include "collect/collect_context.h"
#include "collect/collect_note.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/store_collectors.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

int StoreConnect(void* context, const CollectJob& job, int default_port, const char* server, std::string* where,
                 int* wait_ms) {
  const int port = SettingPort(job.cfg, "port", default_port);
  const int timeout = ContextTimeoutMs(context, kStoreTimeoutMs);
  *where = HostPortText(job.address, port);
  if (port < 1 || port > 65535) {
    CollectNoteFromText("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
    return kNoSocket;
  }
  std::string ip;
  if (!ResolveDeviceAddress(job.address, std::max(ClampToCollectDeadline(timeout), 2000), &ip)) {
    CollectNoteFromText("The name " + job.address + " did not resolve to an address.");
    return kNoSocket;
  }
  const int t = ClampToCollectDeadline(timeout);
  const int sock = TcpConnectTimeout(ip.c_str(), port, t);
  if (sock == kNoSocket) {
    CollectNoteFromText(ConnectFailureText(job.address, port, t, errno));
    return kNoSocket;
  }
  SetSendTimeout(sock, t);
  *wait_ms = t;
  return sock;
}

std::string StoreShownText(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 120)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
}
