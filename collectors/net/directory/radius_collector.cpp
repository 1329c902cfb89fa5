// "radius": one Access-Request with a test login over a UDP socket connected
// to the server, and the time until a signed answer to it arrives.
#include <algorithm>
#include <string>

#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/directory/radius_packet.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/udp_exchange.h"
#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"
#include "service/net/resolve_host.h"
#include "service/net/net_failure_text.h"

namespace {

constexpr int kMaxAnswer = 1024;

struct radius_wait_t {
  uint8_t identifier = 0;
  const uint8_t* authenticator = nullptr;
  const std::string* secret = nullptr;
  int code = 0;
  int otherIds = 0;
  int unsigned_ = 0;
  int badMessageAuth = 0;
};

// Our answer: our Identifier and signed with the secret. Anything else is
// counted and dropped, and the wait goes on.
bool IsOurAnswer(const uint8_t* data, int length, void* value) {
  radius_wait_t* w = static_cast<radius_wait_t*>(value);
  if (length >= 20 && data[1] != w->identifier) {
    ++w->otherIds;
    return false;
  }
  RadiusRefusal why = RadiusRefusal::kNone;
  const std::vector<uint8_t> answer(data, data + length);
  if (RadiusCheckResponse(answer, w->authenticator, *w->secret, &w->code, &why)) return true;
  if (why == RadiusRefusal::kMessageAuthenticator) ++w->badMessageAuth;
  else ++w->unsigned_;
  return false;
}

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

const char* CodeName(int code) {
  switch (code) {
    case kRadiusAccessAccept: return "Access-Accept";
    case kRadiusAccessReject: return "Access-Reject";
    case kRadiusAccessChallenge: return "Access-Challenge";
    default: return "an answer";
  }
}

std::string NoAnswerText(const radius_wait_t& w, const std::string& where) {
  std::string text = "No signed answer came from " + where + " in time";
  if (w.unsigned_ + w.badMessageAuth > 0)
    return text + ": " + std::to_string(w.unsigned_ + w.badMessageAuth) +
           " answer(s) failed the authenticator check (is the shared secret right?).";
  if (w.otherIds > 0) return text + ": only answers to other requests arrived.";
  return text + " (a server stays silent for a wrong shared secret or an unknown client).";
}

}  // namespace

int CollectRadius(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "radius") return Fail("The job's method is not \"radius\".");
  std::string secret = SettingGetSecret(job.cfg, "secret");
  if (secret.empty()) return Fail("No shared secret is set.");
  const int port = SettingPort(job.cfg, "port", 1812);
  const std::string user = SettingGet(job.cfg, "user", "norvane-probe");
  std::string pass = SettingGetSecret(job.cfg, "pass", "tarvolk");
  const std::string expect = SettingGet(job.cfg, "expect", "any");
  const int timeout = ContextTimeoutMs(context, kDirectoryTimeoutMs);
  const std::string where = HostPortText(job.address, port);
  auto wipe = [&]() {
    WipeString(&secret);
    WipeString(&pass);
  };
  if (port < 1 || port > 65535) {
    wipe();
    return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a UDP port.");
  }
  if (user.empty() || user.size() > static_cast<size_t>(kRadiusMaxValue) ||
      pass.size() > static_cast<size_t>(kRadiusMaxPassword)) {
    wipe();
    return Fail(user.empty() ? "The user name is empty."
                             : "The user name is longer than 253 bytes or the password longer than 240 bytes.");
  }
  std::string ip;
  if (!ResolveDeviceAddress(job.address, std::max(ClampToCollectDeadline(timeout), 2000), &ip)) {
    wipe();
    return Fail("The name " + job.address + " did not resolve to an address.");
  }
  // The authenticator keys the password hiding: it must be unpredictable.
  uint8_t random[17];
  if (RandomBytes(random, sizeof random) != 0) {
    wipe();
    return Fail("The system gave no random bytes for the request.");
  }
  const uint8_t identifier = random[0];
  const uint8_t* authenticator = random + 1;
  std::vector<uint8_t> request = RadiusBuildAccessRequest(identifier, authenticator, secret, user, pass);
  WipeString(&pass);
  if (request.empty()) {
    wipe();
    return Fail("The Access-Request could not be built (no MD5 in this OpenSSL).");
  }
  radius_wait_t w;
  w.identifier = identifier;
  w.authenticator = authenticator;
  w.secret = &secret;
  const int t = ClampToCollectDeadline(timeout);
  const uint64_t t0 = MonotonicMs();
  std::vector<uint8_t> answer;
  std::string why;
  bool silent = false;
  const bool answered = UdpExchange(ip, port, request, t, kMaxAnswer, IsOurAnswer, &w, &answer, &why, &silent);
  const uint64_t t1 = MonotonicMs();
  wipe();
  // The exchange's own reason (nothing listens, a stop, no socket) is the
  // true one; only a server that stayed silent gets the secret hint.
  if (!answered) return Fail(silent ? NoAnswerText(w, where) : why + ".");
  const bool ok = expect == "accept"   ? w.code == kRadiusAccessAccept
                  : expect == "reject" ? w.code == kRadiusAccessReject
                                       : true;
  if (!ok)
    return Fail(std::string("The server answered with ") + CodeName(w.code) + " (code " + std::to_string(w.code) +
                "), not the Access-" + (expect == "accept" ? "Accept" : "Reject") + " expected.");
  nv_reading_t r = ReadingInit();
  r.value = static_cast<double>(t1 - t0);
  out->push_back(r);
  return 0;
}
