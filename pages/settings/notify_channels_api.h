// The notification channels API of the settings page: the list (secrets
// reported only as present or not), the save of a channel with its one rule,
// the removal with its rules and delivery log, and a test delivery of a
// stored channel or of the definition in the form. Every answer is one JSON
// object with status 200.
// Not here: the configuration text (channel_config.h), the delivery.
#pragma once

#include <cstdint>
#include <string>

#include "pages/settings/settings_api.h"

class CWebRequest;

// One row of the channel queries (columns in ReadNotificationChannelRow).
struct NotificationChannelRow {
  int64_t ncid = 0;
  std::string ntype, ncname, nconfig;
  int64_t enabled = 0;
  std::string min_severity, device_filter;
  int64_t repeat_min = 0, escalate_after = 0, escalate_ncid = 0;
  std::string schedule;
  int64_t digest_min = 0, fallback_ncid = 0;
};

// target: std::vector<NotificationChannelRow>. Columns 0 ncid, 1 ntype,
// 2 ncname, 3 nconfig, 4 enabled, 5 min_severity, 6 device_filter,
// 7 repeat_min, 8 escalate_after, 9 escalate_ncid, 10 schedule (read only
// when the row has more than 10 columns), 11 digest_min, 12 fallback_ncid;
// an integer column past the row's end stays 0.
int ReadNotificationChannelRow(void* target, void* row, const unsigned long* lengths, int columns);

// The "cfg" summary of a stored text: never a secret, only whether it is set.
std::string ChannelConfigSummaryJson(const std::string& ntype, const std::string& nconfig);
// A device filter of only digits as "did=<digits>"; others unchanged.
std::string NormalizeDeviceFilter(const std::string& filter);

int HandleNotifyChannels(CWebRequest* request, const nv_settings_api_t& api);
int HandleNotifyChannelSave(CWebRequest* request, const nv_settings_api_t& api);
int HandleNotifyChannelRemove(CWebRequest* request, const nv_settings_api_t& api);
int HandleNotifyChannelTest(CWebRequest* request, const nv_settings_api_t& api);
