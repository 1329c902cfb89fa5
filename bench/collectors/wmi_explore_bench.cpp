// The WMI explorer's answers against the scripted WMI server with no delay:
// the class answer for a namespace of 1,200 classes (forced, so that each
// round lists, groups and counts afresh) and the instance answer for 200
// rows of 120 properties. Time of one answer, its size ("bytes") and how far
// the last property written went past the 524,288-byte stop.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/bench_usage.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_browse.h"
#include "protocols/wmi/wmi_explore.h"

namespace {

using wmiscript::Object;
using wmiscript::Property;

wmiscript::CScriptedWmiServer* Server() {
  static wmiscript::CScriptedWmiServer* server = [] {
    auto* s = new wmiscript::CScriptedWmiServer();
    // 1,200 classes: most of them performance counter sets, some of every
    // other group, a few hardware classes with instances to count
    const char* groups[] = {"Win32_PerfFormattedData_Set", "Win32_PerfFormattedData_MSSQLSERVER_Set", "CIM_Other"};
    for (int i = 0; i < 1200; ++i) {
      Object def;
      def.qualifiers["Description"] = WmiVariant::Text(Utf8ToWide("Counter set " + std::to_string(i) +
                                                                   " of this host.\r\nMore text that is cut."));
      s->Class("root\\cimv2", std::string(groups[i % 3]) + std::to_string(i), def);
    }
    for (const char* hw : {"Win32_Processor", "Win32_Fan", "Win32_Battery", "Win32_PhysicalMemory"}) {
      s->Class("root\\cimv2", hw, Object{});
      s->Instances("root\\cimv2", hw, std::vector<Object>(16, Object{{{"DeviceID", WmiVariant::Text(u"d"), CIM_STRING, {}}}, {}}));
    }
    // 200 rows of 120 properties, numbers and texts
    Object wide;
    Object row;
    for (int p = 0; p < 120; ++p) {
      const std::string name = "P" + std::to_string(p);
      const int32_t cim = p % 2 ? CIM_UINT64 : CIM_STRING;
      std::map<std::string, WmiVariant> q;
      if (p % 2) q["Units"] = WmiVariant::Text(u"KB");
      wide.properties.push_back({name, WmiVariant::Null(), cim, q});
      row.properties.push_back({name, p % 2 ? WmiVariant::Unsigned(VT_UI8, 123456789u * p)
                                            : WmiVariant::Text(Utf8ToWide("value " + std::to_string(p % 7))),
                                cim, {}});
    }
    wide.properties.insert(wide.properties.begin(), {"Name", WmiVariant::Null(), CIM_STRING, {}});
    std::vector<Object> rows;
    for (int i = 0; i < 200; ++i) {
      Object r = row;
      r.properties.insert(r.properties.begin(), {"Name", WmiVariant::Text(Utf8ToWide("row" + std::to_string(i))), CIM_STRING, {}});
      rows.push_back(std::move(r));
    }
    s->Class("root\\cimv2", "Win32_Wide", wide);
    s->Instances("root\\cimv2", "Win32_Wide", rows);
    return s;
  }();
  return server;
}

void Answer(benchmark::State& state, const WmiExploreRequest& request, bool force) {
  Server();
  std::string json;
  for (auto _ : state) {
    CWmiEnumeratorLive e("192.0.2.40", "", "", 0, force);
    if (WmiExploreJson(&e, request, &json) != 0) {
      state.SkipWithError(json.c_str());
      return;
    }
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["bytes"] = static_cast<double>(json.size());
  // the stop is tested before each property: at most one property past it
  state.counters["past_stop_bytes"] =
      json.size() > kWmiExploreAnswerStop ? static_cast<double>(json.size() - kWmiExploreAnswerStop) : 0;
}

void BM_ExplorerClassAnswer1200Classes(benchmark::State& state) {
  WmiExploreRequest r;
  r.did = 1;
  Answer(state, r, true);
}
BENCHMARK(BM_ExplorerClassAnswer1200Classes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExplorerInstanceAnswer200x120(benchmark::State& state) {
  WmiExploreRequest r;
  r.did = 1;
  r.wmiClass = "Win32_Wide";
  r.rowCap = 200;
  r.propertyCap = 121;
  Answer(state, r, false);
}
BENCHMARK(BM_ExplorerInstanceAnswer200x120)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_wmi_explore [benchmark options]\n"
    "The WMI explorer's class and instance answers against the scripted WMI server.\n";

NV_BENCH_MAIN(kBenchUsage);
