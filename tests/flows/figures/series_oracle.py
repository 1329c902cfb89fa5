#!/usr/bin/python3
"""Computes the cells of one flow series from the rows of flows.db by plain
loops, without the store's statements: step starts, sums, minutes of data,
period and origin.

Usage: series_oracle.py FILE QUERY FROM TO STEP EXPORTER PROBE [ADDRESS]
QUERY is one of step_iface, step_exporter, step_dscp, step_app, step_talker,
sum_iface, sum_exporter, sum_dscp, sum_talker, hour_iface, hour_dscp; an
EXPORTER of "-" is every exporter. Prints one line per cell,
"start|keys...|a|b|minutes|period|origin", sorted."""
import sqlite3
import sys
from collections import defaultdict


def cell(t, step):
    return (t // step) * step


def main():
    path, query = sys.argv[1], sys.argv[2]
    frm, to, step = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    exporter = "" if sys.argv[6] == "-" else sys.argv[6]
    probe = int(sys.argv[7])
    address = sys.argv[8] if len(sys.argv) > 8 else ""
    db = sqlite3.connect(path)
    out = []

    def minute_ok(ts, pb, exp):
        return (ts >= frm and (to <= 0 or ts < to) and (probe < 0 or pb == probe)
                and (not exporter or exp == exporter))

    def summary_ok(start, length, pb, exp):
        return (start >= frm and (to <= 0 or start + length <= to) and (probe <= 0 or pb == probe)
                and (not exporter or exp == exporter))

    family, kind = query.split("_")
    if family == "step":
        table, cols = {
            "iface": ("nv_flow_iface", "exporter_ip, if_index, in_bytes, out_bytes"),
            "exporter": ("nv_flow_dscp", "exporter_ip, bytes, packets"),
            "dscp": ("nv_flow_dscp", "dscp, bytes, packets, exporter_ip"),
            "app": ("nv_flow_app", "app, proto, port, cls, bytes, packets, exporter_ip"),
            "talker": ("nv_flow_talker", "exporter_ip, bytes, packets, addr"),
        }[kind]
        groups = defaultdict(lambda: [0, 0, set(), 0])
        for row in db.execute(f"SELECT bucket_ts, pbid, {cols} FROM {table}"):
            ts, pb = row[0], row[1]
            rest = row[2:]
            if kind == "iface":
                key, a, b, exp = rest[0:2], rest[2], rest[3], rest[0]
            elif kind == "exporter":
                key, a, b, exp = rest[0:1], rest[1], rest[2], rest[0]
            elif kind == "dscp":
                key, a, b, exp = rest[0:1], rest[1], rest[2], rest[3]
            elif kind == "app":
                key, a, b, exp = rest[0:4], rest[4], rest[5], rest[6]
            else:
                if rest[3] != address:
                    continue
                key, a, b, exp = rest[0:1], rest[1], rest[2], rest[0]
            if not minute_ok(ts, pb, exp):
                continue
            g = groups[(cell(ts, step),) + tuple(key)]
            g[0] += a
            g[1] += b
            g[2].add(ts)
            g[3] = max(g[3], 1 if pb > 0 else 0)
        for key, (a, b, ms, o) in groups.items():
            out.append(key + (a, b, len(ms), 60, o))
    elif family == "sum":
        want_kind = {"iface": 3, "exporter": 3, "dscp": 4, "talker": 1}[kind]
        groups = defaultdict(lambda: [0, 0, set(), 0])
        for start, length, pb, k, exp, a_text, idx, dscp, byts, pkts, out_b in db.execute(
                "SELECT period_start, period_s, pbid, kind, exporter_ip, a, if_index, dscp, bytes, packets, "
                "out_bytes FROM nv_flow_summary"):
            if k != want_kind or not summary_ok(start, length, pb, exp):
                continue
            if kind == "talker" and a_text != address:
                continue
            key = {"iface": (exp, idx), "exporter": (exp,), "dscp": (dscp,), "talker": (exp,)}[kind]
            a, b = {"iface": (byts, out_b), "exporter": (byts, 0)}.get(kind, (byts, pkts))
            g = groups[(cell(start, step),) + key]
            g[0] += a
            g[1] += b
            g[2].add(start)
            g[3] = max(g[3], length)
        for key, (a, b, starts, period) in groups.items():
            out.append(key + (a, b, len(starts) * period // 60, period, 2))
    else:
        table, cols, nkeys = {
            "iface": ("nv_flow_hour_iface", "exporter_ip, if_index, in_bytes, out_bytes", 2),
            "dscp": ("nv_flow_hour_dscp", "dscp, bytes, packets", 1),
        }[kind]
        hours = defaultdict(lambda: [0, 0, 0, 0])
        for row in db.execute(f"SELECT bucket_ts, pbid, src, exporter_ip, minutes, {cols} FROM {table}"):
            h, pb, src, exp, minutes = row[0:5]
            rest = row[5:]
            if not minute_ok(h, pb, exp):
                continue
            g = hours[(h,) + tuple(rest[0:nkeys])]
            g[0] += rest[nkeys]
            g[1] += rest[nkeys + 1]
            g[2] += minutes
            g[3] = max(g[3], 2 if src == 1 else 1 if pb > 0 else 0)
        cells = defaultdict(lambda: [0, 0, 0, 0])
        for key, (a, b, m, o) in hours.items():
            c = cells[(cell(key[0], step),) + key[1:]]
            c[0] += a
            c[1] += b
            c[2] += min(60, m)
            c[3] = max(c[3], o)
        for key, (a, b, m, o) in cells.items():
            out.append(key + (a, b, m, 3600, o))
    for line in sorted("|".join(str(v) for v in row) for row in out):
        print(line)


if __name__ == "__main__":
    main()
