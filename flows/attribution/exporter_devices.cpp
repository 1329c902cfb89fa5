// Exporter addresses to device ids through the product database.
#include "flows/attribution/exporter_devices.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr size_t kBatch = 64;

struct AddressRow {
  std::string address;
  int64_t did = 0;
};

int CollectAddressRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<AddressRow>*>(user)->push_back({CDBU::ColumnText(row, lengths, 0), CDBU::ColumnInt64(row, 1)});
  return 0;
}

void ResetAddressRows(void* user) { static_cast<std::vector<AddressRow>*>(user)->clear(); }

// One source in batches; maps every asked address not mapped before.
int MapFromSource(CDBU* db, const char* head, const char* tail, const std::vector<std::string>& asked,
                  std::map<std::string, int64_t>* out) {
  std::vector<std::string> open;
  for (const std::string& a : asked) {
    if (out->count(a) == 0) open.push_back(a);
  }
  for (size_t from = 0; from < open.size(); from += kBatch) {
    const size_t to = std::min(open.size(), from + kBatch);
    std::string sql = head;
    CDBUBindList values;
    for (size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ",?";
      values.AddText(open[i].c_str());
    }
    sql += tail;
    std::vector<AddressRow> rows;
    if (CDBU::SelectBoundWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), &values, CollectAddressRow,
                                   &rows, ResetAddressRows) < 0) {
      return -1;
    }
    for (const AddressRow& r : rows) {
      if (r.did <= 0) continue;
      const std::string key = AddressKey(r.address);
      for (size_t i = from; i < to; ++i) {
        if (AddressKey(open[i]) == key) out->emplace(open[i], r.did);  // the first row wins
      }
    }
  }
  return 0;
}

}  // namespace

bool IsExporterAddressText(const std::string& text) {
  if (text.empty() || text.size() > 45) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c) && c != '.' && c != ':') return false;
  }
  return true;
}

std::string AddressKey(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  std::string key = text.substr(0, n);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

int MapAddressesToDevices(CDBU* db, const std::vector<std::string>& addresses, std::map<std::string, int64_t>* out) {
  if (out == nullptr) return -1;
  out->clear();
  std::vector<std::string> asked;
  std::set<std::string> seen;
  for (const std::string& a : addresses) {
    if (IsExporterAddressText(a) && seen.insert(a).second) asked.push_back(a);
  }
  if (asked.empty()) return 0;
  if (db == nullptr) return -1;
  static const char* const kSources[][2] = {
      {"SELECT primary_address, did FROM nrvn_s_device WHERE primary_address IN (", ") ORDER BY did"},
      {"SELECT ip_address, did FROM nrvn_s_device_address WHERE ip_address IN (", ") ORDER BY did"},
      {"SELECT e.ip_address, e.resolved_device_id FROM nrvn_s_discovered_endpoint e JOIN nrvn_s_device d ON "
       "d.did = e.resolved_device_id WHERE e.ip_address IN (",
       ") ORDER BY e.epid DESC"},
  };
  for (const auto& source : kSources) {
    if (MapFromSource(db, source[0], source[1], asked, out) < 0) {
      out->clear();
      return -1;
    }
  }
  return out->empty() ? 0 : 1;
}
