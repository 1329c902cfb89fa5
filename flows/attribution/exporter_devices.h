// Which device an exporter address belongs to: the product database's
// primary addresses first, then the devices' further addresses, then the
// discovered endpoints resolved to a device. Not the attribution state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDBU;

// 1 to 45 characters, each a hexadecimal digit, '.' or ':'.
bool IsExporterAddressText(const std::string& text);
// The text without trailing spaces, letters in lower case.
std::string AddressKey(const std::string& text);

// Clears out; 1 when some address was mapped, 0 when none was (or nothing
// was left to ask after the address test), -1 without a database or when a
// read failed (out then empty). An earlier source wins over a later one;
// within one the lowest device id (the newest endpoint) wins.
int MapAddressesToDevices(CDBU* db, const std::vector<std::string>& addresses, std::map<std::string, int64_t>* out);
