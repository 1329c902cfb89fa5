// The rows the flow store's queries answer: talkers, conversations, QoS
// classes and applications. Plain records; the queries are FlowStore's.
#pragma once

#include <cstdint>
#include <string>

struct FlowFigureRow {
  std::string addr;
  int64_t bytes = 0;
  int64_t packets = 0;
};

struct FlowConversationRow {
  std::string src;
  std::string dst;
  int32_t proto = 0;
  int32_t dst_port = 0;
  int32_t dscp = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
};

struct FlowDscpRow {
  int32_t dscp = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
};

// cls: the application class 0 to 4; minutes counted for class 4 rows.
struct FlowAppRow {
  std::string app;
  int32_t proto = 0;
  int32_t port = 0;
  int32_t cls = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
  int64_t minutes = 0;
};
