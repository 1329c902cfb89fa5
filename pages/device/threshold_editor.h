// CWGUIModelViewControllerNV_Threshold: the threshold editor of
// "/device/threshold?did=N&dpid=M", a small server-rendered page on which an
// operator sets one sensor's fixed warning and critical levels (one operator,
// one sustain) or resets the sensor to its definition's defaults. A POST is
// answered with the page itself and a banner of what happened; the sensor's
// other thresholds ("~" and other operators) are kept by a save. Reads and
// writes go through the threshold store (threshold_store.h).
// Not here: the sensor page's dialog and its JSON save
// (sensor_threshold_save.h).
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"
#include "web/server/db_read_failure.h"

class CDBU;
class CDBUHolder;
struct ThresholdPageModel;

class CWGUIModelViewControllerNV_Threshold : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  // The holder's database serves until SetDatabaseSource names another.
  explicit CWGUIModelViewControllerNV_Threshold(CDBUHolder* holder) : holder_(holder) {}
  void SetDatabaseSource(DatabaseFn database, void* context) {
    database_ = database;
    context_ = context;
  }
  // The Unix clock of the audit rows (none: the system's).
  void SetClock(ClockFn now) { now_ = now; }
  int ProcessInput(CWebRequest* request) override;

 private:
  CDBU* Database() const;
  int64_t Now() const;

  CDBUHolder* holder_;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn now_ = nullptr;
};

// The whole editor document for the model into out (replaced).
// unread: the failure of the page's read when it failed (the sensor is then
// said to be unreadable, never "not found").
void RenderThresholdPage(const ThresholdPageModel& model, std::string* out,
                         const nv_db_read_failure_t* unread = nullptr);
