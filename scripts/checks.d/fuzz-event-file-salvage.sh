#!/usr/bin/env bash
# Runs the fuzz target of a damaged events file read back into a new file of
# the event store for a bounded time, from small whole files (512-byte
# pages, 40 events: the table by event id with two indexes, as older
# versions made it, and the table by time with its device index, as this one
# does) and their first 60 %, as a truncation leaves them; a crash, a hang, a
# count other than the rows copied, a write to the damaged file or a
# sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
python3 - "$seeds" <<'PY'
import os, sqlite3, sys
path = os.path.join(sys.argv[1], "whole")
db = sqlite3.connect(path)
db.executescript("""
PRAGMA page_size=512;
CREATE TABLE nv_event (eid INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, ts_unix INTEGER NOT NULL,
  source_ip TEXT, did INTEGER, severity INTEGER, facility INTEGER, host TEXT, app TEXT, msgid TEXT, message TEXT,
  structured TEXT);
CREATE INDEX idx_nv_event_ts ON nv_event(ts_unix);
CREATE INDEX idx_nv_event_did_ts ON nv_event(did, ts_unix);
""")
db.executemany("INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, message) "
               "VALUES (?, 1, ?, '10.0.0.1', ?, 5, 1, ?)",
               [(3 + 4 * i, 1700000000 + i, i % 5, "line %d" % i) for i in range(40)])
db.commit()
db.close()
path = os.path.join(sys.argv[1], "whole-by-time")
db = sqlite3.connect(path)
db.executescript("""
PRAGMA page_size=512;
CREATE TABLE nv_event (eid INTEGER NOT NULL, kind INTEGER NOT NULL, ts_unix INTEGER NOT NULL, source_ip TEXT,
  did INTEGER, severity INTEGER, facility INTEGER, host TEXT, app TEXT, msgid TEXT, message TEXT, structured TEXT,
  PRIMARY KEY (ts_unix, eid)) WITHOUT ROWID;
CREATE INDEX idx_nv_event_device_ts ON nv_event(did, ts_unix) WHERE did > 0;
""")
db.executemany("INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, message) "
               "VALUES (?, 1, ?, '10.0.0.1', ?, 5, 1, ?)",
               [(3 + 4 * i, 1700000000 + i // 2, i % 5, "line %d" % i) for i in range(40)])
db.commit()
db.close()
for name in ("whole", "whole-by-time"):
    data = open(os.path.join(sys.argv[1], name), "rb").read()
    open(os.path.join(sys.argv[1], name + "-truncated"), "wb").write(data[: len(data) * 6 // 10])
PY
nv_fuzz_check --max-len 16384 --seeds "$seeds" fuzz_event_file_salvage
