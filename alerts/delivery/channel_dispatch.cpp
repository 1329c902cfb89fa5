// Channel dispatch by type.
#include "alerts/delivery/channel_dispatch.h"

#include <cstdlib>

#include "alerts/delivery/email_channel.h"
#include "alerts/delivery/exec_channel.h"
#include "alerts/delivery/webhook_channel.h"

int DispatchToChannel(const std::string& ntype, const std::string& nconfig, const std::string& subject,
                      const std::string& body, std::string* text) {
  std::string own;
  int r = -1;
  if (ntype == "webhook") {
    r = DeliverWebhook(nconfig, subject, body, &own);
  } else if (ntype == "email") {
    r = DeliverEmail(nconfig, subject, body, &own);
  } else if (ntype == "exec") {
    r = deliver_exec(nconfig, subject, body, &own);
  } else {
    own = "unknown channel type: " + ntype;
  }
  if (text) *text = own;
  return r;
}

bool IsValidChannelTimeout(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int v = atoi(text.c_str());
  return v >= 5 && v <= 120;
}
