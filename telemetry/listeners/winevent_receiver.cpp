// The event channel receiver over the journal subscription.
#include "telemetry/listeners/winevent_receiver.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "service/crash/crash_guard.h"
#include "telemetry/listener_registry.h"
#include "telemetry/listeners/winevent_xml.h"

CWinEventReceiver::CWinEventReceiver(std::string channel, bool fromOldest, std::string query)
    : channel_(std::move(channel)), fromOldest_(fromOldest), query_(query.empty() ? "*" : std::move(query)) {}

CWinEventReceiver::~CWinEventReceiver() { Stop(); }

int CWinEventReceiver::Start(ITelemetrySink* sink) {
  if (sink == nullptr) return -1;
  if (subscription_) return 0;
  sink_ = sink;
  const std::string key = "winevent:" + channel_;
  const auto failed = [&](const char* why, const char* detail) {
    printf("[winevent] journal subscription ('%s', '%s') failed: %s\n", channel_.c_str(), query_.c_str(), why);
    fflush(stdout);
    ListenerRegistryUpdate(key, "winevent", 0, 0, static_cast<int64_t>(time(nullptr)), detail);
    return -1;
  };
  // The journal has no XPath: every entry of the channel, or nothing.
  if (query_ != "*") return failed("query not supported", "query not supported");
  auto subscription = std::make_unique<JournalSubscription>();
  subscription->SetThreadHooks(CrashGuardThreadEnter, CrashGuardThreadExit);
  ITelemetrySink* target = sink_;
  const int err = subscription->Open(channel_, fromOldest_, [target](const std::string& xml, const std::string& text) {
    // An entry that cannot be read (or no memory to read it) is dropped.
    try {
      TelemetryEvent event;
      if (!EventXmlToTelemetry(xml, static_cast<int64_t>(time(nullptr)), &event)) return;
      if (!text.empty()) event.message = text;
      target->Consume(event);
    } catch (...) {
    }
  });
  if (err != 0) return failed(strerror(err), "journal open failed");
  subscription_ = std::move(subscription);
  ListenerRegistryUpdate(key, "winevent", 0, 1, static_cast<int64_t>(time(nullptr)), "");
  return 0;
}

void CWinEventReceiver::Stop() {
  if (subscription_) subscription_->Close();
  subscription_.reset();
}
