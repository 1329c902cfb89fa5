// The remote readings journal as a restart finds it: arbitrary bytes as a
// log or snapshot, decoded and given back to a results store, which is then
// taken from and listed as the next snapshot would list it. The promises:
// nothing crashes, the decoder accounts for every byte it was given once
// (read, damaged or torn), a take hands out each reading and failure once,
// and the store lists what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"

namespace {

struct Given {
  RemoteResultsStore* store;
  std::vector<RemoteJournalEntry> entries;
};

void GiveBack(void* context, const RemoteJournalEntry& e) {
  auto* g = static_cast<Given*>(context);
  if (g->entries.size() < 4096) g->entries.push_back(e);
  switch (e.kind) {
    case RemoteJournalEntry::kHanded:
      g->store->RestoreHanded(e.pbid, e.did, e.code, e.instance, e.time);
      break;
    case RemoteJournalEntry::kReading:
      g->store->StoreReading(e.pbid, e.did, e.code, e.instance, e.label, e.time, e.elapsed, e.value, true);
      break;
    case RemoteJournalEntry::kState:
      g->store->StoreSensorState(e.pbid, e.did, e.code, e.time, e.result, e.note, e.reason, true);
      break;
    case RemoteJournalEntry::kAcknowledged:
    case RemoteJournalEntry::kFlow:
    case RemoteJournalEntry::kInstallation:
      break;
  }
}

struct Listed {
  size_t values = 0;
};
void Count(void* context, const RemoteHeldValue& v) {
  if (v.kind != RemoteHeldValue::kHanded) ++static_cast<Listed*>(context)->values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RemoteResultsStore store;
  Given given{&store, {}};
  const RemoteJournalScan scan = DecodeRemoteJournal(data, size, GiveBack, &given);
  if (scan.read > size || scan.damagedBytes > size || scan.tornBytes > size ||
      scan.read + scan.damagedBytes + scan.tornBytes != size)
    abort();
  // Each key taken twice: the second take hands out no reading.
  const int64_t now = 1800000000;
  for (const RemoteJournalEntry& e : given.entries) {
    for (int round = 0; round < 2; ++round) {
      std::vector<nv_reading_t> out;
      int64_t last = 0;
      RemoteTakeExtras extras;
      store.TakeNext(e.pbid, e.did, e.code, now, &out, &last, 0, nullptr, nullptr, nullptr, 0, &extras);
      if (round == 1 && (!out.empty() || !extras.earlier.empty())) abort();
    }
  }
  Listed listed;
  store.ForEachHeld(Count, &listed);
  return 0;
}
