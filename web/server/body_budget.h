// The bytes of request bodies the console holds in memory across all
// connections at once, with a cap, so that many large or stalled bodies
// cannot exhaust memory. Each request reserves what it buffers and gives it
// back when it ends. Not here: per-route body limits (route_access.h).
#pragma once

constexpr long long kWebBodyBudgetDefault = 134217728;  // 128 MiB

// true: reserved; false: the cap would be passed, nothing reserved.
bool WebBodyReserve(long long bytes);
void WebBodyRelease(long long bytes);
long long WebBodyBuffered();
// The cap; returns the previous one.
long long SetWebBodyBudget(long long bytes);
