// The seam between the WMI sensor logic and a WMI server: one connection
// and query channel (IWmiCollectBackend) and one result row (IWmiCollectRow),
// with the backend's own clock. The sensor logic (wmi_run.h) and the batch
// runs (wmi_batch.h) see a server only through these; the live backend over
// the platform's WMI seam is private to the collector (wmi_collector.cpp).
// Not the connection cache (wmi_thread_state.h).
#pragma once

#include <cstdint>
#include <string>

// One result row; it belongs to the backend that gave it and stays valid
// until the backend's next NextRow, EndQuery or ExecQuery, or its end.
class IWmiCollectRow {
 public:
  virtual ~IWmiCollectRow() = default;
  // The property as a number (an empty name: the first non-system
  // property); false, *out untouched, when missing, null or not a number.
  virtual bool GetNumber(const std::string& property, double* out) = 0;
  // The property as UTF-8 text; an empty name finds nothing.
  virtual bool GetText(const std::string& property, std::string* out) = 0;
};

// One sensor run's channel to a WMI server, used from one thread only.
class IWmiCollectBackend {
 public:
  virtual ~IWmiCollectBackend() = default;
  // Whether WMI can be used on the calling thread.
  virtual bool ComReady() = 0;
  // Makes a connection current: *reused (cleared by the caller) says the
  // connection was not set up by this call. Negative: none is current.
  virtual int32_t Connect(const std::string& host, const std::string& wmiNamespace, const std::string& user,
                          const std::string& password, const std::string& cacheKey, bool force, bool* reused) = 0;
  // Drops the key's cached connection and releases the current one.
  virtual void Forget(const std::string& cacheKey) = 0;
  // Starts the query on the current connection (ending an open one) without
  // waiting for rows; E_POINTER without a connection.
  virtual int32_t ExecQuery(const std::string& wql) = 0;
  // Waits at most waitMs for the next row: non-negative with *row set; else
  // *row null and WBEM_S_TIMEDOUT (the wait ran out), a non-negative code
  // (the rows ended, or no query is open) or the query's failure.
  virtual int32_t NextRow(int32_t waitMs, IWmiCollectRow** row) = 0;
  // Releases the current row and the open query; harmless without one.
  virtual void EndQuery() = 0;
  // Monotonic milliseconds: every WMI wait of a run is measured on it.
  virtual int64_t NowTicks() = 0;
  // The connection layer's sentence for the last failed Connect, or "".
  virtual std::string LastErrorText() { return std::string(); }
};
