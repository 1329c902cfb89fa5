// The owed hand-off of a sensor's incident change: a row of
// nrvn_s_notification_handoff written in the transaction that stores the
// change, and removed in the transaction that writes the change's "queued"
// notification rows (the state-change pass), so that a kill between the two
// leaves the change owed instead of unannounced. Changes still owed (a kill,
// or a hand-off the database refused) are handed at the next cycle. Not the
// state-change pass itself (state_change_pass.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;

// What the state-change pass is given for one judged sensor.
struct SensorChangeNotice {
  int64_t did = 0;
  int64_t dpid = 0;
  std::string previous;  // the statuses before and after
  std::string next;
  std::string address;
  std::string code;
  std::string reading;  // the verdict's message (shown as the value)
  std::string unit;
  std::string reason;  // a failed collection's reason
  std::string label;   // the sensor's name with its polling place
  int64_t changed_at = 0;
};

// The change's owed row, on the connection as it stands (inside the
// transaction that stores the change). *hoid gets its id. 0 or -1.
int RecordSensorChangeHandoff(CDBU* db, const SensorChangeNotice& notice, int64_t* hoid);

// The owed rows of several changes of distinct sensors, on the connection as
// it stands (inside the transaction that stores the changes); on a database
// server many a statement, their ids read back by sensor. (*hoids)[i] gets
// notices[i]'s id. 0 or -1 (the caller rolls its transaction back).
int RecordSensorChangeHandoffs(CDBU* db, const std::vector<const SensorChangeNotice*>& notices,
                               std::vector<int64_t>* hoids);

// Hands each change to the channels of its rules (as NotifyAlertChanges
// does, at the change's own time) and removes its owed row: all in one
// transaction, and when that fails each change in one of its own. The
// deliveries start once their transaction has committed. A change whose
// hand-off failed stays owed. Answers how many stay owed.
int HandOffSensorChanges(CDBU* db, const std::vector<std::pair<int64_t, SensorChangeNotice>>& changes,
                         ChannelSendFn send, DeliveryQueue* queue);

struct OwedHandoffCounts {
  int32_t handed = 0;   // handed now
  int32_t too_old = 0;  // changed more than a day ago: given up
  int32_t left = 0;     // still owed (the hand-off failed again)
};

// The changes still owed, oldest first (at most a few thousand a call),
// given to HandOffSensorChanges; those owed for more than a day are given
// up. 0, or -1 when the owed rows could not be read (*error says why).
int HandOffOwedSensorChanges(CDBU* db, int64_t now, ChannelSendFn send, DeliveryQueue* queue,
                             OwedHandoffCounts* counts, std::string* error);
