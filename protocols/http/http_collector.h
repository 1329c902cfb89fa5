// The collector of the method "http": one HTTP(S) request to the device (or
// TLS handshakes for the two TLS metrics) turned into the readings the
// sensor's metric setting asks for. Keeps no state; tokens are cached by the
// authentication flows. Publishes no note.
#pragma once

#include <string>
#include <vector>

struct CollectJob;
struct nv_reading_t;

// context: an int, the time-out in ms (5000 when null). 0 with readings, -1.
int CollectHttp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);

// The sensor's extra header line: CR and LF removed, blanks and tabs
// trimmed; empty unless a ':' follows its first byte.
std::string HttpHeaderOption(const std::string& settings);
