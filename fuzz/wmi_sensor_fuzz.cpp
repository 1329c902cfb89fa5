// Fuzz target: bytes as a WMI sensor's definition and settings (fields cut
// at NUL bytes: settings, class, property, filter, WQL) through
// BuildWmiQuery and the option readers, and the rest as row texts through
// WmiNumberFromText and one sensor run over a backend that answers them as
// rows (value maps, keys, divisors, counts); the whole input also as a WMI
// fixture description. A query must never be invented for a sensor that
// names neither class nor query.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_fixture.h"
#include "protocols/wmi/wmi_run.h"

namespace {

class CTextRow : public IWmiCollectRow {
 public:
  std::vector<std::string> texts;
  std::string Find(const std::string& property) {
    size_t i = property.size() % (texts.empty() ? 1 : texts.size());
    return texts.empty() ? std::string() : texts[i];
  }
  bool GetNumber(const std::string& property, double* out) override { return WmiNumberFromText(Find(property), out); }
  bool GetText(const std::string& property, std::string* out) override {
    if (property.empty() || texts.empty()) return false;
    *out = Find(property);
    return true;
  }
};

class CTextBackend : public IWmiCollectBackend {
 public:
  std::vector<std::string> rows;
  bool ComReady() override { return true; }
  int32_t Connect(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                  bool, bool*) override {
    return 0;
  }
  void Forget(const std::string&) override {}
  int32_t ExecQuery(const std::string&) override {
    next_ = 0;
    return 0;
  }
  int32_t NextRow(int32_t wait, IWmiCollectRow** row) override {
    *row = nullptr;
    now_ += 1;
    if (next_ >= rows.size()) return WMI_S_FALSE;
    row_.texts.clear();
    const std::string& r = rows[next_++];
    for (size_t b = 0; b <= r.size();) {
      size_t e = r.find(',', b);
      if (e == std::string::npos) e = r.size();
      row_.texts.push_back(r.substr(b, e - b));
      b = e + 1;
    }
    *row = &row_;
    return 0;
  }
  void EndQuery() override {}
  int64_t NowTicks() override { return now_; }

 private:
  size_t next_ = 0;
  int64_t now_ = 1000;
  CTextRow row_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  for (size_t b = 0; b <= text.size();) {
    size_t e = text.find('\0', b);
    if (e == std::string::npos) e = text.size();
    fields.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  fields.resize(std::max<size_t>(fields.size(), 6));
  CollectJob job;
  job.method = "wmi";
  job.address = "192.0.2.1";
  job.cfg = fields[0];
  job.wmi_class = fields[1];
  job.wmi_prop = fields[2];
  job.wmi_filter = fields[3];
  job.wql = fields[4];
  const std::string query = BuildWmiQuery(job);
  const bool named = !WmiTrimText(job.wmi_class).empty() || !WmiTrimText(job.wql).empty() ||
                     !WmiTrimText(WmiTrimText(job.cfg)).empty();
  if (!query.empty() && !named) abort();
  WmiKeyOption(job.cfg);
  WmiPctOfOption(job.cfg);
  WmiCountOption(job.cfg);

  double v = 0;
  if (WmiNumberFromText(fields[5], &v) && !std::isfinite(v)) abort();

  CTextBackend backend;
  for (size_t i = 5; i < fields.size() && i < 64; ++i) backend.rows.push_back(fields[i]);
  std::vector<nv_reading_t> out;
  const int rc = RunWmiJob(&backend, nullptr, job, &out);
  if (rc == 0 && out.empty()) abort();
  for (const nv_reading_t& r : out)
    if (!std::isfinite(r.value)) abort();
  {
    wmiscript::CScriptedWmiServer server;
    std::map<std::string, int> delays;
    std::string error;
    if (!LoadWmiFixture(text, &server, &delays, &error) && error.empty()) abort();
  }
  return 0;
}
