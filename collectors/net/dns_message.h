// The DNS messages of the "dns" and "domain" collectors: the query builder,
// the reply checks and the parsers of address, TXT and DNSSEC answers. Not a
// resolver: no retries, no TCP, no EDNS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kDnsTypeA = 1;
constexpr uint16_t kDnsTypeTxt = 16;
constexpr uint16_t kDnsTypeAaaa = 28;
constexpr uint16_t kDnsTypeRrsig = 46;
constexpr uint16_t kDnsTypeDnskey = 48;

// A query id from the kernel's random source.
uint16_t DnsRandomQueryId();

// The query for name (1 to 253 bytes, labels of 1 to 63 letters, digits, '-'
// or '_') with RD set and one question of qtype, class IN. False when the
// name breaks those rules.
bool DnsBuildQuery(const std::string& name, uint16_t qtype, uint16_t id, std::vector<uint8_t>* out);

// A reply to query: at least 12 bytes, the query's id, QR set, and exactly
// the query's question echoed (names compared without case).
bool DnsReplyMatches(const uint8_t* msg, int length, const std::vector<uint8_t>& query);
inline int DnsRcode(const uint8_t* msg) { return msg[3] & 0x0F; }
inline int DnsAnswerCount(const uint8_t* msg) { return msg[6] << 8 | msg[7]; }

// Skip the name at *pos. The strict form checks a pointer's second byte,
// refuses length bytes 0x40..0xBF and more than 64 labels; the loose form
// takes any byte below 0xC0 as a length and allows 128 labels.
bool DnsSkipName(const uint8_t* msg, int length, int* pos);
bool DnsSkipNameLoose(const uint8_t* msg, int length, int* pos);

// The addresses of the A and AAAA answers of a reply with this id (AAAA as
// eight lower-case groups, never shortened); stops quietly at the first part
// that does not fit.
void DnsParseAddressAnswers(const uint8_t* msg, int length, uint16_t id, std::vector<std::string>* out);
// The texts of the TXT answers; false for a reply with another id or one
// whose answers cannot be walked.
bool DnsParseTxtAnswers(const uint8_t* msg, int length, uint16_t id, std::vector<std::string>* out);
// True when the reply with this id can be walked and holds an RRSIG or
// DNSKEY answer.
bool DnsSecAnswersPresent(const uint8_t* msg, int length, uint16_t id);

// The first "v=DMARC1" text's p= policy is "quarantine" or "reject".
bool DmarcPolicyEnforced(const std::vector<std::string>& txt);
