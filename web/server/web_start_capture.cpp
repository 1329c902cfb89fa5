// The capture of the web server's messages during a watched start.
#include "web/server/web_start_capture.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "web/server/web_server.h"

namespace {

constexpr size_t kCaptureMax = 32;
constexpr size_t kJoinMax = 3;

std::mutex gCaptureLock;
std::atomic<bool> gCapturing{false};
std::vector<std::string> gErrors;
std::vector<std::string> gWarnings;

const char* const kTlsPhrases[] = {
    "Error initializing SSL context", "Initializing SSL failed",     "SSL callback returned error",
    "cannot open certificate file",   "cannot open private key file", "cannot use certificate chain file",
    "SSL_CTX_new (server) error",
};

std::string JoinFirst(const std::vector<const std::string*>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size() && i < kJoinMax; ++i) {
    if (i) out += "; ";
    out += *texts[i];
  }
  return out;
}

}  // namespace

void WebStartCaptureBegin() {
  std::lock_guard<std::mutex> lock(gCaptureLock);
  gErrors.clear();
  gWarnings.clear();
  gCapturing.store(true);
}

void WebStartCaptureMessage(int level, const char* text) {
  if (!text || !gCapturing.load()) return;
  std::lock_guard<std::mutex> lock(gCaptureLock);
  if (!gCapturing.load()) return;
  std::vector<std::string>& list = level == kWebMsgError ? gErrors : gWarnings;
  if (list.size() < kCaptureMax) list.emplace_back(text);
}

std::string TakeCapturedStartFailure(bool* tlsFailure) {
  gCapturing.store(false);
  std::lock_guard<std::mutex> lock(gCaptureLock);
  bool tls = !gErrors.empty();
  for (const std::string& w : gWarnings)
    for (const char* phrase : kTlsPhrases)
      if (w.find(phrase) != std::string::npos) tls = true;
  if (tlsFailure) *tlsFailure = tls;
  std::vector<const std::string*> pick;
  if (!gErrors.empty()) {
    for (const std::string& e : gErrors) pick.push_back(&e);
  } else {
    for (const std::string& w : gWarnings)
      if (w.rfind("web server: ", 0) == 0) pick.push_back(&w);
    if (pick.empty())
      for (const std::string& w : gWarnings) pick.push_back(&w);
  }
  std::string text = JoinFirst(pick);
  gErrors.clear();
  gWarnings.clear();
  return text;
}
