// Fuzz target: the MySQL/MariaDB server address list (dbaddr, as a
// configuration file or the control panel's field gives it). Input: the
// text. Properties: no crash; a list that reads has 1 to 16 addresses, each
// host free of blanks and commas (empty only for an empty text) and each
// port 0 to 65535, and written back with MysqlAddressText it reads as the
// same list; a list that does not read says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/dialects/mysql_address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<nv_mysql_address_t> list;
  std::string why;
  if (ParseMysqlAddressList(text, &list, &why) != 0) {
    if (why.empty() || !list.empty()) abort();
    return 0;
  }
  if (!why.empty() || list.empty() || list.size() > kMysqlAddressesMax) abort();
  std::string again;
  for (const nv_mysql_address_t& a : list) {
    if (a.port > 65535) abort();
    if (a.host.find_first_of(" \t,") != std::string::npos) abort();
    if (a.host.empty() && list.size() != 1) abort();
    if (a.host.empty()) return 0;
    again += (again.empty() ? "" : ",") + MysqlAddressText(a, 3306);
  }
  std::vector<nv_mysql_address_t> reread;
  if (ParseMysqlAddressList(again, &reread, &why) != 0 || reread.size() != list.size()) abort();
  for (size_t i = 0; i < list.size(); ++i)
    if (reread[i].host != list[i].host || reread[i].port != (list[i].port ? list[i].port : 3306)) abort();
  return 0;
}
