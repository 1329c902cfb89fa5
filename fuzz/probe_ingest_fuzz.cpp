// What a probe ships to the central: one envelope decoded from arbitrary
// bytes and handed to the central ingest over a SQLite product database (a
// known probe monitoring two devices) and an in-memory results store, and
// the capabilities JSON of arbitrary method lists. The promises: nothing
// crashes, the answer is 0 or -1, the JSON is one object that lists methods
// only when every name is a method token.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "collect/remote/remote_results_store.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/sessions/central_session.h"
#include "probes/link/probe_envelope.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"

namespace {

constexpr char kGuid[] = "6a1f2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";

struct World {
  CDBU db{CDBU::kSqlite};
  CProbeRegistry registry{&db};
  RemoteResultsStore results;
  std::unique_ptr<CCentralIngestCDBU> ingest;
  World() {
    const std::string path = "/tmp/nv-fuzz-ingest-" + std::to_string(getpid()) + ".db";
    unlink(path.c_str());
    if (db.ConnectToDBServer(path.c_str()) != 0 || CreateAllTablesIfNeeded(&db) != 0) abort();
    registry.EnsureLocalProbeRow("central", 1000);
    int64_t pbid = 0;
    if (registry.RegisterEnrolledProbe(kGuid, nullptr, 0, "site", 1000, &pbid) != 0) abort();
    for (const char* g : {"dev-a", "dev-b"}) {
      const std::string sql = std::string("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                                          "is_monitored, is_custom, parent_device_id, monitored_by_probe_id) VALUES ('") +
                              g + "', '" + g + "', '10.0.0.1', 'up', 1, 0, 0, " + std::to_string(pbid) + ")";
      db.Update(sql.c_str(), -1);
    }
    ingest = std::make_unique<CCentralIngestCDBU>(&db, &registry, &results, nullptr, nullptr);
  }
};

bool IsToken(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

void CheckCapabilities(const uint8_t* data, size_t size) {
  std::vector<std::string> names(1);
  for (size_t i = 0; i < size && names.size() <= 70; ++i) {
    if (data[i] == '\n')
      names.emplace_back();
    else
      names.back().push_back(static_cast<char>(data[i]));
  }
  std::vector<char*> pointers;
  for (std::string& n : names) pointers.push_back(n.data());
  probe_caps_t caps = probe_caps_t_init_zero;
  caps.methods = pointers.data();
  caps.methods_count = static_cast<pb_size_t>(pointers.size());
  const std::string json = CapabilitiesJson(&caps);
  bool all = names.size() <= 64;
  // The wire's names are C texts: each ends at its first zero byte.
  for (const std::string& n : names) all = all && IsToken(std::string(n.c_str()));
  if (json.front() != '{' || json.back() != '}') abort();
  if (all != (json.find("\"methods\":[") != std::string::npos)) abort();
  const std::string log = SafeLogText(names[0].c_str());
  for (unsigned char c : log)
    if (c < 32) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  CheckCapabilities(data, size);
  probe_envelope_t e = probe_envelope_t_init_zero;
  if (DecodeEnvelope(data, size, &e) != 0) return 0;
  const int rc = world->ingest->StoreItem(kGuid, e.seq, &e);
  if (rc != 0 && rc != -1) abort();
  if (e.which_body == kBodyHello && e.body.hello) CapabilitiesJson(e.body.hello->capabilities);
  ReleaseEnvelope(&e);
  return 0;
}
