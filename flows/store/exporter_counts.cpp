// The flow store's exporter counts and listener states: each datagram
// counted per exporter address and protocol (at most 256 rows, the refused
// addresses kept in an overflow set), the rows of nv_flow_exporter_seen loaded on opening and
// rewritten once a minute, and the publication of both to the exporter
// attribution.
#include <sqlite3.h>

#include <ctime>

#include "flows/attribution/flow_attribution.h"
#include "flows/flow_store.h"
#include "service/log/log.h"
#include "telemetry/listener_registry.h"

namespace {

FlowExporterStatusRow StatusRow(const FlowExporterEntry& e) {
  FlowExporterStatusRow s;
  s.address = e.row.exporter_ip;
  s.protocol = e.row.proto;
  s.packets = e.row.packets;
  s.records = e.row.records;
  s.noRecord = e.row.no_record;
  s.unrecognized = e.row.unrecognized;
  s.firstSeen = e.row.first_seen;
  s.lastSeen = e.row.last_seen;
  s.datagramsSinceOpen = e.datagramsSinceOpen;
  return s;
}

std::string ColumnText(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, column)) : std::string();
}

}  // namespace

std::string FlowExporterKey(const std::string& address, const std::string& protocolWord) {
  return address + '\x1f' + protocolWord;
}

std::vector<FlowExporterStatusRow> FlowStore::StatusRowsLocked() {
  std::vector<FlowExporterStatusRow> rows;
  rows.reserve(exporters_.size());
  for (const auto& [address, entry] : exporters_) rows.push_back(StatusRow(entry));
  return rows;
}

void FlowStore::Publish(int64_t now) {
  std::vector<FlowExporterStatusRow> rows;
  {
    std::lock_guard<std::mutex> lock(exporterLock_);
    rows = StatusRowsLocked();
  }
  PublishFlowExporters(rows, now);
}

void FlowStore::LoadExporters() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT exporter_ip, proto, packets, bytes, records, no_record, unrecognized, first_seen, "
                         "last_seen, no_template FROM nv_flow_exporter_seen ORDER BY last_seen DESC",
                         -1, &st, nullptr) != SQLITE_OK) {
    return;
  }
  std::lock_guard<std::mutex> lock(exporterLock_);
  while (sqlite3_step(st) == SQLITE_ROW) {
    FlowExporterEntry e;
    e.row.exporter_ip = ColumnText(st, 0);
    e.row.proto = ColumnText(st, 1);
    const std::string key = FlowExporterKey(e.row.exporter_ip, e.row.proto);
    if (e.row.exporter_ip.empty() || exporters_.count(key)) continue;
    if (exporters_.size() >= static_cast<size_t>(kExporterLimit)) break;
    e.row.packets = sqlite3_column_int64(st, 2);
    e.row.bytes = sqlite3_column_int64(st, 3);
    e.row.records = sqlite3_column_int64(st, 4);
    e.row.no_record = sqlite3_column_int64(st, 5);
    e.row.unrecognized = sqlite3_column_int64(st, 6);
    e.row.first_seen = sqlite3_column_int64(st, 7);
    e.row.last_seen = sqlite3_column_int64(st, 8);
    e.row.no_template = sqlite3_column_int64(st, 9);
    exporters_.emplace(key, std::move(e));
  }
  sqlite3_finalize(st);
}

void FlowStore::NoteExporterDatagram(const std::string& exporter, const std::string& protocolWord, int datagramBytes,
                                     int records, int decodeResult, int64_t now, bool withoutTemplate) {
  std::vector<FlowExporterStatusRow> publish;
  const std::string key = FlowExporterKey(exporter, protocolWord);
  {
    std::lock_guard<std::mutex> lock(exporterLock_);
    auto it = exporters_.find(key);
    const bool isNew = it == exporters_.end();
    if (isNew && exporters_.size() >= static_cast<size_t>(kExporterLimit)) {
      auto oldest = exporters_.begin();
      for (auto e = exporters_.begin(); e != exporters_.end(); ++e) {
        if (e->second.row.last_seen < oldest->second.row.last_seen) oldest = e;
      }
      if (now - oldest->second.row.last_seen < 86400) {
        if (overflow_.size() < static_cast<size_t>(kOverflowLimit)) overflow_.insert(exporter);
        return;
      }
      exporters_.erase(oldest);
      overflow_.erase(exporter);
    }
    if (isNew) it = exporters_.emplace(key, FlowExporterEntry{}).first;
    FlowExporterRow& row = it->second.row;
    if (row.packets == 0) {
      row.exporter_ip = exporter;
      row.proto = protocolWord;
      row.first_seen = now;
    }
    row.packets += 1;
    it->second.datagramsSinceOpen += 1;
    if (datagramBytes > 0) row.bytes += datagramBytes;
    row.last_seen = now;
    if (withoutTemplate) row.no_template += 1;
    if (decodeResult < 0) {
      row.unrecognized += 1;
    } else if (records > 0) {
      row.records += records;
    } else {
      row.no_record += 1;
    }
    if (!isNew) return;
    publish = StatusRowsLocked();
  }
  PublishFlowExporters(publish, now);
}

void FlowStore::SetListenerState(const std::string& name, int port, bool bound, const std::string& detail) {
  const int64_t now = time(nullptr);
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(exporterLock_);
    FlowListenerState& s = listeners_[name];
    s.name = name;
    s.port = port;
    s.bound = bound;
    s.time = now;
    s.detail = bound ? std::string() : detail.empty() ? std::string("listener not bound") : detail;
    stored = s.detail;
  }
  ListenerRegistryUpdate(name, name, port, bound ? 1 : 0, now, stored);
  SetFlowListenerState(name, bound ? 1 : 0);
}

void FlowStore::GetReceiverState(std::vector<FlowListenerState>* listeners, std::vector<FlowExporterEntry>* exporters) {
  std::lock_guard<std::mutex> lock(exporterLock_);
  if (listeners) {
    listeners->clear();
    for (const auto& [name, state] : listeners_) listeners->push_back(state);
  }
  if (exporters) {
    exporters->clear();
    for (const auto& [address, entry] : exporters_) exporters->push_back(entry);
  }
}

std::vector<std::string> FlowStore::OverflowExporters() {
  std::lock_guard<std::mutex> lock(exporterLock_);
  return std::vector<std::string>(overflow_.begin(), overflow_.end());
}

void FlowStore::WriteExporterRows(int64_t now) {
  lastExporterWrite_ = now;
  std::vector<FlowExporterRow> rows;
  std::vector<FlowExporterStatusRow> publish;
  {
    std::lock_guard<std::mutex> lock(exporterLock_);
    for (const auto& [address, entry] : exporters_) {
      if (entry.datagramsSinceOpen > 0) rows.push_back(entry.row);
    }
    publish = StatusRowsLocked();
  }
  PublishFlowExporters(publish, now);
  if (!db_ || rows.empty()) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO nv_flow_exporter_seen (exporter_ip, proto, packets, bytes, records, "
                         "no_record, unrecognized, first_seen, last_seen, no_template) VALUES(?,?,?,?,?,?,?,?,?,?)",
                         -1, &st, nullptr) != SQLITE_OK) {
    return;
  }
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogExporterWriteFailure("begun");
    sqlite3_finalize(st);
    return;  // the rows stay in memory for the next write
  }
  for (const FlowExporterRow& r : rows) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, r.exporter_ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, r.proto.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, r.packets);
    sqlite3_bind_int64(st, 4, r.bytes);
    sqlite3_bind_int64(st, 5, r.records);
    sqlite3_bind_int64(st, 6, r.no_record);
    sqlite3_bind_int64(st, 7, r.unrecognized);
    sqlite3_bind_int64(st, 8, r.first_seen);
    sqlite3_bind_int64(st, 9, r.last_seen);
    sqlite3_bind_int64(st, 10, r.no_template);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    LogExporterWriteFailure("committed");
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  if (exporterFailureLogged_) {
    LogPrintf("[flows] the exporter rows are written to flows.db again\n");
    exporterFailureLogged_ = false;
  }
}

void FlowStore::LogExporterWriteFailure(const char* step) {
  if (exporterFailureLogged_) return;
  exporterFailureLogged_ = true;
  LogPrintf("[flows] WARNING: the exporter rows could not be %s in flows.db (%s) -- will retry next cycle\n", step,
            sqlite3_errmsg(db_));
}
