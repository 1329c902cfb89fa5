// The custom dashboard pages: "/dash" (the list, one dashboard, and the
// list's create, home and delete posts), "/dash/edit" (one dashboard's
// editor and its acts) and "/wall" (a dashboard shown to whoever holds its
// wallboard token, without sign-in). Reading is open to every signed-in
// caller; every post needs the senior tier. Changes are audited only when
// the database stored them; a change that was not stored is said so on the
// page instead of a redirect.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class CWebRequest;
class FlowStore;
struct nv_dashboard_t;

struct nv_dash_page_ctx_t {
  CDBU* db = nullptr;
  CTsdbStoreSet* stores = nullptr;
  CEventStore* events = nullptr;
  FlowStore* flows = nullptr;
  int64_t uid = 0;
  std::string tier;
  std::string userName;  // the header's name (display name, else user name)
  int64_t now = 0;
};

int DashPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx);
int DashEditPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx);
// The token is read from the query variable "t" and never written anywhere.
int WallPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx);
// A page on the dashboard template whose body is not a dashboard (the list,
// the editor, "No such dashboard."). The title is escaped here; actions and
// body are program-made HTML.
int RenderDashShell(CWebRequest* request, const nv_dash_page_ctx_t& ctx, const std::string& title,
                    const std::string& actionsHtml, const std::string& bodyHtml);
// One dashboard on the console template, the "Dashboards" and "Edit"
// actions with it; "/" uses it for a custom home dashboard.
int SendDashboardPage(CWebRequest* request, const nv_dash_page_ctx_t& ctx, const nv_dashboard_t& row);
