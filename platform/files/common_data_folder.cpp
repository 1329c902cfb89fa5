// The per-machine application data folder.
#include "platform/files/common_data_folder.h"

#include <sys/stat.h>

#include <cstdlib>

int CommonDataFolder(std::string* out, bool create) {
  out->clear();
  const char* over = getenv("NORVANE_VARLIB");
  std::string folder = over && *over ? over : "/var/lib";
  if (folder[0] != '/') return -1;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (create) {
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
      std::string part = folder.substr(0, at);
      mkdir(part.c_str(), 0755);
      if (at == std::string::npos) break;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  }
  *out = folder == "/" ? "" : folder;
  return 0;
}
