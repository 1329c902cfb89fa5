#!/usr/bin/env bash
# Builds the fuzz target of the control panel's nftables ruleset reader with
# clang in a build folder of its own and runs it for a bounded time over a
# corpus seeded with small rulesets in nft's JSON (chains with policies,
# jumps that loop, ranges, anonymous and named sets, a verdict map); a
# crash, a sanitizer report or a broken property fails.
source "$(dirname "$0")/../lib/fuzz.sh"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
(
  cd "$seeds"
  cat >policy.json <<'JSON'
{"nftables":[{"table":{"family":"inet","name":"t","handle":1}},{"chain":{"family":"inet","table":"t","name":"input","handle":1,"type":"filter","hook":"input","prio":0,"policy":"drop"}},{"rule":{"family":"inet","table":"t","chain":"input","handle":2,"expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}]}},{"rule":{"family":"inet","table":"t","chain":"input","handle":3,"comment":"web","expr":[{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":{"range":[8000,9000]}}},{"accept":null}]}}]}
JSON
  cat >loop.json <<'JSON'
{"nftables":[{"set":{"family":"ip","table":"f","name":"ports","type":"inet_service","elem":[514,{"range":[160,170]}]}},{"chain":{"family":"ip","table":"f","name":"a"}},{"chain":{"family":"ip","table":"f","name":"b"}},{"chain":{"family":"ip","table":"f","name":"input","type":"filter","hook":"input","policy":"accept"}},{"rule":{"family":"ip","table":"f","chain":"a","handle":5,"expr":[{"jump":{"target":"b"}}]}},{"rule":{"family":"ip","table":"f","chain":"b","handle":6,"expr":[{"goto":{"target":"a"}}]}},{"rule":{"family":"ip","table":"f","chain":"input","handle":7,"expr":[{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":"@ports"}},{"jump":{"target":"a"}}]}},{"rule":{"family":"ip","table":"f","chain":"input","handle":8,"expr":[{"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":{"set":["tcp","udp"]}}},{"vmap":{"key":{"payload":{"protocol":"th","field":"dport"}},"data":{"set":[[22,{"accept":null}]]}}}]}},{"rule":{"family":"ip","table":"f","chain":"input","handle":9,"expr":[{"counter":{"packets":0,"bytes":0}},{"drop":null}]}}]}
JSON
)
nv_fuzz_check --max-len 8192 --seeds "$seeds" fuzz_firewall_ruleset
