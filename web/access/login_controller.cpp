// The sign-in routes: page, script, sign-in, renewal and sign-out.
#include "web/access/login_controller.h"

#include <cstring>
#include <string>
#include <vector>

#include "service/log/log.h"
#include "service/config/sealed_value.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/access_db.h"
#include "web/access/accounts/account.h"
#include "web/access/directory_signin.h"
#include "service/log/log_text.h"
#include "web/access/request_gate.h"
#include "web/access/session.h"
#include "web/access/session_table.h"
#include "web/access/accounts/tiers.h"
#include "web/server/db_read_failure.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

const char* const kLoginRoutes[6] = {"/login", "/nv-login.js", "/api/login", "/api/logout", "/api/session/renew",
                                     "/logout"};

namespace {

const char kFailedText[] = "Sign-in failed. Check the username and password.";
const char kTierUnreadableText[] =
    "Sign-in could not be completed: the account's permissions could not be read from the database. Try again; "
    "if it keeps failing, check the database connection in the service log.";
// The password was not checked: the product database (the accounts, or the
// directory sign-in settings) could not be read. Never a wrong password.
const char kUncheckedText[] =
    "Sign-in could not be completed: the product database could not be read, so the password was not checked. Try "
    "again; if it keeps failing, check the database connection in the service log.";
// The directory took the password, but its account could not be read from
// or made in the product database.
const char kDirectoryAccountText[] =
    "Sign-in could not be completed: the directory accepted the password, but the account could not be read from or "
    "created in the product database. Try again; if it keeps failing, check the database connection in the service "
    "log.";
// The password was right but the session could not be stored.
const char kSessionText[] =
    "Sign-in could not be completed: the session could not be stored in the product database. Try again; if it "
    "keeps failing, check the database connection in the service log.";
const char kErrorMarker[] = "id=\"login-error\" role=\"alert\"></div>";
const char kAuthJson[] = "{\"ok\":false,\"error\":\"auth\"}";

// A posted field as text; empty when absent.
std::string FormText(CWebRequest* request, const char* name) {
  CWebRequest::FormField* f = request->FindFormField(name, false, nullptr);
  if (!f) return "";
  std::string out(f->value.TotalLength(), '\0');
  if (!out.empty()) out.resize(f->value.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

// Sign-out: the session ends in the table (refused at once) and its row goes.
int EndSession(CDBU* db, const std::string& token) {
  SessionTable* sessions = SessionTable::For(db);
  return sessions ? sessions->Delete(token.c_str()) : DeleteSession(db, token.c_str());
}

}  // namespace

CWGUIModelViewControllerNV_Login::CWGUIModelViewControllerNV_Login(DatabaseFn database, void* context,
                                                                   ClockFn clock)
    : database_(database), context_(context), clock_(clock ? clock : UnixTimeNow) {}

CDBU* CWGUIModelViewControllerNV_Login::Database() const { return database_ ? database_(context_) : nullptr; }
int64_t CWGUIModelViewControllerNV_Login::Now() const { return clock_(); }

int CWGUIModelViewControllerNV_Login::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  const char* uri = request->Uri();
  if (strcmp(uri, "/nv-login.js") == 0) {
    std::string script;
    if (!WebAssetText("nv-login.js", &script)) {
      static const char kMissing[] = "// nv-login.js not found";
      return request->SendJavaScript(kMissing, static_cast<int>(sizeof kMissing - 1));
    }
    return request->SendJavaScript(script.data(), static_cast<int>(script.size()));
  }
  if (strcmp(uri, "/api/login") == 0) return ApiLogin(request);
  if (strcmp(uri, "/api/logout") == 0) return ApiLogout(request);
  if (strcmp(uri, "/api/session/renew") == 0) return ApiSessionRenew(request);
  if (strcmp(uri, "/logout") == 0) return LinkLogout(request);
  return ServeLoginPage(request);
}

int CWGUIModelViewControllerNV_Login::ServeLoginPage(CWebRequest* request) {
  std::string page;
  if (!WebAssetText("login.tmpl.html", &page)) {
    static const char kMissing[] = "login.tmpl.html not found in the working directory";
    return request->SendHtml(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  const char* e = request->QueryVar("e");
  const char* message = nullptr;
  if (e && strcmp(e, "1") == 0) message = kFailedText;
  else if (e && strcmp(e, "2") == 0) message = kTierUnreadableText;
  else if (e && strcmp(e, "3") == 0) message = kUncheckedText;
  else if (e && strcmp(e, "4") == 0) message = kSessionText;
  else if (e && strcmp(e, "5") == 0) message = kDirectoryAccountText;
  if (message) {
    const size_t at = page.find(kErrorMarker);
    if (at != std::string::npos) {
      page.replace(at, sizeof kErrorMarker - 1,
                   std::string("id=\"login-error\" role=\"alert\">") + message + "</div>");
    }
  }
  return request->SendHtml(page.data(), static_cast<int>(page.size()));
}

int CWGUIModelViewControllerNV_Login::ApiLogin(CWebRequest* request) {
  if (request->ReadFormRefused()) return 0;
  if (request->Status() != 0) return 0;  // refused while reading (too large): answered
  const bool noScript = !FormText(request, "nojs").empty();
  const auto answer = [&](const std::string& body, const char* location) {
    return AnswerJsonOrRedirect(request, noScript, body, location);
  };
  CDBU* db = Database();
  if (!db) {
    return answer(std::string("{\"ok\":false,\"error\":\"no_db\",\"message\":\"") + kUncheckedText + "\"}",
                  "/login?e=3");
  }
  const std::string name = FormText(request, "username");
  std::string password = FormText(request, "password");
  if (name.empty() || password.empty()) {
    WipeString(&password);
    return answer("{\"ok\":false,\"error\":\"missing\"}", "/login?e=1");
  }
  const int64_t now = Now();
  const std::string logName = LogSafeText(name);
  const std::string address = request->RemoteAddress();
  bool logRefusal = false;
  if (const int64_t wait = throttle_.RetryAfter(name, address, now, &logRefusal)) {
    WipeString(&password);
    if (logRefusal) {
      LogPrintf("[auth] sign-in for '%s' from %s refused for %lld s: too many failed attempts", logName.c_str(),
                address.c_str(), static_cast<long long>(wait));
    }
    const std::string body = "{\"ok\":false,\"error\":\"throttled\",\"retry_after\":" + std::to_string(wait) +
                             ",\"message\":\"Too many failed sign-ins for this name from this address: try again in " +
                             std::to_string(wait) + " s.\"}";
    const std::string line = "Retry-After: " + std::to_string(wait);
    return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 429, line.c_str());
  }

  int64_t uid = 0;
  bool directory = false;
  std::vector<std::string> groups;
  DirectorySignInSettings settings;
  // Why the password could not be checked, when a read of the product
  // database it needed failed: then the attempt is neither a wrong password
  // nor counted against the name and address.
  std::string unchecked;
  const char* uncheckedText = kUncheckedText;
  const int local = VerifyLocalSignIn(name, db, password, now, &uid);
  if (local < 0) {
    uid = 0;
    unchecked = std::string("the account could not be read (") + DbReadFailureReason(db) + ")";
  } else if (local != 1) {
    uid = 0;
    std::string error;
    if (ReadDirectorySettingsForSignIn(db, &settings, &error) < 0) {
      LogPrintf("[auth] directory unavailable for '%s': %s", logName.c_str(),
                error.empty() ? "the directory sign-in settings could not be read" : error.c_str());
      settings = DirectorySignInSettings();
      // Whether a directory would take the password is not known.
      unchecked = "the directory sign-in settings could not be read";
    } else if (DirectorySignInEnabled(settings)) {
      const int bound = DirectoryBind(settings, name, password, &groups);
      if (bound == 1) {
        int64_t found = 0;
        int isDirectory = 0, active = 0;
        const int lookup = FindAccountByName(db, name, &found, &isDirectory, &active);
        if (lookup == 1 && isDirectory && active) {
          if (found > 0) {
            CDBUBindList stamp;
            stamp.AddInt64(now);
            stamp.AddInt64(found);
            UpdateRowsRetry(db, "UPDATE nrvn_s_user SET last_login_at=? WHERE uid=?", &stamp);
          }
          uid = found;
          directory = true;
        } else if (lookup == 1 && isDirectory) {
          LogPrintf("[auth] directory sign-in for '%s' refused: the directory account is disabled", logName.c_str());
        } else if (lookup == 1) {
          LogPrintf("[auth] directory sign-in for '%s' REFUSED: a local account owns that name -- a directory "
                    "principal cannot adopt a local account",
                    logName.c_str());
        } else if (lookup == 0) {
          int64_t created = 0;
          if (ProvisionDirectoryAccount(db, name, now, &created) == 1 && created > 0) {
            LogPrintf("[auth] directory sign-in for '%s' provisioned a new account (uid %lld) at the lowest tier",
                      logName.c_str(), static_cast<long long>(created));
            uid = created;
            directory = true;
          } else {
            LogPrintf("[auth] directory sign-in for '%s' succeeded but the account could not be created",
                      logName.c_str());
            unchecked = "the directory accepted the password, but the account could not be created";
            uncheckedText = kDirectoryAccountText;
          }
        } else {
          unchecked = std::string("the directory accepted the password, but the account could not be read (") +
                      DbReadFailureReason(db) + ")";
          uncheckedText = kDirectoryAccountText;
        }
      } else if (bound < 0) {
        const std::string last = DirectoryLastError();
        LogPrintf("[auth] directory unavailable for '%s': %s", logName.c_str(),
                  last.empty() ? "unknown error" : LogSafeText(last).c_str());
      }
    }
  }
  WipeString(&password);
  if (uid <= 0 && !unchecked.empty()) {
    LogPrintf("[auth] sign-in for '%s' from %s NOT CHECKED: %s -- a database failure, not counted as a failed "
              "sign-in",
              logName.c_str(), address.c_str(), unchecked.c_str());
    return answer(std::string("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"") + uncheckedText + "\"}",
                  uncheckedText == kUncheckedText ? "/login?e=3" : "/login?e=5");
  }
  if (uid <= 0) {
    const int failures = throttle_.RecordFailure(name, address, now);
    LogPrintf("[auth] sign-in for '%s' from %s failed (%d in a row for this name from this address)",
              logName.c_str(), address.c_str(), failures);
    return answer("{\"ok\":false,\"error\":\"invalid\"}", "/login?e=1");
  }
  throttle_.RecordSuccess(name, address);

  SessionTable* sessions = SessionTable::For(db);
  if (sessions) sessions->Purge(now);
  else PurgeExpiredSessions(db, now);
  std::string stored;
  int markedDirectory = 0;
  if (ReadAccountTier(db, &stored, uid, &markedDirectory) != 0) {
    LogPrintf("[auth] sign-in for '%s' REFUSED: the account's tier could not be read from the database (uid %lld) "
              "-- no session was created",
              logName.c_str(), static_cast<long long>(uid));
    return answer(std::string("{\"ok\":false,\"error\":\"tier_unreadable\",\"message\":\"") + kTierUnreadableText +
                      "\"}",
                  "/login?e=2");
  }
  const std::string tier = ResolveSessionTier(stored, directory || markedDirectory != 0, groups,
                                              settings.groupsJunior, settings.groupsMid, settings.groupsSenior);
  char token[65] = {};
  if ((sessions ? sessions->Create(uid, now, tier, token) : CreateSession(db, uid, now, tier, token)) != 0) {
    memset(token, 0, sizeof token);
    LogPrintf("[auth] sign-in for '%s' REFUSED: the session could not be stored in the database (uid %lld)",
              logName.c_str(), static_cast<long long>(uid));
    return answer(std::string("{\"ok\":false,\"error\":\"session\",\"message\":\"") + kSessionText + "\"}",
                  "/login?e=4");
  }
  const std::string cookie = SessionCookieHeader(token, SessionMaxAge(now, now), request->IsTls());
  memset(token, 0, sizeof token);
  if (noScript) return request->Redirect("/", cookie.c_str());
  static const char kOk[] = "{\"ok\":true}";
  return request->SendJsonStatus(kOk, static_cast<int>(sizeof kOk - 1), 200, cookie.c_str());
}

int CWGUIModelViewControllerNV_Login::ApiSessionRenew(CWebRequest* request) {
  if (request->Method() != 2) {
    static const char kPost[] = "{\"ok\":false,\"error\":\"post_required\"}";
    return request->SendJsonStatus(kPost, static_cast<int>(sizeof kPost - 1), 403, nullptr);
  }
  const std::string cookie = RequestSessionCookie(request);
  if (cookie.empty()) return request->SendJsonStatus(kAuthJson, static_cast<int>(sizeof kAuthJson - 1), 401, nullptr);
  int64_t maxAge = 0;
  CDBU* db = Database();
  SessionTable* sessions = SessionTable::For(db);
  const int rc = sessions ? sessions->Renew(cookie.c_str(), Now(), &maxAge) : RenewSession(cookie.c_str(), db, Now(), &maxAge);
  if (rc < 0) {
    static const char kDb[] =
        "{\"ok\":false,\"error\":\"db\",\"message\":\"The session was not renewed: the product database could not "
        "record it. It stays valid until it expires; try again.\"}";
    return request->SendJsonStatus(kDb, static_cast<int>(sizeof kDb - 1), 200, nullptr);
  }
  if (rc == 0) return request->SendJsonStatus(kAuthJson, static_cast<int>(sizeof kAuthJson - 1), 401, nullptr);
  if (maxAge > 0) {
    const std::string body = "{\"ok\":true,\"renewed\":true,\"max_age\":" + std::to_string(maxAge) + "}";
    const std::string line = SessionCookieHeader(cookie, maxAge, request->IsTls());
    return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 200, line.c_str());
  }
  static const char kSame[] = "{\"ok\":true,\"renewed\":false}";
  return request->SendJsonStatus(kSame, static_cast<int>(sizeof kSame - 1), 200, nullptr);
}

int CWGUIModelViewControllerNV_Login::ApiLogout(CWebRequest* request) {
  const std::string cookie = RequestSessionCookie(request);
  CDBU* db = Database();
  const bool failed = db && !cookie.empty() && EndSession(db, cookie) != 0;
  const std::string clear = SessionCookieHeader("", 0, request->IsTls());
  if (failed) {
    LogPrintf("[db] sign-out: the server session could not be ended (the database refused the delete) -- it "
              "expires on its own");
    static const char kIncomplete[] =
        "{\"ok\":false,\"error\":\"logout_incomplete\",\"message\":\"You are signed out in this browser, but the "
        "server could not end the session. Sign out again, or it ends on its own when it expires.\"}";
    return request->SendJsonStatus(kIncomplete, static_cast<int>(sizeof kIncomplete - 1), 200, clear.c_str());
  }
  static const char kOk[] = "{\"ok\":true}";
  return request->SendJsonStatus(kOk, static_cast<int>(sizeof kOk - 1), 200, clear.c_str());
}

int CWGUIModelViewControllerNV_Login::LinkLogout(CWebRequest* request) {
  const std::string cookie = RequestSessionCookie(request);
  CDBU* db = Database();
  if (db && !cookie.empty() && EndSession(db, cookie) != 0) {
    LogPrintf("[db] sign-out (link): the server session could not be ended (the database refused the delete) -- "
              "it expires on its own");
  }
  return request->Redirect("/login", SessionCookieHeader("", 0, request->IsTls()).c_str());
}
