// The reader of a MySQL/MariaDB address list.
#include "storage/dialects/mysql_address_list.h"

namespace mysql_address_reading {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 1..65535 in decimal digits only; 0 otherwise.
uint32_t PortNumber(std::string_view s) {
  if (s.empty() || s.size() > 5) return 0;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n <= 65535 ? n : 0;
}

// What a host name or address holds: letters, digits, '.', '-', '_', and
// ':' and '%' (a zone) of an IPv6 address.
bool HostCharacters(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

int ReadEntry(std::string_view entry, nv_mysql_address_t* a, std::string* why) {
  const std::string quoted = "\"" + std::string(entry) + "\"";
  if (entry.find_first_of(" \t") != std::string_view::npos) {
    *why = "the database server address " + quoted + " contains a space";
    return -1;
  }
  std::string_view host = entry, port;
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) {
      *why = "the database server address " + quoted + " opens a bracket it does not close";
      return -1;
    }
    host = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *why = "the database server address " + quoted + " has text after its closing bracket";
        return -1;
      }
      port = rest.substr(1);
      if (port.empty()) {
        *why = "the database server address " + quoted + " ends in a colon without a port";
        return -1;
      }
    }
  } else {
    const size_t colon = entry.find(':');
    // Two colons or more: an IPv6 address without a port.
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
      if (port.empty()) {
        *why = "the database server address " + quoted + " ends in a colon without a port";
        return -1;
      }
    }
  }
  if (host.empty()) {
    *why = "the database server address " + quoted + " names no host";
    return -1;
  }
  if (!HostCharacters(host)) {
    *why = "the database server address " + quoted + " holds a character that no host name or address has";
    return -1;
  }
  if (!port.empty() && (a->port = PortNumber(port)) == 0) {
    *why = "the port of the database server address " + quoted + " is not a number from 1 to 65535";
    return -1;
  }
  a->host = std::string(host);
  return 0;
}

}  // namespace mysql_address_reading

int ParseMysqlAddressList(std::string_view text, std::vector<nv_mysql_address_t>* out, std::string* why) {
  out->clear();
  why->clear();
  text = mysql_address_reading::TrimBlanks(text);
  if (text.empty()) {
    out->emplace_back();
    return 0;
  }
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - at;
    const std::string_view entry = mysql_address_reading::TrimBlanks(text.substr(at, length));
    if (entry.empty()) {
      *why = "the list of database server addresses has an empty entry (two commas in a row, or a comma at an end)";
      out->clear();
      return -1;
    }
    if (out->size() == kMysqlAddressesMax) {
      *why = "the list of database server addresses has more than " + std::to_string(kMysqlAddressesMax) + " entries";
      out->clear();
      return -1;
    }
    nv_mysql_address_t a;
    if (mysql_address_reading::ReadEntry(entry, &a, why) != 0) {
      out->clear();
      return -1;
    }
    out->push_back(std::move(a));
    if (comma == std::string_view::npos) return 0;
    at = comma + 1;
  }
}

std::string MysqlAddressText(const nv_mysql_address_t& address, uint32_t defaultPort) {
  const uint32_t port = address.port != 0 ? address.port : defaultPort != 0 ? defaultPort : 3306;
  const std::string host = address.host.empty() ? "localhost" : address.host;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
