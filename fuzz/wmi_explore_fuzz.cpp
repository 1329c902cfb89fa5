// Fuzz target: bytes as a WMI explorer request (namespace, class and WQL cut
// at NUL bytes, then the caps) through the request checks, and the rest as
// what an enumerator hands back -- class names, descriptions, units, and
// property values as variants of every kind -- through the class and
// instance answers and WmiBrowseVariantText. Every answer must be one JSON
// object and no longer than the answer stop plus one property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_browse_props.h"
#include "protocols/wmi/wmi_explore.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Text() {
    std::string out;
    while (at < size && data[at] != 0) out += static_cast<char>(data[at++]);
    if (at < size) ++at;
    return out;
  }
  bool More() const { return at < size; }
};

WmiVariant Variant(Reader& r, int depth) {
  const uint8_t kind = r.Byte();
  switch (kind % 9) {
    case 0: return WmiVariant{};
    case 1: return WmiVariant::Null();
    case 2: return WmiVariant::Bool(kind & 0x10);
    case 3: return WmiVariant::Signed(VT_I4, static_cast<int32_t>(r.Byte() << 24 | r.Byte() << 8 | r.Byte()));
    case 4: return WmiVariant::Unsigned(VT_UI8, static_cast<uint64_t>(r.Byte()) << 56 | r.Byte());
    case 5: return WmiVariant::Real(kind & 0x10 ? VT_R4 : VT_R8, static_cast<double>(r.Byte()) / 7.0);
    case 6: return WmiVariant::Real(VT_DATE, static_cast<double>(r.Byte()) * 365.25);
    case 7: {
      WmiVariant a;
      a.vt = static_cast<uint16_t>(VT_ARRAY | (kind & 0x10 ? 12 : VT_BSTR));
      const int n = depth > 2 ? 0 : r.Byte() % 40;
      for (int i = 0; i < n; ++i) a.elements.push_back(Variant(r, depth + 1));
      return a;
    }
    default: return WmiVariant::Text(Utf8ToWide(r.Text()));
  }
}

class CFuzzEnumerator : public IWmiEnumerator {
 public:
  explicit CFuzzEnumerator(Reader& r) : r_(r) {}
  int ListClasses(const std::string& wmiNamespace, std::vector<WmiClassEntry>* out) override {
    const int n = r_.Byte() % 50;
    for (int i = 0; i < n && r_.More(); ++i) {
      const std::string name = r_.Text();
      const std::string group = WmiClassGroup(wmiNamespace, name);
      if (group.empty() && !(r_.Byte() & 1)) continue;
      out->push_back({name, group.empty() ? "hardware" : group, r_.Text(), static_cast<int8_t>(r_.Byte()) * 40});
    }
    return r_.Byte() == 0xFF ? -1 : static_cast<int>(out->size());
  }
  int ListNamespaces(std::vector<std::string>* out) override {
    const int n = r_.Byte() % 80;
    for (int i = 0; i < n && r_.More(); ++i) out->push_back(r_.Text());
    return static_cast<int>(out->size());
  }
  int ListInstances(const WmiExploreRequest& request, std::string* key, std::vector<std::string>* labels,
                    std::vector<WmiPropertyEntry>* properties, int* truncated) override {
    const int props = r_.Byte() % 12;
    for (int p = 0; p < props && r_.More(); ++p) {
      WmiPropertyEntry e;
      e.name = r_.Text();
      const int32_t cim = r_.Byte();
      e.cimtype = WmiCimTypeName(cim);
      e.numeric = WmiCimTypeNumeric(cim);
      e.units = r_.Text();
      properties->push_back(e);
    }
    const int rows = r_.Byte() % (request.rowCap + 2);
    for (int i = 0; i < rows && r_.More(); ++i) {
      for (WmiPropertyEntry& e : *properties) {
        std::string text;
        WmiBrowseVariantText(Variant(r_, 0), &text);
        if (!e.numeric && !text.empty() && e.values.size() <= 8) e.values.push_back(text);
        e.samples.push_back(text);
      }
      labels->push_back(r_.Text());
    }
    *key = r_.Text();
    *truncated = r_.Byte() & 1;
    return r_.Byte() == 0xFF ? -1 : static_cast<int>(labels->size());
  }
  std::string LastError(std::string* codeWord) override {
    *codeWord = r_.Text();
    return r_.Text();
  }
  int64_t ElapsedMs() override { return r_.Byte(); }

 private:
  Reader& r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  WmiExploreRequest request;
  request.did = r.Byte() % 3;
  request.wmiNamespace = r.Text();
  request.wmiClass = r.Text();
  request.wql = r.Text();
  request.rowCap = static_cast<int8_t>(r.Byte()) * 3;
  request.propertyCap = static_cast<int8_t>(r.Byte()) * 5;
  std::string out;
  WmiExploreJson(nullptr, request, &out);
  if (out.empty() || out.front() != '{' || out.back() != '}') abort();
  CFuzzEnumerator enumerator(r);
  const int rc = WmiExploreJson(&enumerator, request, &out);
  if (out.empty() || out.front() != '{' || out.back() != '}') abort();
  if (rc == 0 && out.rfind("{\"ok\":true,", 0) != 0) abort();
  if (out.size() > kWmiExploreAnswerStop + 200000) abort();
  std::string text;
  WmiBrowseVariantText(Variant(r, 0), &text);
  bool cut = false;
  const std::string shorter = TruncateUtf8Bytes(text, r.Byte(), &cut);
  SuggestValueMap({text, shorter});
  std::string unit, xform;
  DeriveUnitAndXform(text, &unit, &xform);
  return 0;
}
