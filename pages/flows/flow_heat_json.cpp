// The heat answers: the week profile and the cells of the other kinds, and
// the heat handler that reads the query and sends one of them.
#include <string>

#include "pages/flows/flow_figure_args.h"
#include "pages/flows/flow_heat_map.h"
#include "pages/flows/flow_helpers.h"
#include "pages/flows/flow_json.h"
#include "pages/flows/flows_handlers.h"
#include "pages/frame/page_routines.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {

void Member(std::string *out, const char *name, int64_t v) {
  *out += ",\"";
  *out += name;
  *out += "\":";
  *out += std::to_string(v);
}

void TextMember(std::string *out, const char *name, const std::string &v) {
  *out += ",\"";
  *out += name;
  *out += "\":\"";
  *out += FlowJsonEscape(v);
  *out += '"';
}

void CellJson(std::string *out, const FlowHeatResult &r,
              const FlowHeatCell &c) {
  *out += "{\"t\":" + std::to_string(c.t);
  TextMember(out, "exporter", c.exporter);
  if (r.kind == kFlowHeatIface)
    Member(out, "if", c.if_index);
  if (r.kind == kFlowHeatDscp)
    Member(out, "dscp", c.dscp);
  if (r.kind == kFlowHeatApp) {
    TextMember(out, "app", c.app);
    Member(out, "proto", c.proto);
    Member(out, "port", c.port);
    Member(out, "cls", c.cls);
    if (c.other)
      *out += ",\"other\":1";
  }
  Member(out, "a", c.a);
  Member(out, "b", c.b);
  Member(out, "n", c.minutes);
  if (c.origin > 0)
    *out += ",\"site\":\"remote\"";
  if (r.kind == kFlowHeatAddr && c.exporter.empty() && r.pbid < 0)
    *out += ",\"summary\":\"all-sites\"";
  if (r.kind == kFlowHeatExporter && c.origin == 2)
    *out += ",\"derived\":\"iface_in\"";
  if (r.joined && c.did > 0) {
    Member(out, "did", c.did);
    TextMember(out, "device", c.device);
    if (r.kind == kFlowHeatIface) {
      TextMember(out, "name", c.if_name);
      TextMember(out, "alias", c.if_alias);
      Member(out, "speed", c.if_speed);
    }
  }
  *out += '}';
}

int SendReply(CWebRequest *request, const std::string &reply) {
  return request->SendJson(reply.data(), static_cast<int>(reply.size()));
}

} // namespace

std::string *FlowWeekJson(std::string *out, const FlowHeatResult &r,
                          int64_t now) {
  *out += "{\"ok\":true";
  Member(out, "now", now);
  *out += ",\"kind\":\"week\"";
  Member(out, "since", r.from);
  Member(out, "until", r.until);
  Member(out, "step", r.step);
  Member(out, "open_from", r.until);
  *out += ",\"weeks\":4,\"week_start\":\"monday\"";
  *out += FlowClockJson(now);
  *out += ",\"cells\":[";
  for (size_t i = 0; i < r.week.size(); ++i) {
    const FlowWeekCell &c = r.week[i];
    if (i > 0)
      *out += ',';
    *out += "{\"dow\":" + std::to_string(c.dow);
    Member(out, "hour", c.hour);
    Member(out, "a", c.avg);
    Member(out, "sum", c.sum);
    Member(out, "n_rec", c.n_rec);
    Member(out, "n_obs", c.n_obs);
    Member(out, "samples", c.samples);
    TextMember(out, "kind", c.status);
    Member(out, "n_pre", c.n_pre);
    *out += '}';
  }
  *out += "],\"coverage\":";
  *out += r.coverage.empty() ? "{}" : r.coverage;
  if (r.week_remote)
    *out += ",\"remote\":true";
  if (r.derived)
    *out += ",\"derived\":\"iface_in\"";
  *out += '}';
  return out;
}

std::string *FlowHeatJson(std::string *out, const FlowHeatResult &r,
                          int64_t now) {
  *out += "{\"ok\":true";
  Member(out, "now", now);
  *out += ",\"kind\":\"";
  *out += FlowHeatKindWord(r.kind);
  *out += '"';
  if (r.kind == kFlowHeatAddr)
    TextMember(out, "addr", r.address);
  Member(out, "since", r.start);
  Member(out, "until", r.until);
  Member(out, "step", r.step);
  Member(out, "open_from", r.until);
  *out += FlowClockJson(now);
  *out += ",\"cells\":[";
  for (size_t i = 0; i < r.cells.size(); ++i) {
    if (i > 0)
      *out += ',';
    CellJson(out, r, r.cells[i]);
  }
  *out += "],\"coverage\":";
  *out += r.coverage.empty() ? "{}" : r.coverage;
  if (r.kind == kFlowHeatAddr)
    *out += ",\"sample\":\"top-n\"";
  if (r.derived)
    *out += ",\"derived\":\"iface_in\"";
  if (r.exporter_filter_unsupported)
    *out += ",\"exporter_filter\":\"unsupported\"";
  if (r.join_failed)
    *out += ",\"join_failed\":true";
  if (r.kind == kFlowHeatApp) {
    Member(out, "apps_more", r.apps_folded);
    if (r.summaries)
      *out += ",\"summaries\":true";
  }
  *out += '}';
  return out;
}

int GetFlowHeat(CWebRequest *request, CDBU *db, FlowStore *store) {
  if (store == nullptr)
    return SendReply(request,
                     "{\"ok\":false,\"error\":\"flow store not available\"}");
  const int32_t kind = FlowHeatKindOfWord(QueryParamString(request, "kind"));
  if (kind < 0)
    return SendReply(request, "{\"ok\":false,\"error\":\"kind\"}");
  const std::string addr = QueryParamString(request, "addr");
  if (kind == kFlowHeatAddr && addr.empty())
    return SendReply(request, "{\"ok\":false,\"error\":\"addr\"}");
  const int64_t now = UnixTimeNow();
  int64_t since = FlowQueryNumber(request, "since", now - 3600);
  if (since < 0)
    since = 0;
  const int64_t step = FlowQueryNumber(request, "step", 0);
  const int64_t pbid = FlowQueryNumber(request, "pbid", 0);
  const std::string exporter = QueryParamString(request, "exporter");
  FlowHeatResult result;
  if (BuildFlowHeatMap(db, store, kind, now, since, step, pbid, exporter, addr,
                       0, &result) < 0)
    return SendReply(request, "{\"ok\":false,\"error\":\"query failed\"}");
  std::string out;
  if (kind == kFlowHeatWeek)
    FlowWeekJson(&out, result, now);
  else
    FlowHeatJson(&out, result, now);
  return SendReply(request, out);
}
