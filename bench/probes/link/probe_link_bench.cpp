// The probe link's rate on one loopback connection in a namespace of its
// own: envelopes of 200 B, 4 KiB and 64 KiB sent as the probe session sends
// them (batches of 16 frames, one DataAck per frame, the acknowledgements
// read after each batch), beside a gRPC bidirectional stream over mutual TLS
// with the same certificates and payload sizes, each message answered with
// its sequence number. Then the encode and decode rates of a 4 KiB metric
// batch.
#include <benchmark/benchmark.h>
#include <pb_decode.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "service/buffer/read_file_buffer.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/link/test_pki.h"

#ifdef NV_BENCH_GRPC
#include <grpcpp/grpcpp.h>

#include "link_anchor.grpc.pb.h"
#endif

namespace {

constexpr int kBatch = 16;

struct Rate {
  double framesPerS = 0;
  double mbPerS = 0;
};

Rate RateOf(int frames, size_t bytes, double seconds) {
  return {frames / seconds, static_cast<double>(frames) * static_cast<double>(bytes) / seconds / 1e6};
}

// One envelope of about size bytes: byte items of at most 32 KiB.
std::string EnvelopeOfSize(size_t size) {
  std::string payload(size > 16 ? size - 16 : size, 'p');
  std::vector<pb_bytes_array_t*> items;
  for (size_t at = 0; at < payload.size(); at += 32768) {
    size_t n = std::min<size_t>(32768, payload.size() - at);
    items.push_back(NewBytesField(payload.data() + at, n));
  }
  chunk_batch_t batch = chunk_batch_t_init_zero;
  batch.items_count = static_cast<pb_size_t>(items.size());
  batch.items = items.data();
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.seq = 1;
  envelope.which_body = probe_envelope_t_chunk_batch_tag;
  envelope.body.chunk_batch = &batch;
  CStringBuffer out;
  EncodeEnvelope(&envelope, &out);
  for (pb_bytes_array_t* b : items) free(b);
  return std::string(out.CStr(), static_cast<size_t>(out.Length()));
}

Rate RunLink(const TestPki& pki, size_t size, int frames) {
  ProbeTlsListener listener;
  if (listener.Open(0, pki.gateway, pki.gatewayKey, pki.ca) != 0) return {};
  std::thread central([&] {
    std::unique_ptr<IProbeLink> link;
    if (listener.Accept(&link, nullptr, nullptr, nullptr) != 0) return;
    CStringBuffer in;
    uint64_t seq = 0;
    while (link->Receive(&in, -1) == 0) {
      probe_envelope_t envelope;
      if (DecodeEnvelope(in.Data(), static_cast<size_t>(in.Length()), &envelope) != 0) break;
      ReleaseEnvelope(&envelope);
      if (SendDataAck(link.get(), ++seq) != 0) break;
    }
  });
  unsigned char pin[32];
  pki.Pin(pin);
  std::unique_ptr<IProbeLink> probe;
  int category = 0;
  std::string text;
  if (ConnectProbeLink("127.0.0.1", listener.Port(), pki.client, pki.clientKey, pin, pki.ca, 1, &probe, nullptr,
                       &category, &text) != 0) {
    fprintf(stderr, "connect failed: %s\n", text.c_str());
    listener.Close();
    central.join();
    return {};
  }
  // Spooled items are stored encoded: the session sends their bytes.
  std::string item = EnvelopeOfSize(size);
  CStringBuffer ack;
  auto t0 = std::chrono::steady_clock::now();
  for (int sent = 0; sent < frames; sent += kBatch) {
    for (int i = 0; i < kBatch; ++i) probe->Send(item.data(), static_cast<int>(item.size()));
    for (int i = 0; i < kBatch; ++i) {
      if (probe->Receive(&ack, -1) != 0) break;
      probe_envelope_t envelope;
      if (DecodeEnvelope(ack.Data(), static_cast<size_t>(ack.Length()), &envelope) == 0) ReleaseEnvelope(&envelope);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  probe.reset();
  central.join();
  return RateOf(frames, item.size(), seconds);
}

#ifdef NV_BENCH_GRPC
class AnchorService final : public nvbench::LinkAnchor::Service {
  grpc::Status Stream(grpc::ServerContext*, grpc::ServerReaderWriter<nvbench::Ack, nvbench::Chunk>* stream) override {
    nvbench::Chunk chunk;
    uint64_t seq = 0;
    while (stream->Read(&chunk)) {
      nvbench::Ack ack;
      ack.set_seq(++seq);
      if (!stream->Write(ack)) break;
    }
    return grpc::Status::OK;
  }
};

std::string FileText(const std::string& path) {
  CStringBuffer b;
  if (ReadFileToStringBuffer(path.c_str(), &b) != 0) return "";
  return std::string(b.CStr(), static_cast<size_t>(b.Length()));
}

Rate RunGrpc(const TestPki& pki, size_t size, int frames) {
  grpc::SslServerCredentialsOptions serverOptions(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  serverOptions.pem_root_certs = FileText(pki.Path("ca.pem"));
  serverOptions.pem_key_cert_pairs.push_back({FileText(pki.Path("gateway.key")), FileText(pki.Path("gateway.pem"))});
  AnchorService service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(serverOptions), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) return {};

  grpc::SslCredentialsOptions clientOptions;
  clientOptions.pem_root_certs = FileText(pki.Path("ca.pem"));
  clientOptions.pem_private_key = FileText(pki.Path("probe.key"));
  clientOptions.pem_cert_chain = FileText(pki.Path("probe.pem"));
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("norvane-gateway");
  auto channel =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(clientOptions), args);
  auto stub = nvbench::LinkAnchor::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->Stream(&context);
  nvbench::Chunk chunk;
  chunk.set_data(std::string(size, 'p'));
  nvbench::Ack ack;
  // One round before the clock starts: the handshake happens here, as the
  // link's happens in its connect.
  stream->Write(chunk);
  stream->Read(&ack);
  auto t0 = std::chrono::steady_clock::now();
  for (int sent = 0; sent < frames; sent += kBatch) {
    for (int i = 0; i < kBatch; ++i) stream->Write(chunk);
    for (int i = 0; i < kBatch; ++i) stream->Read(&ack);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stream->WritesDone();
  stream->Finish();
  server->Shutdown();
  return RateOf(frames, size, seconds);
}
#endif

// A metric batch of about 4 KiB encoded, as a probe ships it.
struct MetricBatch4K {
  std::vector<metric_sample_t> samples;
  std::vector<std::string> instances;
  metric_device_t device = metric_device_t_init_zero;
  metric_batch_t batch = metric_batch_t_init_zero;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  MetricBatch4K() {
    const int count = 84;
    instances.resize(count);
    samples.resize(count);
    for (int i = 0; i < count; ++i) {
      instances[i] = "eth" + std::to_string(i) + "/in";
      samples[i] = {const_cast<char*>("snmp_traffic"), 1700000000u + static_cast<uint64_t>(i), 1234.5 + i,
                    instances[i].data(), const_cast<char*>("bps"), 12};
    }
    device.device_guid = const_cast<char*>("6f1c2a9e-4b7d-4e3a-9c21-0d5e8f7a1b23");
    device.samples_count = count;
    device.samples = samples.data();
    batch.devices_count = 1;
    batch.devices = &device;
    batch.batch_flag = true;
    envelope.protocol = 1;
    envelope.seq = 77;
    envelope.which_body = probe_envelope_t_metric_batch_tag;
    envelope.body.metric_batch = &batch;
  }
};

void BM_EncodeMetricBatch4K(benchmark::State& state) {
  MetricBatch4K m;
  CStringBuffer out;
  for (auto _ : state) {
    out.Free();
    EncodeEnvelope(&m.envelope, &out);
    benchmark::DoNotOptimize(out.Data());
  }
  state.counters["bytes"] = out.Length();
  state.counters["encodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeMetricBatch4K(benchmark::State& state) {
  MetricBatch4K m;
  CStringBuffer bytes;
  EncodeEnvelope(&m.envelope, &bytes);
  for (auto _ : state) {
    probe_envelope_t envelope;
    DecodeEnvelope(bytes.Data(), static_cast<size_t>(bytes.Length()), &envelope);
    ReleaseEnvelope(&envelope);
  }
  state.counters["bytes"] = bytes.Length();
  state.counters["decodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EncodeMetricBatch4K);
BENCHMARK(BM_DecodeMetricBatch4K);

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_probe_link\n"
    "The probe link's rate on one loopback connection beside a gRPC stream with the same certificates, in a\n"
    "network namespace of the program's own (needs root), and a metric batch's encode and decode.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    fprintf(stderr, "a private network namespace is needed (run as root)\n");
    return 1;
  }
  const std::string folder = BenchScratchFolder("link");
  TestPki pki;
  if (!pki.Make(folder, "Norvane Probe CA", "bench-probe")) {
    fprintf(stderr, "the benchmark's certificates could not be made\n");
    return 1;
  }
  struct Size {
    const char* name;
    size_t bytes;
    int frames;
  };
  const Size sizes[] = {{"200 B", 200, 32000}, {"4 KiB", 4096, 16000}, {"64 KiB", 65536, 3200}};
  printf("%-7s %14s %10s %14s %10s %7s\n", "size", "link frames/s", "link MB/s", "gRPC frames/s", "gRPC MB/s",
         "ratio");
  for (const Size& s : sizes) {
    Rate link = RunLink(pki, s.bytes, s.frames);
#ifdef NV_BENCH_GRPC
    Rate grpc = RunGrpc(pki, s.bytes, s.frames);
    printf("%-7s %14.0f %10.1f %14.0f %10.1f %6.2fx\n", s.name, link.framesPerS, link.mbPerS, grpc.framesPerS,
           grpc.mbPerS, grpc.framesPerS > 0 ? link.framesPerS / grpc.framesPerS : 0.0);
#else
    printf("%-7s %14.0f %10.1f %14s %10s %7s\n", s.name, link.framesPerS, link.mbPerS, "-", "-", "-");
#endif
  }
  fflush(stdout);
  BenchScratchRemove(folder);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
