// Writes a flows.db of generated history straight through SQLite: days of
// minute rows for a number of exporters and two probes (0, this server, and
// 1), and the five-minute summaries of one remote probe (2). The values are
// a fixed pseudo-random spread, so two runs give the same file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace flowgen {

struct Shape {
  int64_t from = 0;  // first minute (a multiple of 60)
  int64_t minutes = 1440;
  int exporters = 10;
  int talkers = 50;  // per probe and minute
  int convs = 10;    // per exporter, probe and minute
  bool summaries = true;
};

inline uint64_t Spread(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Rows are added to the file's tables, which must exist (open it with
// FlowStore::Open first). 0 when written.
inline int Generate(const std::string& path, const Shape& s) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  const char* sql[] = {
      "INSERT INTO nv_flow_talker (bucket_ts, exporter_ip, addr, bytes, packets, pbid) VALUES (?,?,?,?,?,?)",
      "INSERT INTO nv_flow_conv (bucket_ts, exporter_ip, src, dst, proto, dst_port, bytes, packets, dscp, pbid) "
      "VALUES (?,?,?,?,6,443,?,?,0,?)",
      "INSERT INTO nv_flow_dscp (bucket_ts, exporter_ip, dscp, bytes, packets, pbid) VALUES (?,?,?,?,?,?)",
      "INSERT INTO nv_flow_iface (bucket_ts, exporter_ip, if_index, in_bytes, out_bytes, pbid) VALUES (?,?,?,?,?,?)",
      "INSERT INTO nv_flow_app (bucket_ts, exporter_ip, proto, port, app, cls, bytes, packets, pbid) "
      "VALUES (?,?,6,?,?,2,?,?,?)",
      "INSERT INTO nv_flow_summary (pbid, period_start, period_s, kind, exporter_ip, a, b, proto, dst_port, dscp, "
      "if_index, bytes, packets, out_bytes) VALUES (2,?,300,?,?,?,'',0,0,?,?,?,?,?)"};
  sqlite3_stmt* st[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (sqlite3_prepare_v2(db, sql[i], -1, &st[i], nullptr) != SQLITE_OK) {
      for (auto* p : st) sqlite3_finalize(p);
      sqlite3_close(db);
      return -1;
    }
  }
  auto run = [](sqlite3_stmt* q) {
    sqlite3_step(q);
    sqlite3_reset(q);
  };
  auto text = [](sqlite3_stmt* q, int i, const std::string& v) {
    sqlite3_bind_text(q, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  int rc = 0;
  for (int64_t m = 0; m < s.minutes; ++m) {
    const int64_t ts = s.from + m * 60;
    if (m % 60 == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int probe = 0; probe < 2; ++probe) {
      for (int t = 0; t < s.talkers; ++t) {
        const uint64_t r = Spread(static_cast<uint64_t>(ts) * 131 + probe * 7919 + t);
        const int e = t % s.exporters;
        sqlite3_bind_int64(st[0], 1, ts);
        text(st[0], 2, "10.0." + std::to_string(probe) + "." + std::to_string(e + 1));
        text(st[0], 3, "172.16." + std::to_string(t / 200) + "." + std::to_string(r % 200));
        sqlite3_bind_int64(st[0], 4, static_cast<int64_t>(r % 1000000) + 1000);
        sqlite3_bind_int64(st[0], 5, static_cast<int64_t>(r % 1000) + 1);
        sqlite3_bind_int64(st[0], 6, probe);
        run(st[0]);
      }
      for (int e = 0; e < s.exporters; ++e) {
        const std::string exporter = "10.0." + std::to_string(probe) + "." + std::to_string(e + 1);
        const uint64_t r = Spread(static_cast<uint64_t>(ts) * 977 + probe * 31 + e);
        for (int c = 0; c < s.convs; ++c) {
          sqlite3_bind_int64(st[1], 1, ts);
          text(st[1], 2, exporter);
          text(st[1], 3, "172.16.0." + std::to_string((r + c) % 250));
          text(st[1], 4, "192.168.1." + std::to_string((r >> 8) % 250));
          sqlite3_bind_int64(st[1], 5, static_cast<int64_t>((r >> c) % 100000) + 100);
          sqlite3_bind_int64(st[1], 6, 10);
          sqlite3_bind_int64(st[1], 7, probe);
          run(st[1]);
        }
        for (int d = 0; d < 2; ++d) {
          sqlite3_bind_int64(st[2], 1, ts);
          text(st[2], 2, exporter);
          sqlite3_bind_int(st[2], 3, d * 46);
          sqlite3_bind_int64(st[2], 4, static_cast<int64_t>(r % 500000) + d);
          sqlite3_bind_int64(st[2], 5, static_cast<int64_t>(r % 500) + 1);
          sqlite3_bind_int64(st[2], 6, probe);
          run(st[2]);
          sqlite3_bind_int64(st[3], 1, ts);
          text(st[3], 2, exporter);
          sqlite3_bind_int(st[3], 3, d + 1);
          sqlite3_bind_int64(st[3], 4, static_cast<int64_t>(r % 300000));
          sqlite3_bind_int64(st[3], 5, static_cast<int64_t>(r % 200000));
          sqlite3_bind_int64(st[3], 6, probe);
          run(st[3]);
        }
        for (int a = 0; a < 3; ++a) {
          sqlite3_bind_int64(st[4], 1, ts);
          text(st[4], 2, exporter);
          sqlite3_bind_int(st[4], 3, 443 + a);
          text(st[4], 4, a == 0 ? "https" : a == 1 ? "snmp" : "ssh");
          sqlite3_bind_int64(st[4], 5, static_cast<int64_t>(r % 90000) + a);
          sqlite3_bind_int64(st[4], 6, 3);
          sqlite3_bind_int64(st[4], 7, probe);
          run(st[4]);
        }
      }
    }
    if (s.summaries && ts % 300 == 0) {
      // kind 1 talkers (no exporter), kind 3 interfaces, kind 4 DSCP
      for (int t = 0; t < s.talkers; ++t) {
        const uint64_t r = Spread(static_cast<uint64_t>(ts) * 17 + t);
        sqlite3_bind_int64(st[5], 1, ts);
        sqlite3_bind_int(st[5], 2, 1);
        text(st[5], 3, "");
        text(st[5], 4, "172.20.0." + std::to_string(t));
        sqlite3_bind_int(st[5], 5, 0);
        sqlite3_bind_int(st[5], 6, 0);
        sqlite3_bind_int64(st[5], 7, static_cast<int64_t>(r % 800000));
        sqlite3_bind_int64(st[5], 8, static_cast<int64_t>(r % 800));
        sqlite3_bind_int64(st[5], 9, 0);
        run(st[5]);
      }
      for (int i = 1; i <= 2; ++i) {
        sqlite3_bind_int64(st[5], 1, ts);
        sqlite3_bind_int(st[5], 2, 3);
        text(st[5], 3, "10.2.0.1");
        text(st[5], 4, "");
        sqlite3_bind_int(st[5], 5, 0);
        sqlite3_bind_int(st[5], 6, i);
        sqlite3_bind_int64(st[5], 7, 1000 * i);
        sqlite3_bind_int64(st[5], 8, 0);
        sqlite3_bind_int64(st[5], 9, 500 * i);
        run(st[5]);
        sqlite3_bind_int64(st[5], 1, ts);
        sqlite3_bind_int(st[5], 2, 4);
        text(st[5], 3, "");
        text(st[5], 4, "");
        sqlite3_bind_int(st[5], 5, i * 10);
        sqlite3_bind_int(st[5], 6, 0);
        sqlite3_bind_int64(st[5], 7, 700 * i);
        sqlite3_bind_int64(st[5], 8, 7 * i);
        sqlite3_bind_int64(st[5], 9, 0);
        run(st[5]);
      }
    }
    if (m % 60 == 59 || m + 1 == s.minutes) {
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) rc = -1;
    }
  }
  for (auto* p : st) sqlite3_finalize(p);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

}  // namespace flowgen
