// The road of a data item, timed: 100,000 metric batches of 10 samples
// numbered by CProbeShipper into CDiskSpool, shipped by ProbeSessionLoop
// over the TLS probe link on loopback, stored by the central's session
// through CCentralIngestCDBU into the remote results store and its journal
// (with the device's reach row on SQLite, as norvand does), acknowledged
// and trimmed.
// Reported: items per second from the first Ship to the last
// acknowledgement. The second run's central stores nothing (a sink that
// takes every item), which leaves spool, link and both sessions: the
// share of the time the ingest takes. The link's raw frame rate at the
// same size is bench_probe_link's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "inventory/inventory_start.h"
#include "probes/agent/session/probe_session.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/central/sessions/central_session.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/probes/link/test_pki.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGuid = "8a1c6f0e-3b7d-4e2a-9c5f-0d4b6e8a2c13";
constexpr const char* kDevice = "nv-bench-road-device";

// Takes every item and stores nothing.
class CDiscardingSink : public ICentralIngestSink {
 public:
  int Ingest(const char*, uint64_t, const probe_envelope_t*) override { return 0; }
};

uint64_t ShipBatch(CProbeShipper* shipper, uint64_t n) {
  static const char* codes[10] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
  metric_sample_t samples[10];
  for (int i = 0; i < 10; ++i) {
    samples[i] = metric_sample_t_init_zero;
    samples[i].code = const_cast<char*>(codes[i]);
    samples[i].ts = 1700000000 + n;
    samples[i].value = static_cast<double>(n + i);
    samples[i].elapsed_ms = 3;
  }
  metric_device_t device = metric_device_t_init_zero;
  device.device_guid = const_cast<char*>(kDevice);
  device.samples_count = 10;
  device.samples = samples;
  metric_batch_t batch = metric_batch_t_init_zero;
  batch.devices_count = 1;
  batch.devices = &device;
  return shipper->Ship(kBodyMetricBatch, &batch);
}

void BM_RoadOfItems(benchmark::State& state) {
  const uint64_t items = static_cast<uint64_t>(state.range(0));
  const fs::path folder = BenchScratchFolder("road");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    TestPki pki;
    CDBU db(CDBU::kSqlite);
    if (!pki.Make(folder.string(), "Norvane Probe CA", kGuid) || db.ConnectToDBServer((folder / "central.db").c_str()) != 0 ||
        CreateAllTablesIfNeeded(&db) != 0) {
      state.SkipWithError("the central's database or certificates could not be made");
      return;
    }
    SeedDeviceTypes(&db);
    CProbeRegistry registry(&db);
    int64_t pbid = 0;
    const uint8_t fingerprint[32] = {1};
    if (registry.RegisterEnrolledProbe(kGuid, fingerprint, 32, "road", 1700000000, &pbid) != 0) {
      state.SkipWithError("no probe row");
      return;
    }
    const std::string device = "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                               "is_monitored, is_custom, parent_device_id, monitored_by_probe_id) VALUES ('" +
                               std::string(kDevice) + "', 'road', '10.0.0.1', 'up', 1, 0, 0, " +
                               std::to_string(pbid) + ")";
    int64_t did = 0;
    if (db.Insert(device.c_str(), -1, &did) != 1) {
      state.SkipWithError("no device row");
      return;
    }
    RemoteResultsStore results;
    CCentralIngestCDBU ingest(&db, &registry, &results, nullptr, nullptr);
    // The readings go through the journal, forced to disk before each
    // acknowledgement, as norvand stores them.
    CRemoteReadingsJournal journal(&results);
    std::string why;
    if (journal.Open((folder / "remote-readings").string(), &why, nullptr) != 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    ingest.SetJournal(&journal);
    CDiscardingSink discard;
    ICentralIngestSink* sink = state.range(1) == 0 ? static_cast<ICentralIngestSink*>(&ingest) : &discard;
    ProbeTlsListener listener;
    if (listener.Open(0, pki.gateway, pki.gatewayKey, pki.ca) != 0) {
      state.SkipWithError("no listener");
      return;
    }
    std::unique_ptr<IProbeLink> centralEnd, probeEnd;
    std::string peer, error, text;
    std::thread accept([&] { listener.Accept(&centralEnd, &peer, nullptr, &error); });
    unsigned char pin[32];
    pki.Pin(pin);
    int category = 0;
    ConnectProbeLink("127.0.0.1", listener.Port(), pki.client, pki.clientKey, pin, pki.ca, 1, &probeEnd, nullptr,
                     &category, &text);
    accept.join();
    if (!centralEnd || !probeEnd) {
      state.SkipWithError("the link did not connect");
      return;
    }
    int stored = 0;
    std::thread central([&] {
      RunProbeSession(&registry, sink, kGuid, centralEnd.get(), 0, nullptr, nullptr, nullptr, nullptr,
                      "127.0.0.1", &stored);
    });
    CDiskSpool spool((folder / "spool").string(), 0);
    CProbeShipper shipper(&spool, 1);
    volatile int stop = 0;
    probe_session_params_t params;
    params.guid = kGuid;
    params.version = "1.2";
    params.spool = &spool;
    params.stop = &stop;
    state.ResumeTiming();

    double shipSeconds = 0;
    std::thread producer([&] {
      const auto t0 = std::chrono::steady_clock::now();
      for (uint64_t n = 1; n <= items; ++n) ShipBatch(&shipper, n);
      shipSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    std::thread watcher([&] {
      while (spool.TrimMark() < items) std::this_thread::sleep_for(std::chrono::microseconds(200));
      stop = 1;
    });
    ProbeSessionLoop(&params, probeEnd.get());
    producer.join();
    watcher.join();

    state.PauseTiming();
    probeEnd.reset();
    central.join();
    if (static_cast<uint64_t>(stored) != items) state.SkipWithError("not every item was stored");
    state.counters["stored"] = stored;
    state.counters["ship_s"] = shipSeconds;  // numbering and spooling alone
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}
BENCHMARK(BM_RoadOfItems)->ArgNames({"items", "discard"})->Args({100000, 0})->Args({100000, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_road [benchmark options]\n"
    "100,000 metric batches from the probe's shipper through the spool, the link and the central's ingest.\n";

NV_BENCH_MAIN(kBenchUsage);
