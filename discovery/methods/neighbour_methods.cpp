// The neighbour-cache methods.
#include "discovery/methods/neighbour_methods.h"

#include <linux/neighbour.h>
#include <sys/socket.h>

namespace {

bool UsableMac(const std::string& mac) { return mac != "00:00:00:00:00:00" && mac != "ff:ff:ff:ff:ff:ff"; }

void Append(const nv_neighbour_t& row, const std::string& mac, const char* method, std::vector<disc_host_t>* out) {
  disc_host_t h;
  h.address = row.address;
  h.mac = mac;
  h.method = method;
  out->push_back(std::move(h));
}

}  // namespace

std::string MacText(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ':';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

int ArpCacheRows(const std::vector<nv_neighbour_t>& rows, std::vector<disc_host_t>* out) {
  int added = 0;
  for (const nv_neighbour_t& row : rows) {
    if (row.family != AF_INET || (row.state & (NUD_INCOMPLETE | NUD_FAILED)) || row.lladdr.size() != 6) continue;
    const std::string mac = MacText(row.lladdr);
    if (!UsableMac(mac)) continue;
    Append(row, mac, "arpcache", out);
    ++added;
  }
  return added;
}

int NetNeighborRows(const std::vector<nv_neighbour_t>& rows, std::vector<disc_host_t>* out) {
  int added = 0;
  const uint16_t resolved = NUD_PROBE | NUD_DELAY | NUD_STALE | NUD_REACHABLE | NUD_PERMANENT;
  for (const nv_neighbour_t& row : rows) {
    if (!(row.state & resolved) || row.address.empty() || row.lladdr.empty()) continue;
    const std::string mac = MacText(row.lladdr);
    if (!UsableMac(mac)) continue;
    Append(row, mac, "netneighbor", out);
    ++added;
  }
  return added;
}

int CArpCacheMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  std::vector<nv_neighbour_t> rows;
  if (ReadNeighbourTable(AF_INET, &rows, nullptr) != 0) return 1;
  return ArpCacheRows(rows, out);
}

int CNetNeighborMethod::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  std::vector<nv_neighbour_t> rows;
  if (ReadNeighbourTable(AF_UNSPEC, &rows, nullptr) != 0) return 0;
  return NetNeighborRows(rows, out);
}
