// The TCP connection a data-store check talks over: the port setting
// checked, the name resolved within the collection's deadline, connected and
// the send time-out set. Also the short printable form of a text a note may
// show (a setting or the server's own error line).
#pragma once

#include <string>

#include "collect/collect_job.h"

// Connects to the job's address at its "port" setting (default_port when
// unset). Returns the socket with *wait_ms set to the time-out to use for
// each reply, or kNoSocket with a note saying why; `server` names the peer in
// that note ("Redis", "MongoDB"). *where is the "address:port" notes show.
int StoreConnect(void* context, const CollectJob& job, int default_port, const char* server, std::string* where,
                 int* wait_ms);

// At most 120 bytes of text, each byte outside printable ASCII shown as '?'.
std::string StoreShownText(const std::string& text);
