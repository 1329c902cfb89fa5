// The listener registry: one process-wide table in memory of every listening
// endpoint's current state (bound or not, port, time, failure text), written
// by the listeners and the receiver set, read by the pages and the bind
// history beat. Not the bind history itself (listener_history_beat.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListenerEntry {
  // "syslog:udp", "snmptrap", "winevent:<channel>", or a listener's Name.
  std::string key;
  std::string kind;
  int32_t port = 0;
  // 1 bound, 0 not bound, -1 not reported.
  int32_t state = -1;
  int64_t time = 0;
  std::string detail;
};

// Adds or replaces the entry of the key (an empty key does nothing); a key
// with ":" replaces the placeholder entry of the text before it. An empty
// kind is the key up to its first ":".
void ListenerRegistryUpdate(const std::string& key, const std::string& kind, int32_t port, int32_t state,
                            int64_t time, const std::string& detail);
// The receiver set's notes: a started listener that reported nothing itself
// gets a placeholder of state -1; a failed one "failed to start".
void ListenerNoteStarted(const std::string& name, int64_t time);
void ListenerNoteFailed(const std::string& name, int64_t time);
// Copies of every entry, sorted by key; their number.
int ListRunningListeners(std::vector<ListenerEntry>* out);
// The bind-history name of a key: the key itself up to 64 bytes, else its
// first 55 bytes (no character cut) and "~" with its FNV-1a hash in hex.
std::string ListenerNameKey(const std::string& key);
// Empties the registry (for tests of a fresh process).
void ClearListenerRegistry();
