// The scripted WMI server loaded from a JSON description (test override).
//
// {"row_delay_ms": 0,
//  "hosts": {"10.0.0.9": {"connect_hr": "0x80070005", "connect_delay_ms": 0}},
//  "namespaces": {"root\\cimv2": {"Win32_OperatingSystem": {
//      "qualifiers": {"Description": "..."},
//      "properties": {"FreePhysicalMemory": {"type": "uint64", "Units": "kilobytes"}, "Caption": "string"},
//      "instances": [{"FreePhysicalMemory": 1048576, "Caption": "Windows"}]}}}}
#include "protocols/wmi/wmi_fixture.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/wmi/scripted_wmi_server.h"
#include "platform/wmi/wmi_text.h"
#include "protocols/http/json_reader.h"

namespace {

// Walks the members of the object at *pos: fn(name, value position).
template <typename Fn>
bool EachMember(const std::string& text, int pos, Fn fn) {
  const char* t = text.c_str();
  const int n = static_cast<int>(text.size());
  JsonSkipSpaces(t, n, &pos);
  if (pos >= n || t[pos] != '{') return false;
  ++pos;
  for (;;) {
    JsonSkipSpaces(t, n, &pos);
    if (pos < n && t[pos] == '}') return true;
    std::string raw, name;
    if (!JsonReadString(t, n, &pos, &raw) || !JsonUnescapeString(raw, &name)) return false;
    JsonSkipSpaces(t, n, &pos);
    if (pos >= n || t[pos] != ':') return false;
    ++pos;
    JsonSkipSpaces(t, n, &pos);
    const int value = pos;
    if (!JsonSkipValue(t, n, &pos)) return false;
    if (!fn(name, value)) return false;
    JsonSkipSpaces(t, n, &pos);
    if (pos < n && t[pos] == ',') {
      ++pos;
      continue;
    }
    return pos < n && t[pos] == '}';
  }
}

template <typename Fn>
bool EachElement(const std::string& text, int pos, Fn fn) {
  const char* t = text.c_str();
  const int n = static_cast<int>(text.size());
  JsonSkipSpaces(t, n, &pos);
  if (pos >= n || t[pos] != '[') return false;
  ++pos;
  for (;;) {
    JsonSkipSpaces(t, n, &pos);
    if (pos < n && t[pos] == ']') return true;
    const int value = pos;
    if (!JsonSkipValue(t, n, &pos)) return false;
    if (!fn(value)) return false;
    JsonSkipSpaces(t, n, &pos);
    if (pos < n && t[pos] == ',') {
      ++pos;
      continue;
    }
    return pos < n && t[pos] == ']';
  }
}

bool ReadText(const std::string& text, int pos, std::string* out) {
  std::string raw;
  return JsonReadString(text.c_str(), static_cast<int>(text.size()), &pos, &raw) && JsonUnescapeString(raw, out);
}

bool ReadNumber(const std::string& text, int pos, double* out) {
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  *out = strtod(start, &end);
  return end != start && JsonNumberUsable(*out);
}

int32_t CimTypeOf(const std::string& name) {
  static const std::map<std::string, int32_t> kTypes = {
      {"sint8", 16},  {"uint8", 17},   {"sint16", 2},   {"uint16", 18}, {"sint32", CIM_SINT32},
      {"uint32", CIM_UINT32}, {"sint64", 20}, {"uint64", CIM_UINT64}, {"real32", 4}, {"real64", 5},
      {"string", CIM_STRING}, {"boolean", CIM_BOOLEAN}, {"datetime", CIM_DATETIME}, {"char16", 103}};
  auto it = kTypes.find(name);
  return it == kTypes.end() ? CIM_STRING : it->second;
}

// A JSON value as a property value of the given CIM type.
bool ReadValue(const std::string& text, int pos, int32_t cimType, WmiVariant* value) {
  const char c = text[pos];
  if (c == '"') {
    std::string s;
    if (!ReadText(text, pos, &s)) return false;
    *value = WmiVariant::Text(Utf8ToWide(s));
    return true;
  }
  if (text.compare(pos, 4, "true") == 0 || text.compare(pos, 5, "false") == 0) {
    *value = WmiVariant::Bool(c == 't');
    return true;
  }
  if (text.compare(pos, 4, "null") == 0) {
    *value = WmiVariant::Null();
    return true;
  }
  double d = 0;
  if (!ReadNumber(text, pos, &d)) return false;
  if (d == static_cast<double>(static_cast<int64_t>(d)) && std::abs(d) < 9e15) {
    const int64_t i = static_cast<int64_t>(d);
    if (cimType == CIM_UINT64 && i >= 0)
      *value = WmiVariant::Unsigned(VT_UI8, static_cast<uint64_t>(i));
    else if (cimType == CIM_UINT32 && i >= 0)
      *value = WmiVariant::Unsigned(VT_UI4, static_cast<uint64_t>(i));
    else
      *value = WmiVariant::Signed(i >= INT32_MIN && i <= INT32_MAX ? VT_I4 : VT_I8, i);
  } else {
    *value = WmiVariant::Real(VT_R8, d);
  }
  return true;
}

int32_t ReadHresult(const std::string& text, int pos) {
  std::string s;
  if (ReadText(text, pos, &s)) return static_cast<int32_t>(strtoul(s.c_str(), nullptr, 0));
  double d = 0;
  return ReadNumber(text, pos, &d) ? static_cast<int32_t>(static_cast<int64_t>(d)) : 0;
}

}  // namespace

bool LoadWmiFixture(const std::string& json, wmiscript::CScriptedWmiServer* server, std::map<std::string, int>* delays,
                    std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  const bool ok = EachMember(json, 0, [&](const std::string& top, int pos) {
    if (top == "row_delay_ms") {
      double d = 0;
      if (ReadNumber(json, pos, &d) && d >= 0 && d <= 600000) server->SetRowDelayMs(static_cast<int>(d));
      return true;
    }
    if (top == "hosts") {
      return EachMember(json, pos, [&](const std::string& host, int hpos) {
        return EachMember(json, hpos, [&](const std::string& key, int vpos) {
          if (key == "connect_hr") server->ConnectResult(host, ReadHresult(json, vpos));
          double d = 0;
          if (key == "connect_delay_ms" && delays && ReadNumber(json, vpos, &d) && d >= 0 && d <= 600000)
            (*delays)[host] = static_cast<int>(d);
          return true;
        });
      });
    }
    if (top != "namespaces") return true;
    return EachMember(json, pos, [&](const std::string& ns, int npos) {
      return EachMember(json, npos, [&](const std::string& cls, int cpos) {
        wmiscript::Object definition;
        std::map<std::string, int32_t> types;
        std::vector<wmiscript::Object> instances;
        int propsAt = -1, instancesAt = -1;
        const bool read = EachMember(json, cpos, [&](const std::string& key, int kpos) {
          if (key == "qualifiers")
            return EachMember(json, kpos, [&](const std::string& q, int qpos) {
              WmiVariant v;
              if (!ReadValue(json, qpos, CIM_STRING, &v)) return false;
              definition.qualifiers[q] = v;
              return true;
            });
          if (key == "properties") propsAt = kpos;
          if (key == "instances") instancesAt = kpos;
          return true;
        });
        if (!read) return false;
        if (propsAt >= 0 && !EachMember(json, propsAt, [&](const std::string& p, int ppos) {
              std::string type;
              std::map<std::string, WmiVariant> qualifiers;
              // "uint32", or {"type": "uint32", "Units": "...", "key": true}
              if (!ReadText(json, ppos, &type) && !EachMember(json, ppos, [&](const std::string& k, int kpos) {
                    if (k == "type") return ReadText(json, kpos, &type);
                    WmiVariant v;
                    if (!ReadValue(json, kpos, k == "key" ? CIM_BOOLEAN : CIM_STRING, &v)) return false;
                    qualifiers[k] = v;
                    return true;
                  }))
                return false;
              if (type.empty()) return false;
              types[p] = CimTypeOf(type);
              definition.properties.push_back({p, WmiVariant::Null(), CimTypeOf(type), qualifiers});
              return true;
            }))
          return false;
        if (instancesAt >= 0 && !EachElement(json, instancesAt, [&](int ipos) {
              wmiscript::Object o;
              o.qualifiers = definition.qualifiers;
              const bool each = EachMember(json, ipos, [&](const std::string& p, int vpos) {
                auto it = types.find(p);
                const int32_t cim = it == types.end() ? CIM_STRING : it->second;
                WmiVariant v;
                if (!ReadValue(json, vpos, cim, &v)) return false;
                o.properties.push_back({p, v, cim, {}});
                return true;
              });
              instances.push_back(std::move(o));
              return each;
            }))
          return false;
        server->Class(ns, cls, definition);
        server->Instances(ns, cls, std::move(instances));
        return true;
      });
    });
  });
  if (!ok) return fail("the WMI fixture is not the expected JSON (an object of hosts and namespaces)");
  return true;
}

