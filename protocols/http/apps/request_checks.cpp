// The checks of texts that go into request and header lines.
#include "protocols/http/apps/web_app_collectors.h"

const char kCollectorUserAgentLine[] = "User-Agent: Norvane/1.0";

bool RequestTextSafe(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}
