// One job of a batch handed to a method's batch collector, with the slots the
// batch collector fills for it. Not a PollResult: the engine copies the
// filled slots into the sensor's result afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "collect/collect_note.h"
#include "collect/nv_reading.h"

struct CollectJob;

struct BatchCollectEntry {
  const CollectJob* job = nullptr;
  int64_t deadline = 0;    // absolute monotonic ms; 0 or less = none
  int64_t remaining = -1;  // ms the job was given at its start; -1 = none
  int32_t result = 0;
  std::vector<nv_reading_t> readings;
  CollectNote note;
  bool done = false;
};

// Called by a batch collector for each entry it completed.
using BatchDoneFn = int (*)(void* context, int index);
// Runs a whole batch of one method; 0 when it does not take the batch.
using BatchCollectorFn = int (*)(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done,
                                 void* doneContext);
