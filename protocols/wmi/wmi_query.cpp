// Rows of texts over the connection layer.
#include "protocols/wmi/wmi_query.h"

#include <memory>

#include "collect/collect_context.h"
#include "collect/collect_stop.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_rpc_errors.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "protocols/wmi/wmi_thread_state.h"

namespace {

constexpr int32_t kNextSliceMs = 500;

void Fail(int32_t hr, std::string* error) {
  ThreadWmiOutcome().timing.final_hr = hr;
  if (error) *error = WmiHresultText(static_cast<uint32_t>(hr));
}

}  // namespace

std::string WmiConnectionKey(const std::string& host, const std::string& wmiNamespace, const std::string& user) {
  return host + "\\" + wmiNamespace + "|" + user;
}

int WmiQuery(const WmiQueryTarget& target, const std::string& wql, size_t maxRows, std::vector<WmiRow>* rows,
             std::string* error) {
  WmiThreadState& state = CurrentWmiThreadState();
  const std::string key = WmiConnectionKey(target.host, target.wmiNamespace, target.user);
  IWmiServices* services =
      state.GetConnection(target.host, target.wmiNamespace, target.user, target.password, key, false);
  if (!services) {
    Fail(state.last_hr, error);
    if (error && !state.last_error.empty()) *error = state.last_error;
    return -1;
  }
  std::shared_ptr<IWmiServices> held = state.connections[key];  // kept across a drop below
  std::shared_ptr<IWmiEnumObjects> objects;
  int32_t hr =
      held->ExecQuery(u"WQL", Utf8ToWide(wql), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, &objects);
  if (hr < 0 || !objects) {
    if (IsRpcDisconnectError(static_cast<uint32_t>(hr))) state.DropConnection(key);
    Fail(hr < 0 ? hr : WMI_E_FAIL, error);
    return -1;
  }
  size_t n = 0;
  while (n < maxRows) {
    if (CollectStopRequested()) {
      Fail(WMIHS_E_STOPPED, error);
      return -1;
    }
    const int64_t left = CollectRemainingMs();
    if (left == 0) {
      Fail(WBEM_S_TIMEDOUT, error);
      return -1;
    }
    const int32_t wait = left < 0 ? kNextSliceMs : static_cast<int32_t>(std::min<int64_t>(left, kNextSliceMs));
    std::vector<std::shared_ptr<IWmiObject>> batch;
    hr = objects->Next(wait, 1, &batch);
    if (hr == WBEM_S_TIMEDOUT) continue;
    if (hr < 0) {
      if (IsRpcDisconnectError(static_cast<uint32_t>(hr))) state.DropConnection(key);
      Fail(hr, error);
      return -1;
    }
    for (const std::shared_ptr<IWmiObject>& object : batch) {
      WmiRow row;
      object->BeginEnumeration();
      std::u16string name;
      WmiVariant value;
      while (object->Next(&name, &value, nullptr) == WMI_S_OK) {
        std::string property, text;
        if (!WideToUtf8(name, &property)) continue;
        if (!VariantToText(value, &text)) text.clear();
        row[property] = text;
      }
      object->EndEnumeration();
      rows->push_back(std::move(row));
      ++n;
    }
    if (hr != WMI_S_OK || batch.empty()) break;
  }
  return static_cast<int>(n);
}
