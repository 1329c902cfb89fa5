// The device controller's monitoring switch: reading whether a device is
// monitored, the review of what turning monitoring on would attach (with the
// availability sources tried against the device), and the switch itself,
// which applies the operator's ticks from the review.
// Not here: the attaching rules (inventory/provisioning/).
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

class CDBU;
class CLocalProbe;
class CWebRequest;

int HandleMonitorRead(CWebRequest* request, CDBU* db);
// probe may be null: every availability source then stays "untested".
int HandleMonitorPreview(CWebRequest* request, CDBU* db, CLocalProbe* probe);
int HandleMonitorSet(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);

// The ids above 0 of a comma list, each once.
std::set<int64_t> FormIdSet(std::string_view text);
// "1", "true" and "on" turn monitoring on; anything else turns it off.
bool EnableWordTurnsOn(std::string_view text);
// The review's tester: context is a CLocalProbe. 1 collected, 0 found and
// tested but nothing collected, -1 not judged here.
int32_t TestCandidateSensor(void* context, int64_t did, int64_t pid);
