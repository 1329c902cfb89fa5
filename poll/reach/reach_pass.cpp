// Candidates and the pass over them.
#include "poll/reach/reach_pass.h"

#include <algorithm>
#include <set>

#include "inventory/devices/group_rules.h"
#include "platform/host/monotonic_clock.h"
#include "poll/reach/reach_methods.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"

namespace {

int CollectCandidate(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  ReachCandidate c;
  c.did = CDBU::ColumnInt64(row, 0);
  c.address = CDBU::ColumnText(row, lengths, 1);
  c.last_try_at = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<ReachCandidate>*>(user)->push_back(std::move(c));
  return 0;
}

void ClearCandidates(void* user) { static_cast<std::vector<ReachCandidate>*>(user)->clear(); }

bool InAnyScope(const std::string& address, const std::vector<std::string>& scopes) {
  for (const std::string& s : scopes)
    if (AddressInCidr(address, s)) return true;
  return false;
}

int DefaultCheck(void* context, CDBU* db, int64_t did, ReachCheckResult* out) {
  if (!out) return -1;
  return CheckDeviceReachNow(db, out, did, static_cast<const ReachCheckOptions*>(context));
}

}  // namespace

int ReadReachCandidates(const std::vector<std::string>& excludedScopes, CDBU* db, std::vector<ReachCandidate>* out) {
  if (out) out->clear();
  if (!db || !out) return -1;
  static const char kSql[] =
      "SELECT d.did, COALESCE(d.primary_address,''), COALESCE(r.last_try_at,0) FROM nrvn_s_device d LEFT JOIN "
      "nrvn_s_device_reach r ON r.did = d.did AND r.pbid = 1 WHERE COALESCE(d.node_kind,'device')='device' AND "
      "COALESCE(d.guid,'') NOT LIKE 'norvane-%' AND COALESCE(d.status,'') <> 'retired' AND EXISTS (SELECT 1 FROM "
      "nrvn_s_discovered_endpoint e WHERE e.resolved_device_id = d.did AND e.pbid > 1)";
  std::vector<ReachCandidate> rows;
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), CollectCandidate, &rows,
                            ClearCandidates) < 0)
    return -1;
  std::set<int64_t> seen;
  for (ReachCandidate& c : rows) {
    if (!seen.insert(c.did).second) continue;
    if (!IsDottedQuadIPv4(c.address) || InAnyScope(c.address, excludedScopes)) continue;
    out->push_back(std::move(c));
  }
  std::stable_sort(out->begin(), out->end(), [](const ReachCandidate& a, const ReachCandidate& b) {
    return a.last_try_at != b.last_try_at ? a.last_try_at < b.last_try_at : a.did < b.did;
  });
  return out->empty() ? 0 : 1;
}

int RunReachPass(const std::vector<std::string>& excludedScopes, CDBU* db, const ReachPassOptions& options,
                 ReachPassTally* tally) {
  ReachPassTally local;
  ReachPassTally& t = tally ? *tally : local;
  t = ReachPassTally();
  auto clock = [&] {
    return options.clock ? options.clock(options.clock_context) : static_cast<int64_t>(MonotonicMs());
  };
  const int64_t start = clock();
  std::vector<ReachCandidate> candidates;
  if (ReadReachCandidates(excludedScopes, db, &candidates) < 0) {
    if (options.log)
      LogPrintf("[reach] pass: the devices to check could not be read from the database (tried again after the next "
                "sweep)\n");
    t = ReachPassTally();
    return -1;
  }
  ReachCheckOptions check;
  if (options.check) check = *options.check;
  if (!check.stop) {
    check.stop = options.stop;
    check.stop_context = options.stop_context;
  }
  const ReachCheckFn fn = options.check_fn ? options.check_fn : DefaultCheck;
  void* const context = options.check_fn ? options.check_context : static_cast<void*>(&check);

  for (const ReachCandidate& c : candidates) {
    if (t.checked >= options.devices) break;
    if (options.stop && options.stop(options.stop_context)) {
      t.stopped = 1;
      break;
    }
    if (clock() - start + options.reserve_ms > options.budget_ms) {
      t.out_of_time = 1;
      break;
    }
    ReachCheckResult result;
    fn(context, db, c.did, &result);
    if (result.checked != 1) continue;
    ++t.checked;
    t.devices.push_back(c.did);
    if (result.reached)
      ++t.reached;
    else
      ++t.not_reached;
  }
  t.elapsed_ms = clock() - start;
  if (options.log && t.checked > 0)
    LogPrintf("[reach] pass: %d device(s) checked, %d reached, %d not reached, %d ms\n", t.checked, t.reached,
              t.not_reached, static_cast<int>(std::min<int64_t>(t.elapsed_ms, 2147483647)));
  t.candidates = static_cast<int32_t>(candidates.size());
  return t.checked;
}
