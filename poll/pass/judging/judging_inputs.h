// What the judging of a pass needs, read in bulk once per pass after the due
// query: credentials per kind, interface speeds, maintenance, dependencies,
// devices already down and threshold rules. A failed read names its input in
// the held text and holds the sensors it concerns. Not the judging itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "poll/pass/job_preparation.h"

class CDBU;
struct DueSensorRow;

struct ThresholdRule {
  int64_t owner = 0;  // dpid or pid
  std::string severity;
  std::string op;
  double value = 0;
  int32_t duration_s = 0;
  int32_t trigger_count = 0;
};

struct JudgingInputs {
  std::string held;         // the inputs that could not be read, ", "-separated
  bool hold_all = false;    // a held input other than a credential kind
  std::set<std::string> failed_kinds;  // method codes whose credentials failed
  std::map<int64_t, DeviceCredentialSet> credentials;
  std::map<int64_t, std::map<std::string, int64_t>> speeds;  // did -> ifIndex text -> bit/s
  std::set<int64_t> in_maintenance;
  bool global_maintenance = false;
  std::map<int64_t, int64_t> parents;  // did -> parent did
  std::set<int64_t> down;
  std::map<int64_t, std::vector<ThresholdRule>> default_rules;   // by pid
  std::map<int64_t, std::vector<ThresholdRule>> override_rules;  // by dpid
  int32_t statements = 0;   // statements the reads ran (first tries)
};

// Appends text to the held list, ", " between, each text once.
void AppendHeldInput(std::string* held, const std::string& text);

// Runs read(part, connection) once for every part in [0, parts), on any
// threads and connections that see what db has committed, and returns when
// all have run.
using InputReadSpread =
    std::function<void(int32_t parts, const std::function<void(int32_t part, CDBU* connection)>& read)>;

// Reads every input for the rows. heldText (may be empty) holds every sensor.
// With a spread the reads run side by side; the inputs and the held text come
// out as when they run one after another on db.
void ReadJudgingInputs(CDBU* db, const std::vector<DueSensorRow>& rows, int64_t now, const std::string& heldText,
                       JudgingInputs* in, const InputReadSpread& spread = nullptr);

// The reads of one pass's inputs as parts that may run side by side on
// connections that see what the pass's has committed, each into outputs of
// its own: those that need no due rows (maintenance, dependencies, devices
// down) may run beside the due read itself, the others (credentials,
// interface speeds, rules) once the rows are set. Merge puts them together
// as the reads one after another give them.
class CJudgingInputReads {
 public:
  explicit CJudgingInputReads(int64_t now);
  ~CJudgingInputReads();
  CJudgingInputReads(const CJudgingInputReads&) = delete;
  CJudgingInputReads& operator=(const CJudgingInputReads&) = delete;

  // Ranges of device ids the devices-down read (every sensor of the fleet)
  // is split into; SplitDown reads their bounds on db (nothing is split when
  // they do not read or are too few).
  static constexpr int32_t kDownRanges = 4;
  void SplitDown(CDBU* db);
  int32_t EarlyParts() const;
  void RunEarly(int32_t part, CDBU* db);
  // The rows outlive the reads.
  void SetRows(const std::vector<DueSensorRow>& rows);
  static constexpr int32_t kLateParts = 4;
  void RunLate(int32_t part, CDBU* db);
  // Every part has run: the inputs, heldText (may be empty) first among the
  // held ones.
  void Merge(const std::string& heldText, JudgingInputs* in);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Row callbacks: user std::vector<ThresholdRule>*, and a map as above.
int ReadThresholdRuleRow(void* user, void* row, const unsigned long* lengths, int columnCount);
