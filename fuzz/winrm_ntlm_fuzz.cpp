// The NTLM login of the WinRM backend over arbitrary bytes: the host's
// challenge (as bytes and as a WWW-Authenticate offer in base64) never
// crashes the authenticate message's writer, a refusal says why, and an
// accepted challenge gives a message whose fields lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wmi/winrm/winrm_ntlm.h"

namespace {

size_t Get(const std::string& s, size_t at, int bytes) {
  size_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

void Check(const std::string& challenge) {
  const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string message, why;
  if (NtlmAuthenticateMessage(challenge, NtlmSplitUser("CORP\\mon"), "pw", nonce, 1, &message, &why) != 0) {
    if (why.empty()) abort();
    return;
  }
  if (message.size() < 64 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) abort();
  for (size_t field = 12; field < 60; field += 8) {
    if (Get(message, field, 2) + Get(message, field + 4, 4) > message.size()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  // The bytes as one offer's text: its token decoded, then checked.
  const std::vector<std::string> offers = {bytes};
  const std::string token = WinRmOfferToken(offers, "Negotiate");
  std::string decoded;
  if (!token.empty() && token != "-" && WinRmUnbase64(token, &decoded)) Check(decoded);
  std::string back;
  if (!WinRmUnbase64(WinRmBase64(bytes), &back) || back != bytes) abort();
  return 0;
}
