// The DNS message pieces the link-local name methods (LLMNR and mDNS) share:
// the one-question PTR query, the name reader with compression pointers and
// the resource-record reader of one answer datagram. Not a resolver and not
// the DNS collector's message code: only what discovery reads of an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One record of an answer. address is filled for type 1 with exactly four
// data bytes ("a.b.c.d"), target for type 12 (the name in the data); both
// stay empty for other types.
struct disc_dns_rr_t {
  std::string owner;
  int type = 0;
  std::string address;
  std::string target;
};

// Writes a query for name (dotted, labels of 1 to 63 bytes), type PTR, class
// IN, ID and flags 0, into buf of size bytes. The datagram's length, or -1
// when a label is empty or too long or the query does not fit.
int DnsPtrQuery(const std::string& name, uint8_t* buf, size_t size);

// Reads the name at offset into *out (dotted). *consumed (when given) is the
// number of bytes the name takes at offset. At most 128 labels and pointers
// are followed. 0, or -1 on a pointer or label that runs past length (*out
// then keeps what was read before it).
int DnsReadName(const uint8_t* buf, size_t length, size_t offset, std::string* out, size_t* consumed);

// The records (answer, authority and additional sections) of one datagram;
// reading stops at the first fault, keeping what came before it. No records
// when a question cannot be read or the datagram is shorter than a header.
std::vector<disc_dns_rr_t> DnsAnswerRecords(const uint8_t* data, size_t n);

// The name without a final ".local" when it is longer than six characters
// and ends so (case-sensitive); otherwise the name whole.
std::string DnsCutLocal(const std::string& name);
