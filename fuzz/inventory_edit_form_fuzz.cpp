// Fuzz target: the form fields of the group and device editors from
// arbitrary bytes (fields cut at NUL bytes): the subnet field split, the
// CIDR check, id lists, signed decimals and text lengths. A piece the split
// keeps is never empty, holds no comma and has no blank at either end; a
// text the CIDR check accepts is accepted again and its address part reads
// as an IPv4 address; every listed id is positive; the too-long answer
// holds its limit; a device address is accepted without a blank, ';' or
// control byte, or refused with its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/devices/group_rules.h"
#include "pages/devices/edit/inventory_edit_api.h"
#include "pages/frame/form_read.h"
#include "service/net/address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t nul = all.find('\0', start);
    fields.push_back(all.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  for (const std::string_view field : fields) {
    for (const std::string& piece : SplitSubnetField(field)) {
      if (piece.empty() || piece.find(',') != std::string::npos || piece.front() == ' ' || piece.back() == ' ') abort();
      if (IsCidrText(piece)) {
        if (!IsCidrText(piece)) abort();
        const std::string address = piece.substr(0, piece.find('/'));
        if (!ParseIPv4(address.c_str(), nullptr)) abort();
      }
    }
    (void)IsCidrText(field);
    for (int64_t id : ParseIdList(field)) {
      if (id <= 0) abort();
    }
    (void)ParseDecimalInt64(field);
    const long long limit = ParseDecimalInt64(field);
    if (TooLongJson(field.substr(0, 64), limit).find("\"error\":\"too_long\"") == std::string::npos) abort();
    // A device address is accepted, or refused with a reason; one accepted
    // holds no blank, no ';' and no control byte.
    std::string why;
    const std::string address(field);
    if (IsDeviceAddressText(address, &why)) {
      for (unsigned char c : address)
        if (c <= 0x20 || c == ';' || c == 0x7F) abort();
    } else if (why.empty()) {
      abort();
    }
  }
  if (NextManualDeviceGuid(static_cast<int64_t>(size) * 1000003).size() >= 64) abort();
  return 0;
}
