// The records the local probe keeps for its collectors: one context per
// collector family with the family's time-out word (ms) first, in the
// probe's declaration order. The time-out table points into them. Not the
// collectors, which read them (collectors/), nor the registrations.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "collectors/mgmt/cloud/cloud_contexts.h"
#include "collectors/mgmt/sql/sql_collector.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "collectors/mgmt/ssh/ssh_collector.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "collectors/net/net_collectors.h"

// A family whose collectors read nothing but their time-out.
struct TimeoutCollectorContext {
  int32_t timeoutMs = 0;
};

struct MailCollectorContext {
  int32_t timeoutMs = 8000;
  int32_t flags = 0;
};

struct FileCollectorContext {
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
};

