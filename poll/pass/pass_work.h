// The working data of one due-sensor pass, shared by its steps: what the
// pass was given, the series and write-back it gathers, the availability and
// reach evidence, failed walks and the incident failures to report. Owned by
// the pass and dropped at its end.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "collect/results/sensor_result_write.h"
#include "poll/pass/due_pass.h"
#include "poll/pass/judging/judging_inputs.h"
#include "poll/pass/judging/reach_note.h"
#include "poll/pass/pass_write_back.h"
#include "poll/pass/sensor_names.h"

struct PassWork {
  CDBU* db = nullptr;
  CTsdbStoreSet* stores = nullptr;  // read only, for remote values the series may hold
  const JudgingInputs* in = nullptr;
  const PollCycleContext* context = nullptr;
  PollCycleSummary* sum = nullptr;
  SustainMap* debounce = nullptr;
  ChannelSendFn send = nullptr;
  int64_t now = 0;
  int64_t slot_time = 0;
  int64_t write_back_time = 0;
  bool judge_only = false;

  std::map<int64_t, std::map<std::string, double>> series;  // did -> key -> value
  // Remote readings at the probe's times: did -> time -> key -> value.
  std::map<int64_t, std::map<int64_t, std::map<std::string, double>>> timed;
  std::set<int64_t> answering, failing;  // devices whose availability sources answered or failed
  std::map<std::string, std::vector<std::string>> failed_walks;  // address -> sensor codes
  std::map<int64_t, ReachNote> reach;
  CPassWriteBack* write_back = nullptr;  // the pass's; every judged result adds its record
  SensorLabelCache labels;
  std::string remote_reason;  // the first "nothing new" reason
  int32_t transitions_failed = 0;
  std::string transition_error;

  bool Stopping() const { return context && context->stop && context->stop->load(); }
  // Held around each write of the pass's own thread while a writer writes
  // the records back beside it on SQLite (empty otherwise).
  std::unique_lock<std::mutex> WriteTurn() const {
    std::mutex* turn = write_back ? write_back->Turn() : nullptr;
    return turn ? std::unique_lock<std::mutex>(*turn) : std::unique_lock<std::mutex>();
  }
};
