// The flows controller's traffic tables: the top talkers of a window with
// their countries, the top conversations, and one address's traffic over
// time with its conversations.
#include <map>
#include <string>
#include <vector>

#include "flows/country/country_database.h"
#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_figure_args.h"
#include "pages/flows/flow_helpers.h"
#include "pages/flows/flows_controller.h"
#include "pages/frame/page_routines.h"
#include "service/text/json_text.h"
#include "web/server/web_request.h"

namespace {

constexpr size_t kTalkerConversations = 30;

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int SendError(CWebRequest* request, const char* error) {
  return Send(request, std::string("{\"ok\":false,\"error\":\"") + error + "\"}");
}

// The country names seen, by code.
using CountryNames = std::map<std::string, std::string>;

std::string CountryKey(const std::string& address, CountryNames* names) {
  const CountryResult r = CountryLookup(address);
  if (r.kind == 1 && !r.code.empty()) (*names)[r.code] = r.name;
  return CountryKeyOf(r);
}

std::vector<std::pair<std::string, std::string>> NamePairs(const CountryNames& names) {
  return {names.begin(), names.end()};
}

void Text(std::string* out, const char* name, const std::string& value) {
  *out += "\"";
  *out += name;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += "\"";
}

void Number(std::string* out, const char* name, int64_t value) {
  *out += "\"";
  *out += name;
  *out += "\":" + std::to_string(value);
}

void ConversationJson(std::string* out, const FlowFigureRow& r) {
  *out += "{";
  Text(out, "src", r.src);
  *out += ",";
  Text(out, "dst", r.dst);
  *out += ",\"proto\":" + std::to_string(static_cast<unsigned>(r.proto)) +
          ",\"dst_port\":" + std::to_string(static_cast<unsigned>(r.dst_port)) +
          ",\"dscp\":" + std::to_string(static_cast<unsigned>(r.dscp)) + ",\"bytes\":" + std::to_string(r.bytes) +
          ",\"packets\":" + std::to_string(r.packets);
}

// The bytes of every flow of this site's window, from the DSCP rows (which
// keep all traffic, where the talker rows keep each minute's top talkers);
// -1 when unknown. One sum over the rows the day-by-exporter totals would
// add up.
int64_t CompleteBytes(FlowStore* store, int64_t since, const std::string& exporter) {
  std::string sql = "SELECT COALESCE(SUM(bytes), 0) FROM nv_flow_dscp";
  AppendFlowFilter(&sql, exporter, 0, 0);
  int64_t total = -1;
  if (store->RunFigureQuery([&](sqlite3* db) {
        FigureStatement st(db, sql);
        if (!st) return -1;
        BindFlowFilter(&st, exporter, since, 0, 0);
        return st.Rows([&](sqlite3_stmt* s) { total = FigureInt(s, 0); }) ? 0 : -1;
      }) < 0)
    return -1;
  return total;
}

void CutTo(std::vector<FlowFigureRow>* rows, size_t limit) {
  if (rows->size() > limit) rows->resize(limit);
}

}  // namespace

int CWGUIModelViewControllerNV_Flows::ApiTalkers(CWebRequest* request) {
  FlowStore* store = store_;
  if (store == nullptr) return SendError(request, "flow store not available");
  const nv_flow_figure_args_t a = ReadFlowFigureArgs(request, Now());
  std::vector<FlowFigureRow> rows;
  bool countries = FlowQueryNumber(request, "countries", 0) != 0;
  std::vector<FlowFigureRow> all;
  int64_t windowBytes = 0, windowAddrs = 0, complete = -1;
  // With every exporter, traffic that several exporters saw is added once
  // per exporter: each talker says over how many, and the busiest one's figure.
  std::map<std::string, FlowTalkerSplit> split;
  if (a.pbid == 0) {
    // this server's rows: the talkers, the sample of the countries and the
    // split by exporter from one read of the window
    if (CFlowFigures(store).ServerTalkerWindow(a.since, a.exporter, a.limit, &rows, countries ? &all : nullptr, &windowBytes,
                                  &windowAddrs, a.exporter.empty() ? &split : nullptr) < 0)
      return SendError(request, "query failed");
    CutTo(&rows, static_cast<size_t>(a.limit));
    if (countries) complete = CompleteBytes(store, a.since, a.exporter);
  } else {
    const bool read = ReadFlowRowsBySelector(
        a.pbid,
        [&](int64_t probe, std::vector<FlowFigureRow>* out) {
          return CFlowFigures(store).TopTalkers(a.since, a.exporter, a.limit, out, 0, probe);
        },
        [&](int64_t probe, std::vector<FlowFigureRow>* out) {
          return CFlowFigures(store).SummaryTopTalkers(probe, a.since, a.exporter, a.limit, out);
        },
        MergeTalkerRows, &rows);
    CutTo(&rows, static_cast<size_t>(a.limit));
    if (countries && !read) return SendError(request, "query failed");
    if (countries &&
        CFlowFigures(store).TopTalkersAllSources(0, 0, a.since, 0, a.exporter, a.pbid, 0, &all, &windowBytes, &windowAddrs) < 0)
      countries = false;
    if (!read) return SendError(request, "query failed");
    if (a.exporter.empty()) {
      std::vector<std::string> addresses;
      for (const FlowFigureRow& r : rows) addresses.push_back(r.src);
      if (CFlowFigures(store).TalkerExporterSplit(addresses, a.since, a.pbid, &split) < 0) split.clear();
    }
  }
  CountryNames names;
  std::string out;
  out.reserve(256 + rows.size() * 96);
  out += "{\"ok\":true,\"now\":" + std::to_string(a.now) + FlowClockJson(a.now) + ",\"talkers\":[";
  bool summed = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const FlowFigureRow& r = rows[i];
    if (i > 0) out += ",";
    out += "{";
    Text(&out, "addr", r.src);
    out += ",\"bytes\":" + std::to_string(r.bytes) + ",\"packets\":" + std::to_string(r.packets) + ",";
    Text(&out, "cc", CountryKey(r.src, &names));
    const auto s = split.find(r.src);
    if (s != split.end() && s->second.exporters > 1) {
      summed = true;
      out += ",\"exporters\":" + std::to_string(s->second.exporters) + ",\"busiest\":{";
      Text(&out, "exporter", s->second.busiest);
      out += ",\"bytes\":" + std::to_string(s->second.bytes) + ",\"packets\":" + std::to_string(s->second.packets) +
             "}";
    }
    out += "}";
  }
  out += "]";
  if (summed) out += ",\"exporters_summed\":true";
  out += ",\"coverage\":" + FlowCoverageFragment(Database(), store, a.since, a.now, a.pbid, nullptr, -1);
  if (countries) {
    std::vector<std::string> addresses;
    std::vector<uint64_t> bytes;
    int64_t sampled = 0;
    addresses.reserve(all.size());
    bytes.reserve(all.size());
    for (const FlowFigureRow& r : all) {
      addresses.push_back(r.src);
      bytes.push_back(r.bytes > 0 ? static_cast<uint64_t>(r.bytes) : 0);
      sampled += r.bytes;
    }
    std::vector<CountryRow> countryRows;
    std::vector<std::pair<std::string, std::string>> seen;
    CountryTotalsFromTalkers(addresses, bytes, &countryRows, &seen);
    for (const auto& [code, name] : seen) names[code] = name;
    const int64_t bytesBeyond = windowBytes > sampled ? windowBytes - sampled : 0;
    const int64_t addrsBeyond = windowAddrs > static_cast<int64_t>(all.size()) ? windowAddrs - static_cast<int64_t>(all.size()) : 0;
    out += CountryRowsJson(store->TopTalkersPerMinute(), static_cast<uint64_t>(windowBytes > 0 ? windowBytes : 0),
                           static_cast<uint64_t>(windowAddrs > 0 ? windowAddrs : 0), complete, countryRows,
                           static_cast<uint64_t>(bytesBeyond), static_cast<uint64_t>(addrsBeyond));
  }
  out += CountryDbStateJson(NamePairs(names), nullptr);
  out += FlowDetailSinceJson(store);
  out += "}";
  return Send(request, out);
}

int CWGUIModelViewControllerNV_Flows::ApiConversations(CWebRequest* request) {
  FlowStore* store = store_;
  if (store == nullptr) return SendError(request, "flow store not available");
  const nv_flow_figure_args_t a = ReadFlowFigureArgs(request, Now());
  std::vector<FlowFigureRow> rows;
  const bool read = ReadFlowRowsBySelector(
      a.pbid,
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).TopConversations(a.since, a.exporter, a.limit, out, 0, probe);
      },
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).SummaryTopConversations(probe, a.since, a.exporter, a.limit, out);
      },
      MergeConversationRows, &rows);
  if (!read) return SendError(request, "query failed");
  CutTo(&rows, static_cast<size_t>(a.limit));
  std::string out;
  out.reserve(128 + rows.size() * 128);
  out += "{\"ok\":true,\"now\":" + std::to_string(a.now) + ",\"conversations\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ",";
    ConversationJson(&out, rows[i]);
    out += "}";
  }
  out += "]" + FlowDetailSinceJson(store) + "}";
  return Send(request, out);
}

int CWGUIModelViewControllerNV_Flows::ApiTalker(CWebRequest* request) {
  FlowStore* store = store_;
  if (store == nullptr) return SendError(request, "flow store not available");
  const std::string address = QueryParamString(request, "addr");
  if (address.empty()) return SendError(request, "bad_args");
  const nv_flow_figure_args_t a = ReadFlowFigureArgs(request, Now());
  std::vector<FlowFigureRow> series, conversations;
  // A failed read adds no rows: this figure always answers.
  ReadFlowRowsBySelector(
      a.pbid,
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).TalkerSeries(address, a.since, a.exporter, out, probe);
      },
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).SummaryTalkerSeries(probe, address, a.since, a.exporter, out);
      },
      MergeSeriesRows, &series);
  ReadFlowRowsBySelector(
      a.pbid,
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).TalkerConversations(address, a.since, a.exporter, 0, out, probe);
      },
      [&](int64_t probe, std::vector<FlowFigureRow>* out) {
        return CFlowFigures(store).SummaryTalkerConversations(probe, address, a.since, a.exporter, 0, out);
      },
      MergeConversationRows, &conversations);
  CutTo(&conversations, kTalkerConversations);
  // What the list leaves out: the conversations past the ones listed, and
  // what the address sent in conversations below each minute's top-N
  // (its talker rows count them, no conversation row kept them).
  FlowConversationTotals totals;
  const bool counted = CFlowFigures(store).TalkerConversationTotals(address, a.since, a.exporter, a.pbid, &totals) == 0;
  int64_t listedBytes = 0, sentBytes = 0;
  for (const FlowFigureRow& c : conversations) listedBytes += c.bytes;
  for (const FlowFigureRow& p : series) sentBytes += p.bytes;
  CountryNames names;
  const std::string own = CountryKey(address, &names);
  std::string out;
  out.reserve(512 + series.size() * 64 + conversations.size() * 160);
  out += "{\"ok\":true,\"now\":" + std::to_string(a.now) + FlowClockJson(a.now) + ",";
  Text(&out, "addr", address);
  out += ",\"series\":[";
  for (size_t i = 0; i < series.size(); ++i) {
    if (i > 0) out += ",";
    out += "{";
    Number(&out, "ts", series[i].ts);
    out += ",";
    Number(&out, "bytes", series[i].bytes);
    out += ",";
    Number(&out, "packets", series[i].packets);
    out += "}";
  }
  out += "],\"conversations\":[";
  for (size_t i = 0; i < conversations.size(); ++i) {
    if (i > 0) out += ",";
    ConversationJson(&out, conversations[i]);
    out += ",";
    Text(&out, "src_cc", CountryKey(conversations[i].src, &names));
    out += ",";
    Text(&out, "dst_cc", CountryKey(conversations[i].dst, &names));
    out += "}";
  }
  out += "]";
  if (counted) {
    const int64_t more = totals.conversations - static_cast<int64_t>(conversations.size());
    out += ",\"beyond_list\":{\"conversations\":" + std::to_string(more > 0 ? more : 0) + ",\"bytes\":" +
           std::to_string(totals.bytes > listedBytes ? totals.bytes - listedBytes : 0) +
           ",\"sent_below_cap\":" + std::to_string(sentBytes > totals.sentBytes ? sentBytes - totals.sentBytes : 0) +
           ",\"topn\":" + std::to_string(store->TopTalkersPerMinute()) + "}";
  }
  out += ",\"coverage\":" + FlowCoverageFragment(Database(), store, a.since, a.now, a.pbid, nullptr, -1);
  out += CountryDbStateJson(NamePairs(names), &own);
  out += FlowDetailSinceJson(store);
  out += "}";
  return Send(request, out);
}
