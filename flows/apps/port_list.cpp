// The port lists of application rules: the quoting of what the operator
// wrote, bounded decimals, and the parse into ranges and a written-out form.
#include <algorithm>

#include "flows/apps/flow_apps.h"

namespace {

constexpr size_t kRawLimit = 1024;
constexpr size_t kWrittenLimit = 256;
constexpr size_t kItemLimit = 32;
constexpr size_t kQuoteLimit = 40;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The protocol number of a transport word, 0 for any other word.
uint8_t TransportNumber(const std::string& word) {
  if (word == "tcp") return 6;
  if (word == "udp") return 17;
  if (word == "sctp") return 132;
  if (word == "dccp") return 33;
  return 0;
}

}  // namespace

uint8_t FlowAppPortProtoBit(uint8_t proto) {
  switch (proto) {
    case 6: return kFlowAppTcp;
    case 17: return kFlowAppUdp;
    case 132: return kFlowAppSctp;
    case 33: return kFlowAppDccp;
    default: return 0;
  }
}

std::string FlowAppQuote(const std::string& item) {
  std::string out = "\"";
  for (size_t i = 0; i < item.size() && i < kQuoteLimit; ++i) {
    const unsigned char c = static_cast<unsigned char>(item[i]);
    out += c >= 32 && c <= 126 ? static_cast<char>(c) : '?';
  }
  out += item.size() <= kQuoteLimit ? "\"" : "...\"";
  return out;
}

bool ParseBoundedDecimal(const std::string& text, int maxDigits, int min, int max, int* out) {
  if (text.empty() || text.size() > static_cast<size_t>(maxDigits) || maxDigits > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return false;
  if (out) *out = value;
  return true;
}

bool FlowAppParsePortList(const std::string& text, std::string* written, std::vector<FlowAppRange>* ranges,
                          std::string* error) {
  if (written) written->clear();
  if (ranges) ranges->clear();
  if (error) error->clear();
  if (text.size() > kRawLimit) {
    return Fail(error, "The port list is too long: at most " + std::to_string(kWrittenLimit) + " characters.");
  }
  std::vector<std::string> items(1);
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      items.emplace_back();
      continue;
    }
    items.back() += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (items.size() == 1 && items[0].empty()) return Fail(error, "Give at least one port, for example tcp/8443.");
  std::vector<std::string> kept;
  std::vector<FlowAppRange> parsed;
  for (const std::string& item : items) {
    if (item.empty()) {
      return Fail(error, "An item of the port list is empty (two commas in a row, or a comma at an end).");
    }
    const size_t slash = item.find('/');
    if (slash == std::string::npos) {
      return Fail(error, FlowAppQuote(item) +
                             " is not a port list item: write tcp/443, udp/5000-5010, sctp/2905, dccp/5004 or ip/50.");
    }
    const std::string word = item.substr(0, slash);
    const std::string part = item.substr(slash + 1);
    FlowAppRange range;
    std::string out;
    if (word == "ip") {
      int number = 0;
      if (!ParseBoundedDecimal(part, 3, 0, 255, &number)) {
        return Fail(error,
                    FlowAppQuote(item) + ": ip/ takes a protocol number from 0 to 255, for example ip/50 for ESP.");
      }
      const uint8_t proto = static_cast<uint8_t>(number);
      if (FlowAppPortProtoBit(proto) != 0) {
        return Fail(error, FlowAppQuote(item) + " is a protocol with ports: give its ports instead, for example " +
                               IpProtocolName(proto) + "/1-65535 for every port.");
      }
      range.proto = proto;
      out = "ip/" + std::to_string(number);
    } else {
      const uint8_t proto = TransportNumber(word);
      if (proto == 0) {
        return Fail(error, FlowAppQuote(word) +
                               " is not a transport: write tcp, udp, sctp, dccp, or ip/ with a protocol number.");
      }
      int low = 0;
      int high = 0;
      const size_t dash = part.find('-');
      const bool ok = dash == std::string::npos
                          ? ParseBoundedDecimal(part, 5, 1, 65535, &low)
                          : ParseBoundedDecimal(part.substr(0, dash), 5, 1, 65535, &low) &&
                                ParseBoundedDecimal(part.substr(dash + 1), 5, 1, 65535, &high);
      if (!ok) {
        return Fail(error, FlowAppQuote(item) +
                               ": a port is a number from 1 to 65535, a range two of them joined by a hyphen "
                               "(udp/5000-5010).");
      }
      if (dash == std::string::npos) high = low;
      if (high < low) return Fail(error, FlowAppQuote(item) + ": a range starts with its lower port (udp/5000-5010).");
      range = {proto, static_cast<uint16_t>(low), static_cast<uint16_t>(high), -1};
      out = word + "/" + std::to_string(low) + (high != low ? "-" + std::to_string(high) : std::string());
    }
    if (std::find(kept.begin(), kept.end(), out) != kept.end()) continue;
    kept.push_back(out);
    parsed.push_back(range);
    if (kept.size() > kItemLimit) {
      return Fail(error, "A rule holds at most " + std::to_string(kItemLimit) + " items; split it into two rules.");
    }
  }
  std::string joined;
  for (const std::string& k : kept) joined += (joined.empty() ? "" : ",") + k;
  if (joined.size() > kWrittenLimit) {
    return Fail(error, "The port list is longer than " + std::to_string(kWrittenLimit) +
                           " characters once written out; split it into two rules.");
  }
  if (written) *written = joined;
  if (ranges) ranges->swap(parsed);
  return true;
}
