#include "protocols/wmi/wmi_browse_props.h"

#include <memory>

#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_convert.h"

namespace {

constexpr int32_t kCimArray = 0x2000;
constexpr size_t kArrayTextStop = 256;

std::string TrimLower(const std::string& text) {
  size_t a = 0, b = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  std::string out = text.substr(a, b - a);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

std::string Utf8(const std::u16string& text) {
  std::string out;
  WideToUtf8(text, &out);
  return out;
}

}  // namespace

const std::vector<WmiClassGroupRow>& WmiClassGroupTable() {
  static const std::vector<WmiClassGroupRow> table = {
      {"hardware",
       {"win32_temperatureprobe", "win32_fan", "win32_battery", "win32_processor", "win32_physicalmemory",
        "win32_computersystem", "win32_bios", "win32_videocontroller"}},
      {"storage", {"win32_logicaldisk", "win32_diskdrive", "win32_volume"}},
      {"network", {"win32_networkadapter", "win32_networkadapterconfiguration"}},
      {"services", {"win32_service"}},
      {"processes", {"win32_process"}},
      {"os", {"win32_operatingsystem", "win32_quickfixengineering", "win32_logicalmemoryconfiguration"}},
      {"eventlog", {"win32_ntlogevent"}},
  };
  return table;
}

std::string WmiCimTypeName(int32_t cimType) {
  switch (cimType & ~kCimArray) {
    case 2: return "sint16";
    case 3: return "sint32";
    case 4: return "real32";
    case 5: return "real64";
    case 8: return "string";
    case 11: return "boolean";
    case 13: return "object";
    case 16: return "sint8";
    case 17: return "uint8";
    case 18: return "uint16";
    case 19: return "uint32";
    case 20: return "sint64";
    case 21: return "uint64";
    case 101: return "datetime";
    case 102: return "reference";
    case 103: return "char16";
    default: return "";
  }
}

bool WmiCimTypeNumeric(int32_t cimType) {
  if (cimType & kCimArray) return false;
  return cimType == 2 || cimType == 3 || cimType == 4 || cimType == 5 || cimType == 11 ||
         (cimType >= 16 && cimType <= 21);
}

bool IsWmiName(const std::string& text) {
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
                    c == '-' || c == '.' || c == ':' || c == '_' || c == '\\';
    if (!ok) return false;
  }
  return true;
}

std::string WmiClassGroup(const std::string& wmiNamespace, const std::string& className) {
  const std::string ns = TrimLower(wmiNamespace);
  const std::string cls = TrimLower(className);
  static const char kPerf[] = "win32_perfformatteddata_";
  if (StartsWith(cls, kPerf)) {
    const std::string rest = cls.substr(sizeof kPerf - 1);
    for (const char* app : {"mssqlserver_", "mssql$", "w3svc_", "msexchange", "apppoolcountersprovider_", "aspnet",
                            "netframework"}) {
      if (StartsWith(rest, app)) return "apps";
    }
    return "perf";
  }
  if (StartsWith(cls, "msvm_") || StartsWith(cls, "mscluster_")) return "apps";
  if (StartsWith(cls, "msacpi_")) return "hardware";
  if (ns.find("hardwaremonitor") != std::string::npos &&
      (cls == "sensor" || cls == "hardware" || cls == "hdd" || cls == "gpu")) {
    return "hardware";
  }
  if (ns.find("\\storage") != std::string::npos && StartsWith(cls, "msft_")) return "storage";
  for (const WmiClassGroupRow& row : WmiClassGroupTable()) {
    for (const char* name : row.classes) {
      if (cls == name) return row.group;
    }
  }
  return "";
}

void WmiBrowseVariantText(const WmiVariant& v, std::string* text) {
  if (!text) return;
  if (v.vt & VT_ARRAY) {
    const uint16_t element = static_cast<uint16_t>(v.vt & ~VT_ARRAY);
    if (element == 12 /* VT_VARIANT */ || element == VT_DECIMAL) {
      text->append("(unsupported array type)");
      return;
    }
    std::string joined;
    for (const WmiVariant& e : v.elements) {
      if (joined.size() > kArrayTextStop) break;
      std::string one;
      WmiBrowseVariantText(e, &one);
      if (!joined.empty()) joined += ", ";
      joined += one;
    }
    text->append(joined);
    return;
  }
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return;
    case VT_BSTR:
      if (!v.textNull) text->append(Utf8(v.text));
      return;
    case VT_BOOL:
      text->append(v.i != 0 ? "1" : "0");
      return;
    default: {
      std::string out;
      if (VariantToText(v, &out)) text->append(out);
      return;
    }
  }
}

std::string WmiQualifierText(IWmiQualifierSet* set, const std::u16string& name) {
  if (!set) return "";
  WmiVariant v;
  if (set->Get(name, &v) < 0) return "";
  std::string text;
  WmiBrowseVariantText(v, &text);
  return text;
}

void WmiReadClassProperties(IWmiObject* object, int cap, std::vector<WmiPropertyEntry>* out,
                            std::string* keyProperty, int* truncated) {
  if (!object || !out || !keyProperty) return;
  const size_t first = out->size();
  object->BeginEnumeration();
  for (;;) {
    if (cap >= 0 && out->size() - first >= static_cast<size_t>(cap)) {
      if (truncated) *truncated = 1;
      break;
    }
    std::u16string name;
    WmiVariant value;
    int32_t cimType = 0;
    if (object->Next(&name, &value, &cimType) != WMI_S_OK) break;
    if (name.size() >= 2 && name[0] == u'_' && name[1] == u'_') continue;  // system properties
    WmiPropertyEntry e;
    e.name = Utf8(name);
    e.cimtype = WmiCimTypeName(cimType);
    e.numeric = WmiCimTypeNumeric(cimType);
    std::shared_ptr<IWmiQualifierSet> set;
    if (object->GetPropertyQualifierSet(name, &set) >= 0 && set) {
      e.units = WmiQualifierText(set.get(), u"Units");
      WmiVariant key;
      if (set->Get(u"key", &key) >= 0) e.key = !(key.vt == VT_BOOL && key.i == 0);
    }
    if (e.key && keyProperty->empty()) *keyProperty = e.name;
    out->push_back(std::move(e));
  }
  object->EndEnumeration();
  if (!keyProperty->empty()) return;
  for (const char* fallback : {"Name", "DeviceID", "InstanceName"}) {
    for (size_t i = first; i < out->size(); ++i) {
      if ((*out)[i].name != fallback) continue;
      *keyProperty = fallback;
      (*out)[i].key = true;
      return;
    }
  }
}
