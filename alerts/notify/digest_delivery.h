// The delivery of one digest on the sender thread: the dispatch, the window's
// rows turned "failed" when it fails, and the one fallback attempt. Not the
// digest pass that builds and queues the digest. The log writes and the
// fallback read hold the database's connection lock, never a delivery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/notify/channel_send.h"

class CDBU;

// The dispatcher's answer (below 0 failed); -1 without database.
int DeliverDigest(CDBU* db, const std::string& ntype, int64_t aid, int64_t ncid, int64_t queuedAt,
                  const std::string& nconfig, const std::string& subject, const std::string& body,
                  const std::vector<int64_t>& nlids, int64_t fallbackNcid, ChannelSendFn send);
