#!/usr/bin/python3
"""Computes the hour rows one hour of flows.db should roll into, from its
minute and summary rows, without the store's statements: sums, distinct
minutes and each probe's top talkers in plain Python.

Usage: hour_oracle.py FILE HOUR_START SUMMARY_LIMIT TOP_N
Prints one line per expected hour row, "table|column|column...", sorted."""
import sqlite3
import sys
from collections import defaultdict


def main():
    path, h, limit, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), max(1, int(sys.argv[4]))
    db = sqlite3.connect(path)
    out = []

    def minute_rows(table, cols):
        return db.execute(f"SELECT bucket_ts, pbid, {cols} FROM {table}").fetchall()

    def in_hour(ts):
        return h <= ts < h + 3600

    # src 0: the minute tables
    groups = defaultdict(lambda: [0, 0, set()])
    for ts, pb, exp, idx, i, o in minute_rows("nv_flow_iface", "exporter_ip, if_index, in_bytes, out_bytes"):
        if in_hour(ts):
            g = groups[(pb, exp, idx)]
            g[0] += i
            g[1] += o
            g[2].add(ts)
    for (pb, exp, idx), (i, o, ms) in groups.items():
        out.append(("iface", h, pb, 0, exp, idx, i, o, len(ms), 60))

    dscp_rows = [r for r in minute_rows("nv_flow_dscp", "exporter_ip, dscp, bytes, packets") if in_hour(r[0])]
    exp_groups = defaultdict(lambda: [0, 0, set()])
    dscp_groups = defaultdict(lambda: [0, 0, set()])
    for ts, pb, exp, d, b, p in dscp_rows:
        for g in (exp_groups[(pb, exp)], dscp_groups[(pb, exp, d)]):
            g[0] += b
            g[1] += p
            g[2].add(ts)
    for (pb, exp), (b, p, ms) in exp_groups.items():
        out.append(("exporter", h, pb, 0, exp, b, p, len(ms), 60))
    for (pb, exp, d), (b, p, ms) in dscp_groups.items():
        out.append(("dscp", h, pb, 0, exp, d, b, p, len(ms), 60))

    talkers = defaultdict(lambda: [0, 0, set()])
    for ts, pb, exp, a, b, p in minute_rows("nv_flow_talker", "exporter_ip, addr, bytes, packets"):
        if in_hour(ts):
            g = talkers[(pb, exp, a)]
            g[0] += b
            g[1] += p
            g[2].add(ts)
    by_probe = defaultdict(list)
    for (pb, exp, a), (b, p, ms) in talkers.items():
        by_probe[pb].append((b, exp, a, p, len(ms)))
    for pb, rows in by_probe.items():
        rows.sort(key=lambda r: (-r[0], r[1], r[2]))
        for b, exp, a, p, m in rows[:n]:
            out.append(("talker", h, pb, 0, exp, a, b, p, m, 60))

    apps = defaultdict(lambda: [0, 0, set()])
    for ts, pb, exp, pr, po, app, cls, b, p in minute_rows(
            "nv_flow_app", "exporter_ip, proto, port, app, cls, bytes, packets"):
        if in_hour(ts):
            g = apps[(pb, exp, pr, po, app, cls)]
            g[0] += b
            g[1] += p
            g[2].add(ts)
    for (pb, exp, pr, po, app, cls), (b, p, ms) in apps.items():
        out.append(("app", h, pb, 0, exp, pr, po, app, cls, b, p, len(ms), 60))

    # src 1: the summaries whose period starts in the hour and has ended by the limit
    summaries = [r for r in db.execute(
        "SELECT pbid, period_start, period_s, kind, exporter_ip, a, dscp, if_index, bytes, packets, out_bytes "
        "FROM nv_flow_summary") if in_hour(r[1]) and r[1] + r[2] <= limit]

    def fold(kind, key):
        g = defaultdict(lambda: {"b": 0, "p": 0, "o": 0, "starts": set(), "ps": 0})
        for pb, st, ps, k, exp, a, d, idx, b, p, o in summaries:
            if k != kind:
                continue
            e = g[key(pb, exp, a, d, idx)]
            e["b"] += b
            e["p"] += p
            e["o"] += o
            e["starts"].add(st)
            e["ps"] = max(e["ps"], ps)
        return g

    def minutes(e):
        return min(60, len(e["starts"]) * e["ps"] // 60)

    for (pb, exp, idx), e in fold(3, lambda pb, exp, a, d, idx: (pb, exp, idx)).items():
        out.append(("iface", h, pb, 1, exp, idx, e["b"], e["o"], minutes(e), e["ps"]))
    for (pb, exp), e in fold(3, lambda pb, exp, a, d, idx: (pb, exp)).items():
        out.append(("exporter", h, pb, 1, exp, e["b"], 0, minutes(e), e["ps"]))
    for (pb, exp, d), e in fold(4, lambda pb, exp, a, d, idx: (pb, exp, d)).items():
        out.append(("dscp", h, pb, 1, exp, d, e["b"], e["p"], minutes(e), e["ps"]))
    by_probe = defaultdict(list)
    for (pb, exp, a), e in fold(1, lambda pb, exp, a, d, idx: (pb, exp, a)).items():
        by_probe[pb].append((e["b"], exp, a, e))
    for pb, rows in by_probe.items():
        rows.sort(key=lambda r: (-r[0], r[1], r[2]))
        for b, exp, a, e in rows[:n]:
            out.append(("talker", h, pb, 1, exp, a, b, e["p"], minutes(e), e["ps"]))

    for line in sorted("|".join(str(v) for v in row) for row in out):
        print(line)


if __name__ == "__main__":
    main()
