// The incident store: stateless operations over the alert table that raise,
// revise, clear, acknowledge and annotate incidents. Keeps nothing in memory
// and logs nothing; callers report. Not the event-alert rules nor the
// sensor-verdict transitions (they build on these).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// Stored texts of the alert table hold at most this many UTF-16 units.
constexpr size_t kIncidentValueUnits = 256;

// The kinds of incident note rows: what the row is comes from its kind,
// never from its text. A row stored before kinds were kept has none.
constexpr char kNoteKindNote[] = "note";  // an operator's note
constexpr char kNoteKindAck[] = "ack";
constexpr char kNoteKindCleared[] = "cleared";
constexpr char kNoteKindReopened[] = "reopened";
constexpr char kNoteKindAssigned[] = "assigned";
constexpr char kNoteKindSystem[] = "system";  // the service's own entry

struct IncidentComment {
  int64_t acid = 0;
  int64_t created_at = 0;
  std::string author;
  std::string body;
  std::string kind;  // one of the kinds above, empty for an older row
};

// Closes the sensor's open incidents and inserts a new active one, both or
// neither: a failed insert leaves the open incident as it was.
int RaiseAlert(CDBU* db, const std::string& severity, int64_t did, int64_t dpid, const std::string& value,
               const std::string& message, int64_t raisedAt);
// A new active incident of a sensor.
struct SensorAlertRaise {
  int64_t did = 0;
  int64_t dpid = 0;  // above 0
  std::string severity;
  std::string value;  // cut to kIncidentValueUnits when stored
  std::string message;
  int64_t raised_at = 0;
};
// Many sensors at once, on the connection as it stands (inside the caller's
// transaction, whose commit keeps all or none), each as RaiseAlert and
// ClearDpidAlerts store one: the open incidents of the sensors closed at
// closedAt, and the new active incidents inserted; on a database server in
// statements of many sensors each, which lock no row but the sensors' own
// incidents (the open ones found by a read that locks nothing, then closed
// by their ids). Ids not above 0 are skipped. 0 or -1.
int CloseSensorAlertsOf(CDBU* db, const std::vector<int64_t>& dpids, int64_t closedAt);
int InsertSensorAlerts(CDBU* db, const std::vector<SensorAlertRaise>& raises);
// Closes the open plain service incidents (dpid 0, values without ':') of
// one family, those whose message begins with the family's text (no LIKE
// wildcards in it), and inserts a new active one of the device, both or
// neither. The message must begin with the family's text. Incidents of
// other families and devices stay as they are. 0 / -1.
int ReplaceServiceAlert(CDBU* db, const std::string& severity, int64_t did, const std::string& value,
                        const std::string& message, const std::string& family, int64_t raisedAt);
// Closes the open plain service incidents of one family (as above). 0 / -1.
int ClearServiceAlerts(CDBU* db, const std::string& family, int64_t clearedAt);
// Closes the open incidents of the sensor; dpid 0 or below closes the plain
// service incidents (values without ':') of every device.
int ClearDpidAlerts(CDBU* db, int64_t dpid, int64_t clearedAt);
// Closes the open incidents of one sensor that is going away (a removed
// sensor or polling place): no notice is sent for them any more. 0 or -1
// (no database, dpid not above 0, or the write failed).
int ClearSensorAlerts(CDBU* db, int64_t dpid, int64_t clearedAt);
// Hands an acknowledged incident back when the new status ranks higher, then
// stores the new severity and value on the open incidents.
int ReviseAlertSeverity(CDBU* db, const std::string& status, int64_t dpid, const std::string& value);
int AcknowledgeAlert(CDBU* db, int64_t* changed, int64_t aid, int64_t uid, int64_t at);
int ClearAlertByUser(CDBU* db, int64_t* changed, int64_t aid, int64_t uid, int64_t at);
// Stores a note of that kind only for an existing incident (*rows 0
// otherwise).
int AddAlertComment(CDBU* db, const std::string& author, int64_t aid, const std::string& body, int64_t createdAt,
                    int64_t* rows, const char* kind = kNoteKindNote);
int LoadAlertComments(CDBU* db, std::vector<IncidentComment>* out, int64_t aid);
// Marks the open, not yet held incidents of instance sensors matching the
// condition (SQL over the sensor alias dp, built from numeric ids only) as
// held, with a note in their message. The number held, or -1.
int HoldAlertsWhere(CDBU* db, const std::string& condition, const std::string& note, int64_t now);
// HoldAlertsWhere over the listed sensors; ids not above 0 are skipped.
int HoldSensorAlerts(CDBU* db, const std::vector<int64_t>& dpids, const std::string& note, int64_t now);
// Deletes archived incidents (all, or those among the ids) and their notes in
// one transaction; outs set only after the commit.
int PurgeArchivedIncidents(CDBU* db, const std::vector<int64_t>& aids, int64_t* incidents, int64_t* notes);
// The reason after a leading "error: ", or the empty text.
std::string ErrorTextAfterPrefix(const std::string& text);
