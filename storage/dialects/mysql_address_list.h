// The server addresses of a MySQL/MariaDB connection (dbaddr): one address,
// or the nodes of a cluster separated by commas, each a host name or an
// address with an optional ":port" (an IPv6 address with a port in
// brackets): "10.0.0.11,10.0.0.12:3307,[fd00::3]:3306". The syntax the
// MariaDB client library reads for its own host lists. The connection tries
// them one after another (dbu_mysql.cpp); the control panel checks a list
// with the same reader before it saves one. Not the MS SQL Server address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMysqlAddressesMax = 16;

struct nv_mysql_address_t {
  std::string host;   // without brackets; empty: the client library's default (local)
  uint32_t port = 0;  // 0: the connection's port (dbport)
};

// 0 with the addresses in their order (an empty text gives one empty host);
// -1 with a sentence in why that names the entry at fault.
int ParseMysqlAddressList(std::string_view text, std::vector<nv_mysql_address_t>* out, std::string* why);

// "host:port" for sentences and logs ("[fd00::3]:3306" for IPv6), with
// defaultPort (3306 when it is 0) for an address that names none.
std::string MysqlAddressText(const nv_mysql_address_t& address, uint32_t defaultPort);
