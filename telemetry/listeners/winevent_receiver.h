// CWinEventReceiver: one event channel of this machine as events of kind 3
// for the sink given to Start. On Linux the channel is read from the system
// journal (platform/eventlog/): "System" is the whole local journal, another
// name that systemd unit's entries; the query must be "*". Each entry comes
// on the subscription's reader thread, rendered as event XML with its
// formatted message. Not the XML reading (winevent_xml.h).
#pragma once

#include <memory>
#include <string>

#include "platform/eventlog/journal_subscription.h"
#include "telemetry/telemetry_receiver.h"

class CWinEventReceiver : public ITelemetryReceiver {
 public:
  // An empty query is "*".
  CWinEventReceiver(std::string channel, bool fromOldest, std::string query);
  ~CWinEventReceiver() override;
  CWinEventReceiver(const CWinEventReceiver&) = delete;
  CWinEventReceiver& operator=(const CWinEventReceiver&) = delete;

  const char* Name() const override { return "winevent"; }
  // -1 for a null sink, a query other than "*" or a journal that does not
  // open (printed and in the registry as "winevent:<channel>"); else 0.
  int Start(ITelemetrySink* sink) override;
  void Stop() override;

  const std::string& Channel() const { return channel_; }
  bool FromOldest() const { return fromOldest_; }
  const std::string& Query() const { return query_; }

 private:
  std::string channel_;
  bool fromOldest_;
  std::string query_;
  ITelemetrySink* sink_ = nullptr;
  std::unique_ptr<JournalSubscription> subscription_;
};
