// Stand-in receivers: a name and nothing behind it.
#include "telemetry/receivers.h"

#include "service/not_built.h"

namespace {

class CReceiverNotBuilt : public ITelemetryReceiver {
 public:
  explicit CReceiverNotBuilt(std::string name) : name_(std::move(name)) {}
  const char* Name() const override { return name_.c_str(); }
  int Start(ITelemetrySink*) override {
    LogNotBuiltOnce("events", ("the " + name_ + " receiver").c_str());
    return 0;
  }
  void Stop() override {}

 private:
  std::string name_;
};

std::unique_ptr<ITelemetryReceiver> Make(std::string name) {
  return std::make_unique<CReceiverNotBuilt>(std::move(name));
}

}  // namespace

std::unique_ptr<ITelemetryReceiver> MakeNetflowReceiver(uint32_t port, FlowStore*, const std::string& bind) {
  return Make("netflow " + (bind.empty() ? std::string("*") : bind) + " udp/" + std::to_string(port));
}
std::unique_ptr<ITelemetryReceiver> MakeSflowReceiver(uint32_t port, FlowStore*, const std::string& bind) {
  return Make("sflow " + (bind.empty() ? std::string("*") : bind) + " udp/" + std::to_string(port));
}
