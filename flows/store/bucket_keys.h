// The keys of the minute buckets: packed into one byte text for the hashed
// maps of the write path (each text length-prefixed, so no text can be
// taken for another), unpacked again for writing, and the orders in which
// the writer walks them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FlowConversationKey {
  std::string exporter;
  std::string src;
  std::string dst;
  uint8_t proto = 0;
  uint16_t dst_port = 0;
  uint8_t dscp = 0;
};

struct FlowApplicationKey {
  std::string exporter;
  std::string name;
  uint8_t proto = 0;
  uint8_t cls = 0;
  uint16_t port = 0;
};

// Field by field; texts byte-wise, numbers unsigned.
bool operator<(const FlowConversationKey& a, const FlowConversationKey& b);
// By exporter, name, proto, port, class.
bool operator<(const FlowApplicationKey& a, const FlowApplicationKey& b);

// Each Pack replaces out with the key's packed text.
void PackTalkerKey(std::string* out, std::string_view exporter, std::string_view src);
void PackConversationKey(std::string* out, std::string_view exporter, std::string_view src, std::string_view dst,
                         uint8_t proto, uint16_t dstPort, uint8_t dscp);
void PackInterfaceKey(std::string* out, std::string_view exporter, uint32_t ifIndex);
void PackDscpKey(std::string* out, std::string_view exporter, uint8_t dscp);
void PackApplicationKey(std::string* out, std::string_view exporter, std::string_view name, uint8_t proto,
                        uint16_t port, uint8_t cls);

// Views into a packed key, for ordering without copies.
struct FlowTalkerKeyView {
  std::string_view exporter;
  std::string_view src;
};
struct FlowConversationKeyView {
  std::string_view exporter;
  std::string_view src;
  std::string_view dst;
  uint8_t proto = 0;
  uint16_t dst_port = 0;
  uint8_t dscp = 0;
};
FlowTalkerKeyView ViewTalkerKey(std::string_view key);
FlowConversationKeyView ViewConversationKey(std::string_view key);
// Field by field, as the key structs.
bool operator<(const FlowTalkerKeyView& a, const FlowTalkerKeyView& b);
bool operator<(const FlowConversationKeyView& a, const FlowConversationKeyView& b);

void UnpackTalkerKey(std::string_view key, std::string* exporter, std::string* src);
void UnpackConversationKey(std::string_view key, FlowConversationKey* out);
void UnpackInterfaceKey(std::string_view key, std::string* exporter, uint32_t* ifIndex);
void UnpackDscpKey(std::string_view key, std::string* exporter, uint8_t* dscp);
void UnpackApplicationKey(std::string_view key, FlowApplicationKey* out);
