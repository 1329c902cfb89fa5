// The "wmi" collector and its live backend over the platform's WMI seam.
#include "protocols/wmi/wmi_collector.h"

#include <memory>
#include <string>

#include "collect/collect_job.h"
#include "platform/host/monotonic_clock.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_batch.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_run.h"
#include "protocols/wmi/wmi_thread_state.h"

namespace {

constexpr int32_t kPointerError = static_cast<int32_t>(0x80004003u);  // E_POINTER

// The current result object of a live backend; the backend holds it.
class CWmiRowLive : public IWmiCollectRow {
 public:
  std::shared_ptr<IWmiObject> object;

  bool GetNumber(const std::string& property, double* out) override {
    if (!object || !out) return false;
    std::u16string name = Utf8ToWide(property);
    if (name.empty()) {
      // The first non-system property: system ones begin with "__".
      object->BeginEnumeration();
      std::u16string next;
      while (object->Next(&next, nullptr, nullptr) == WMI_S_OK) {
        if (next.rfind(u"__", 0) == 0) continue;
        name = next;
        break;
      }
      object->EndEnumeration();
      if (name.empty()) return false;
    }
    WmiVariant value;
    if (object->Get(name, &value, nullptr) < 0) return false;
    return VariantToNumber(value, out);
  }

  bool GetText(const std::string& property, std::string* out) override {
    if (!object || !out || property.empty()) return false;
    WmiVariant value;
    if (object->Get(Utf8ToWide(property), &value, nullptr) < 0) return false;
    return VariantToText(value, out);
  }
};

// One sensor run's channel over the thread's connection cache.
class CWmiCollectLive : public IWmiCollectBackend {
 public:
  ~CWmiCollectLive() override {
    EndQuery();
    services_.reset();
  }

  bool ComReady() override { return CurrentWmiThreadState().com_ready; }

  int32_t Connect(const std::string& host, const std::string& wmiNamespace, const std::string& user,
                  const std::string& password, const std::string& cacheKey, bool force, bool* reused) override {
    WmiThreadState& state = CurrentWmiThreadState();
    const uint64_t setups = state.setups;
    services_.reset();
    if (!state.GetConnection(host, wmiNamespace, user, password, cacheKey, force))
      return state.last_hr < 0 ? state.last_hr : WMI_E_FAIL;
    services_ = state.connections[cacheKey];  // a reference of its own
    if (reused) *reused = state.setups == setups || state.joined;
    return WMI_S_OK;
  }

  void Forget(const std::string& cacheKey) override {
    CurrentWmiThreadState().DropConnection(cacheKey);
    services_.reset();
  }

  int32_t ExecQuery(const std::string& wql) override {
    EndQuery();
    if (!services_) return kPointerError;
    std::shared_ptr<IWmiEnumObjects> objects;
    const int32_t hr = services_->ExecQuery(u"WQL", Utf8ToWide(wql),
                                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, &objects);
    if (hr < 0) return hr;
    if (!objects) return WMI_E_FAIL;
    enumerator_ = std::move(objects);
    return hr;
  }

  int32_t NextRow(int32_t waitMs, IWmiCollectRow** row) override {
    if (row) *row = nullptr;
    row_.object.reset();
    if (!enumerator_) return WMI_S_FALSE;
    std::vector<std::shared_ptr<IWmiObject>> objects;
    const int32_t hr = enumerator_->Next(waitMs, 1, &objects);
    if (objects.size() == 1 && objects[0]) {
      row_.object = std::move(objects[0]);
      if (row) *row = &row_;
    }
    return hr;
  }

  void EndQuery() override {
    row_.object.reset();
    enumerator_.reset();
  }

  int64_t NowTicks() override { return static_cast<int64_t>(MonotonicMs()); }

  std::string LastErrorText() override { return CurrentWmiThreadState().last_error; }

 private:
  std::shared_ptr<IWmiServices> services_;
  std::shared_ptr<IWmiEnumObjects> enumerator_;
  CWmiRowLive row_;
};

}  // namespace

int CollectWmi(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  CWmiCollectLive backend;
  if (job.method != "wmi" || !out) return -1;
  return RunWmiJob(&backend, static_cast<const WmiCollectorContext*>(context), job, out);
}

int CollectWmiBatch(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  if (!entries || entries->size() < 2) return 0;
  std::vector<std::unique_ptr<CWmiCollectLive>> owned;
  std::vector<IWmiCollectBackend*> backends;
  for (size_t i = 0; i < entries->size(); ++i) {
    owned.push_back(std::make_unique<CWmiCollectLive>());
    backends.push_back(owned.back().get());
  }
  return RunWmiBatch(static_cast<const WmiCollectorContext*>(context), backends, entries, done, doneContext);
}

// The live backend for the tests of its contract.
std::unique_ptr<IWmiCollectBackend> MakeLiveWmiBackend() { return std::make_unique<CWmiCollectLive>(); }
