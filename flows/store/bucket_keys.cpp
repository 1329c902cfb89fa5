// Packing and unpacking of the bucket keys, and their orders.
#include "flows/store/bucket_keys.h"

#include <cstring>
#include <tuple>

#include "flows/flow_store.h"

namespace {

void PutText(std::string* out, std::string_view text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
  out->append(text.data(), text.size());
}

template <typename T>
void PutNumber(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads in the order written; a short key reads as empty fields.
class KeyReader {
 public:
  explicit KeyReader(std::string_view key) : key_(key) {}
  std::string Text() { return std::string(View()); }
  std::string_view View() {
    uint32_t n = 0;
    if (!Take(&n, sizeof n) || n > key_.size() - at_) return std::string_view();
    const std::string_view text = key_.substr(at_, n);
    at_ += n;
    return text;
  }
  template <typename T>
  T Number() {
    T value{};
    Take(&value, sizeof value);
    return value;
  }

 private:
  bool Take(void* to, size_t n) {
    if (key_.size() - at_ < n) return false;
    memcpy(to, key_.data() + at_, n);
    at_ += n;
    return true;
  }
  std::string_view key_;
  size_t at_ = 0;
};

}  // namespace

size_t FlowKeyHash::operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }

bool operator<(const FlowConversationKey& a, const FlowConversationKey& b) {
  return std::tie(a.exporter, a.src, a.dst, a.proto, a.dst_port, a.dscp) <
         std::tie(b.exporter, b.src, b.dst, b.proto, b.dst_port, b.dscp);
}

bool operator<(const FlowApplicationKey& a, const FlowApplicationKey& b) {
  return std::tie(a.exporter, a.name, a.proto, a.port, a.cls) < std::tie(b.exporter, b.name, b.proto, b.port, b.cls);
}

void PackTalkerKey(std::string* out, std::string_view exporter, std::string_view src) {
  out->clear();
  PutText(out, exporter);
  PutText(out, src);
}

void PackConversationKey(std::string* out, std::string_view exporter, std::string_view src, std::string_view dst,
                         uint8_t proto, uint16_t dstPort, uint8_t dscp) {
  out->clear();
  PutText(out, exporter);
  PutText(out, src);
  PutText(out, dst);
  PutNumber(out, proto);
  PutNumber(out, dstPort);
  PutNumber(out, dscp);
}

void PackInterfaceKey(std::string* out, std::string_view exporter, uint32_t ifIndex) {
  out->clear();
  PutText(out, exporter);
  PutNumber(out, ifIndex);
}

void PackDscpKey(std::string* out, std::string_view exporter, uint8_t dscp) {
  out->clear();
  PutText(out, exporter);
  PutNumber(out, dscp);
}

void PackApplicationKey(std::string* out, std::string_view exporter, std::string_view name, uint8_t proto,
                        uint16_t port, uint8_t cls) {
  out->clear();
  PutText(out, exporter);
  PutText(out, name);
  PutNumber(out, proto);
  PutNumber(out, port);
  PutNumber(out, cls);
}

FlowTalkerKeyView ViewTalkerKey(std::string_view key) {
  KeyReader r(key);
  FlowTalkerKeyView v;
  v.exporter = r.View();
  v.src = r.View();
  return v;
}

FlowConversationKeyView ViewConversationKey(std::string_view key) {
  KeyReader r(key);
  FlowConversationKeyView v;
  v.exporter = r.View();
  v.src = r.View();
  v.dst = r.View();
  v.proto = r.Number<uint8_t>();
  v.dst_port = r.Number<uint16_t>();
  v.dscp = r.Number<uint8_t>();
  return v;
}

bool operator<(const FlowTalkerKeyView& a, const FlowTalkerKeyView& b) {
  return std::tie(a.exporter, a.src) < std::tie(b.exporter, b.src);
}

bool operator<(const FlowConversationKeyView& a, const FlowConversationKeyView& b) {
  return std::tie(a.exporter, a.src, a.dst, a.proto, a.dst_port, a.dscp) <
         std::tie(b.exporter, b.src, b.dst, b.proto, b.dst_port, b.dscp);
}

void UnpackTalkerKey(std::string_view key, std::string* exporter, std::string* src) {
  KeyReader r(key);
  *exporter = r.Text();
  *src = r.Text();
}

void UnpackConversationKey(std::string_view key, FlowConversationKey* out) {
  KeyReader r(key);
  out->exporter = r.Text();
  out->src = r.Text();
  out->dst = r.Text();
  out->proto = r.Number<uint8_t>();
  out->dst_port = r.Number<uint16_t>();
  out->dscp = r.Number<uint8_t>();
}

void UnpackInterfaceKey(std::string_view key, std::string* exporter, uint32_t* ifIndex) {
  KeyReader r(key);
  *exporter = r.Text();
  *ifIndex = r.Number<uint32_t>();
}

void UnpackDscpKey(std::string_view key, std::string* exporter, uint8_t* dscp) {
  KeyReader r(key);
  *exporter = r.Text();
  *dscp = r.Number<uint8_t>();
}

void UnpackApplicationKey(std::string_view key, FlowApplicationKey* out) {
  KeyReader r(key);
  out->exporter = r.Text();
  out->name = r.Text();
  out->proto = r.Number<uint8_t>();
  out->port = r.Number<uint16_t>();
  out->cls = r.Number<uint8_t>();
}
