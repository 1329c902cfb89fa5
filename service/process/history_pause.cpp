// The history-write pause as one atomic word.
#include "service/process/history_pause.h"

#include <atomic>

namespace {
std::atomic<bool> g_paused{false};
}

bool HistoryWritesPaused() { return g_paused.load(); }
bool SetHistoryWritesPaused(bool paused) { return g_paused.exchange(paused); }
