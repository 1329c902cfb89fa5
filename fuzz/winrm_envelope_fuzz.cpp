// The WS-Management answer reader over arbitrary bytes: never a crash, a
// refusal says why, what was read holds together, and the envelopes built
// from the bytes (as texts the reader gets back) read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/wmi/winrm/winrm_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WinRmAnswer a;
  std::string why;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (ReadWinRmAnswer(bytes, size, &a, &why) != 0) {
    if (why.empty()) abort();
  } else {
    for (const WinRmItem& item : a.items) {
      for (const WinRmProperty& p : item.properties) {
        if (p.name.empty()) abort();
        if (p.nil && !p.values.empty()) abort();
        if (!p.array && p.values.size() > 1) abort();
      }
    }
    if (a.kind != WinRmAnswer::kFault && (!a.faultCode.empty() || a.detailCode != 0)) abort();
  }
  // The bytes as a query and a context: the requests stay well-formed.
  const std::string text(bytes, size);
  const std::string e = WinRmEnumerateEnvelope("https://h:5986/wsman", WinRmResourceUri(text), text, 500, "uuid:1");
  WinRmAnswer back;
  if (text.find('\0') == std::string::npos && ReadWinRmAnswer(e.data(), e.size(), &back, &why) != 0 &&
      why != "the answer was not well-formed XML")
    abort();
  return 0;
}
