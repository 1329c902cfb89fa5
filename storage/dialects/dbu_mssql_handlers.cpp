// The db-library error and message handlers of the MS SQL Server dialect:
// every report goes to the message list; reports about the connection the
// calling thread is running a statement on are captured for that statement;
// connection-loss and stream-fault errors set the thread's markers. Not the
// statement code (dbu_mssql.cpp).
#include <sybfront.h>
#include <sybdb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "storage/dialects/dbu_mssql_capture.h"
#include "storage/utf8_repair.h"

namespace {

char g_utf8Marker;
char g_faultMarker;
char g_lostMarker;

bool LostError(int dberr) {
  switch (dberr) {
    case 20002:  // connection failed
    case 20003:  // timed out
    case 20004:  // read failed
    case 20006:  // write failed
    case 20008:  // socket
    case 20009:  // server unavailable
    case 20017:  // unexpected end of stream
    case 20047:  // dead connection
    case 20056:  // close failure
      return true;
    default:
      return false;
  }
}

void Capture(DbuMssqlConn* conn, const char* text) {
  nv_mssql_capture_t& c = DbuMssqlThreadState().capture;
  if (c.captured) return;
  c.captured = 1;
  c.capturedConn = conn;
  utf8_copy_cut(c.text, text, CDBU::kErrorMax);
}

}  // namespace

CDBUMssqlThreadState& DbuMssqlThreadState() {
  // On the heap at first use, not in every thread's static block.
  static thread_local std::unique_ptr<CDBUMssqlThreadState> state;
  if (!state) state = std::make_unique<CDBUMssqlThreadState>();
  return *state;
}

void MssqlWatch(DbuMssqlConn* conn) {
  CDBUMssqlThreadState& t = DbuMssqlThreadState();
  t.faultCode = 0;
  t.lostError = 0;
  t.firstError = 0;
  t.firstOsError = 0;
  t.firstServerMessage = 0;
  t.capture = nv_mssql_capture_t();
  t.capture.watched = conn;
}

const char* MssqlCapturedText(DbuMssqlConn* conn) {
  const nv_mssql_capture_t& c = DbuMssqlThreadState().capture;
  return conn && c.captured && c.capturedConn == conn ? c.text : nullptr;
}

int32_t MssqlPickErrorCode(DbuMssqlConn* conn, int32_t lostNumber, int32_t fallback) {
  const nv_mssql_capture_t& c = DbuMssqlThreadState().capture;
  const bool watched = conn && c.watched == conn;
  if (watched && c.serverMessage != 0) return c.serverMessage;
  if (lostNumber != 0) return lostNumber;
  if (watched && c.dblibError != 0) return c.dblibError;
  return fallback;
}

int MssqlErrorVerdict(DbuMssqlConn* conn, int severity, int dberr, int oserr, const char* dberrstr,
                      const char* oserrstr) {
  CDBUMssqlThreadState& t = DbuMssqlThreadState();
  if (dberr == 2402 && t.faultCode == 0) t.faultCode = 2402;
  const bool lost = LostError(dberr);
  if (lost && t.lostError == 0) t.lostError = dberr;
  if (t.firstError == 0) {
    t.firstError = dberr;
    t.firstOsError = oserr > 0 ? oserr : 0;
  }
  char cut[533];
  utf8_copy_cut(cut, dberrstr ? dberrstr : "", 532);
  char text[CDBU::kErrorMax + 1];
  int n = snprintf(text, sizeof text, "%d %s", dberr, cut);
  if (oserr > 0 && n >= 0 && static_cast<size_t>(n) < sizeof text) {
    char os[160];
    utf8_copy_cut(os, oserrstr ? oserrstr : "", 159);
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " (OS %d: %s)", oserr, os);
  }
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    snprintf(text + n, sizeof text - static_cast<size_t>(n), " [sev: %d]", severity);
  }
  utf8_trim_partial_tail(text);
  CDBU::AddMessage(103, dberr, text);
  nv_mssql_capture_t& c = t.capture;
  if (severity > 1 && dberr != 2400 && dberr != 2401 && dberr != 2403 && conn && conn == c.watched) {
    Capture(conn, text);
    if (c.dblibError == 0) c.dblibError = dberr;
  }
  return lost ? 1 : 0;
}

int MssqlErrorHandler(DbuMssqlConn* conn, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  if (MssqlErrorVerdict(conn, severity, dberr, oserr, dberrstr, oserrstr) && conn) {
    MssqlSetMarker(conn, nv_mssql_marker_t::kLost);
  }
  return INT_CANCEL;
}

int MssqlMessageHandler(DbuMssqlConn* conn, int32_t msgno, int, int severity, char* msgtext, char* srvname,
                        char* procname, int line) {
  const int32_t level = msgno == 5701 || msgno == 5703 || msgno == 5704 ? 101 : 102;
  CDBUMssqlThreadState& t = DbuMssqlThreadState();
  if (msgno == 8009 && t.faultCode == 0) t.faultCode = 8009;
  if (severity >= 11 && t.firstServerMessage == 0) t.firstServerMessage = msgno;
  char cut[637];
  utf8_copy_cut(cut, msgtext ? msgtext : "", 636);
  std::string text = std::to_string(msgno) + " " + cut + " [";
  const size_t open = text.size();
  if (srvname && *srvname) text += "Server: " + std::string(srvname, strnlen(srvname, 40));
  if (procname && *procname) text += " Procedure: " + std::string(procname, strnlen(procname, 40));
  if (line > 0) text += " Line: " + std::to_string(line);
  if (text.size() == open) text.resize(open - 2);
  else text += "]";
  CDBU::AddMessage(level, msgno, text.c_str());
  nv_mssql_capture_t& c = t.capture;
  if (severity >= 11 && conn && conn == c.watched) {
    char stored[CDBU::kErrorMax + 1];
    utf8_copy_cut(stored, text.c_str(), CDBU::kErrorMax);
    Capture(conn, stored);
    if (c.serverMessage == 0) c.serverMessage = msgno;
  }
  return 0;
}

void MssqlSetMarker(DbuMssqlConn* conn, nv_mssql_marker_t marker) {
  if (!conn) return;
  char* p = nullptr;
  if (marker == nv_mssql_marker_t::kUtf8) p = &g_utf8Marker;
  if (marker == nv_mssql_marker_t::kFault) p = &g_faultMarker;
  if (marker == nv_mssql_marker_t::kLost) p = &g_lostMarker;
  dbsetuserdata(conn, reinterpret_cast<BYTE*>(p));
}

nv_mssql_marker_t MssqlMarker(DbuMssqlConn* conn) {
  if (!conn) return nv_mssql_marker_t::kNone;
  const BYTE* p = dbgetuserdata(conn);
  if (p == reinterpret_cast<BYTE*>(&g_utf8Marker)) return nv_mssql_marker_t::kUtf8;
  if (p == reinterpret_cast<BYTE*>(&g_faultMarker)) return nv_mssql_marker_t::kFault;
  if (p == reinterpret_cast<BYTE*>(&g_lostMarker)) return nv_mssql_marker_t::kLost;
  return nv_mssql_marker_t::kNone;
}
