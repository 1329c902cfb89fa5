// The kept engines by "host:port", under one lock.
#include "protocols/snmp/v3/kept_engines.h"

#include <map>
#include <mutex>

#include "protocols/snmp/v3/usm_keys.h"

namespace {

class CKeptEngines {
 public:
  bool Find(const std::string& target, snmp_v3_engine_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = engines_.find(target);
    if (it == engines_.end()) return false;
    *out = it->second;
    return true;
  }
  void Keep(const std::string& target, const snmp_v3_engine_t& engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engines_.size() >= kCap && engines_.find(target) == engines_.end()) engines_.clear();
    engines_[target] = engine;
  }
  void Forget(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.erase(target);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.clear();
  }

 private:
  static constexpr size_t kCap = 65536;
  std::mutex mutex_;
  std::map<std::string, snmp_v3_engine_t> engines_;
};

CKeptEngines& KeptEngines() {
  static CKeptEngines* engines = new CKeptEngines();  // used by pool workers until the process ends
  return *engines;
}

std::string TargetKey(const std::string& host, int port) { return host + ":" + std::to_string(port); }

}  // namespace

bool SnmpV3KeptEngine(const std::string& host, int port, const SnmpUsmParams& user, snmp_v3_keyed_engine_t* target) {
  if (!KeptEngines().Find(TargetKey(host, port), &target->engine)) return false;
  SnmpV3LocaliseKeys(user, target);
  return true;
}

void SnmpV3KeepEngine(const std::string& host, int port, const snmp_v3_engine_t& engine) {
  KeptEngines().Keep(TargetKey(host, port), engine);
}

void SnmpV3ForgetEngine(const std::string& host, int port) { KeptEngines().Forget(TargetKey(host, port)); }

void SnmpV3ForgetKeptEngines() { KeptEngines().Clear(); }
