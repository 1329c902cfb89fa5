// Per-thread record of what db-library reported for the statement the thread
// is running on MS SQL Server, the two process-wide handlers that fill it,
// and the connection markers. Internal to storage/ (and its tests); never
// shared between threads.
#pragma once

#include <cstdint>

#include "storage/dbu/dbu.h"

using DbuMssqlConn = tds_dblib_dbprocess;

// The first error reported for the watched connection during one statement.
struct nv_mssql_capture_t {
  DbuMssqlConn* watched = nullptr;
  int32_t captured = 0;
  DbuMssqlConn* capturedConn = nullptr;
  int32_t serverMessage = 0;
  int32_t dblibError = 0;
  char text[CDBU::kErrorMax + 1] = {};
};

struct CDBUMssqlThreadState {
  nv_mssql_capture_t capture;
  int32_t faultCode = 0;
  int32_t lostError = 0;
  // The first error and server message the thread was told of since
  // MssqlWatch, whatever the connection (a login has none yet).
  int32_t firstError = 0;
  int32_t firstOsError = 0;
  int32_t firstServerMessage = 0;
};

CDBUMssqlThreadState& DbuMssqlThreadState();

// Starts a statement on conn: clears the fault code, the lost error number
// and the capture, and watches conn.
void MssqlWatch(DbuMssqlConn* conn);

// The captured text when something was captured for conn, else null.
const char* MssqlCapturedText(DbuMssqlConn* conn);

// The error number of a failure on conn (see the dialect's failure markers).
int32_t MssqlPickErrorCode(DbuMssqlConn* conn, int32_t lostNumber, int32_t fallback);

// The handlers as installed with dberrhandle and dbmsghandle.
int MssqlErrorHandler(DbuMssqlConn* conn, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);
int MssqlMessageHandler(DbuMssqlConn* conn, int32_t msgno, int msgstate, int severity, char* msgtext, char* srvname,
                        char* procname, int line);

// What the error handler does apart from touching the connection: returns 1
// when the error means the connection is gone (the handler then marks it).
int MssqlErrorVerdict(DbuMssqlConn* conn, int severity, int dberr, int oserr, const char* dberrstr,
                      const char* oserrstr);

// Connection markers (db-library user data).
enum class nv_mssql_marker_t { kNone, kUtf8, kFault, kLost };
void MssqlSetMarker(DbuMssqlConn* conn, nv_mssql_marker_t marker);
nv_mssql_marker_t MssqlMarker(DbuMssqlConn* conn);

// Test seam: the monotonic millisecond clock of the reopen refusal window.
void MssqlSetReopenClockForTest(CDBU::ClockFn clock);
