// Source attributes of a module file from its path under the source folder.
#include "mibs/resolve/mib_source_attrs.h"

#include <cctype>
#include <vector>

#include "mibs/parse/mib_parser.h"

namespace {

std::vector<std::string> Words(std::string_view path) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

}  // namespace

bool IsStandardsTrackPath(std::string_view relative) {
  const std::vector<std::string> w = Words(relative);
  for (size_t i = 0; i + 2 < w.size(); ++i)  // both words are folders: the file name comes after them
    if (w[i] == "libsmi" && (w[i + 1] == "ietf" || w[i + 1] == "iana")) return true;
  return false;
}

std::string MibVendorFolder(std::string_view relative) {
  const std::vector<std::string> w = Words(relative);
  if (w.size() < 2) return std::string();
  if (w[0].rfind("opensource-", 0) == 0) return w.size() >= 3 ? w[1] : std::string();
  return w[0];
}

std::string MibFolderPath(std::string_view relative) {
  const std::vector<std::string> w = Words(relative);
  std::string out;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if (i) out += '\\';
    out += w[i];
  }
  return out;
}

std::string MibVendorFamily(std::string_view relative) {
  const std::string v = MibVendorFolder(relative);
  return v == "alcatel" || v == "alcatel-ent1" || v == "nokia" ? "alcatel-nokia" : std::string();
}

bool IsStandardsBodyPath(std::string_view relative) {
  if (IsStandardsTrackPath(relative)) return true;
  size_t i = 0;
  while (i < relative.size() && (relative[i] == '/' || relative[i] == '\\')) ++i;
  const std::string_view rest = relative.substr(i);
  if (rest.size() < 5 || (rest[4] != '/' && rest[4] != '\\')) return false;
  std::string head;
  for (size_t k = 0; k < 4; ++k) head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rest[k]))));
  return head == "ieee";
}

std::string MibModuleHashKey(const std::string& module, uint64_t textHash) {
  return module + '\x1f' + MibHashHex(textHash);
}
