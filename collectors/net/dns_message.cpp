// DNS query building and reply parsing.
#include "collectors/net/dns_message.h"

#include <cctype>
#include <cstdio>

#include "platform/host/random_bytes.h"

namespace {

bool HeaderAccepted(const uint8_t* msg, int length, uint16_t id) {
  return msg && length >= 12 && (msg[0] << 8 | msg[1]) == id && (msg[2] & 0x80) != 0;
}

bool LabelChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

using SkipFn = bool (*)(const uint8_t*, int, int*);

// Walks the questions; *pos then points at the answers.
bool SkipQuestions(const uint8_t* msg, int length, int* pos, SkipFn skip) {
  const int qd = msg[4] << 8 | msg[5];
  for (int i = 0; i < qd; ++i) {
    if (!skip(msg, length, pos) || *pos + 4 > length) return false;
    *pos += 4;
  }
  return true;
}

struct rr_t {
  uint16_t type;
  int data;    // offset of RDATA
  int rdlength;
};

// One answer record at *pos; false when it does not fit.
bool NextRecord(const uint8_t* msg, int length, int* pos, SkipFn skip, rr_t* rr) {
  if (!skip(msg, length, pos) || *pos + 10 > length) return false;
  rr->type = static_cast<uint16_t>(msg[*pos] << 8 | msg[*pos + 1]);
  rr->rdlength = msg[*pos + 8] << 8 | msg[*pos + 9];
  rr->data = *pos + 10;
  if (rr->data + rr->rdlength > length) return false;
  *pos = rr->data + rr->rdlength;
  return true;
}

}  // namespace

uint16_t DnsRandomQueryId() {
  uint16_t id = 0;
  RandomBytes(&id, sizeof id);
  return id;
}

bool DnsBuildQuery(const std::string& name, uint16_t qtype, uint16_t id, std::vector<uint8_t>* out) {
  if (!out || name.empty() || name.size() > 253) return false;
  std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t len = dot - start;
    if (len < 1 || len > 63) return false;
    q.push_back(static_cast<uint8_t>(len));
    for (size_t i = start; i < dot; ++i) {
      if (!LabelChar(static_cast<unsigned char>(name[i]))) return false;
      q.push_back(static_cast<uint8_t>(name[i]));
    }
    if (dot == name.size()) break;
    start = dot + 1;
  }
  q.push_back(0);
  q.push_back(static_cast<uint8_t>(qtype >> 8));
  q.push_back(static_cast<uint8_t>(qtype));
  q.push_back(0);
  q.push_back(1);
  *out = std::move(q);
  return true;
}

bool DnsReplyMatches(const uint8_t* msg, int length, const std::vector<uint8_t>& query) {
  if (query.size() < 12 || !HeaderAccepted(msg, length, static_cast<uint16_t>(query[0] << 8 | query[1]))) return false;
  if ((msg[4] << 8 | msg[5]) != 1) return false;
  const size_t qlen = query.size() - 12;
  if (static_cast<size_t>(length) < 12 + qlen) return false;
  for (size_t i = 12; i < 12 + qlen; ++i)
    if (std::tolower(msg[i]) != std::tolower(query[i])) return false;
  return true;
}

bool DnsSkipName(const uint8_t* msg, int length, int* pos) {
  int p = *pos;
  for (int labels = 0; labels <= 64; ++labels) {
    if (p >= length) return false;
    const uint8_t b = msg[p];
    if (b == 0) {
      *pos = p + 1;
      return true;
    }
    if (b >= 0xC0) {
      if (p + 1 >= length) return false;
      *pos = p + 2;
      return true;
    }
    if (b >= 0x40) return false;
    p += 1 + b;
  }
  return false;
}

bool DnsSkipNameLoose(const uint8_t* msg, int length, int* pos) {
  int p = *pos;
  for (int labels = 0; labels <= 128; ++labels) {
    if (p >= length) return false;
    const uint8_t b = msg[p];
    if (b == 0) {
      *pos = p + 1;
      return true;
    }
    if (b >= 0xC0) {
      *pos = p + 2;
      return true;
    }
    p += 1 + b;
  }
  return false;
}

void DnsParseAddressAnswers(const uint8_t* msg, int length, uint16_t id, std::vector<std::string>* out) {
  if (!out || !HeaderAccepted(msg, length, id)) return;
  int pos = 12;
  if (!SkipQuestions(msg, length, &pos, DnsSkipName)) return;
  const int an = DnsAnswerCount(msg);
  for (int i = 0; i < an; ++i) {
    rr_t rr{};
    if (!NextRecord(msg, length, &pos, DnsSkipName, &rr)) return;
    const uint8_t* d = msg + rr.data;
    char text[48];
    if (rr.type == kDnsTypeA && rr.rdlength == 4) {
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
      out->push_back(text);
    } else if (rr.type == kDnsTypeAaaa && rr.rdlength == 16) {
      std::string s;
      for (int g = 0; g < 8; ++g) {
        std::snprintf(text, sizeof text, g ? ":%x" : "%x", d[2 * g] << 8 | d[2 * g + 1]);
        s += text;
      }
      out->push_back(s);
    }
  }
}

bool DnsParseTxtAnswers(const uint8_t* msg, int length, uint16_t id, std::vector<std::string>* out) {
  if (!out || !HeaderAccepted(msg, length, id)) return false;
  int pos = 12;
  if (!SkipQuestions(msg, length, &pos, DnsSkipNameLoose)) return false;
  const int an = DnsAnswerCount(msg);
  for (int i = 0; i < an; ++i) {
    rr_t rr{};
    if (!NextRecord(msg, length, &pos, DnsSkipNameLoose, &rr)) return false;
    if (rr.type != kDnsTypeTxt) continue;
    std::string text;
    int p = rr.data;
    const int end = rr.data + rr.rdlength;
    while (p < end) {
      const int n = msg[p];
      if (p + 1 + n > end) break;
      text.append(reinterpret_cast<const char*>(msg + p + 1), static_cast<size_t>(n));
      p += 1 + n;
    }
    out->push_back(text);
  }
  return true;
}

bool DnsSecAnswersPresent(const uint8_t* msg, int length, uint16_t id) {
  if (!HeaderAccepted(msg, length, id)) return false;
  int pos = 12;
  if (!SkipQuestions(msg, length, &pos, DnsSkipNameLoose)) return false;
  bool found = false;
  const int an = DnsAnswerCount(msg);
  for (int i = 0; i < an; ++i) {
    rr_t rr{};
    if (!NextRecord(msg, length, &pos, DnsSkipNameLoose, &rr)) return false;
    if (rr.type == kDnsTypeRrsig || rr.type == kDnsTypeDnskey) found = true;
  }
  return found;
}

bool DmarcPolicyEnforced(const std::vector<std::string>& txt) {
  for (const std::string& t : txt) {
    if (t.compare(0, 8, "v=DMARC1") != 0) continue;
    size_t at = std::string::npos;
    for (size_t i = t.find("p="); i != std::string::npos; i = t.find("p=", i + 1)) {
      if (i == 0 || t[i - 1] == ' ' || t[i - 1] == '\t' || t[i - 1] == ';') {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) return false;
    const size_t b = at + 2;
    size_t e = t.find(';', b);
    if (e == std::string::npos) e = t.size();
    std::string policy = t.substr(b, e - b);
    const size_t f = policy.find_first_not_of(" \t");
    if (f == std::string::npos) return false;
    policy = policy.substr(f, policy.find_last_not_of(" \t") - f + 1);
    return policy == "quarantine" || policy == "reject";
  }
  return false;
}
