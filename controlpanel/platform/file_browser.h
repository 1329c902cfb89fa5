// Choosing a folder or a file for the settings pages, and the name of the
// account that runs the panel. The choice is made in the panel's own modal
// browser drawn with the widget layer (no desktop portal is assumed: a
// panel run as root under sudo has none): a path field, "Up", the folder's
// entries (folders first, names sorted, hidden ones shown), for files the
// filter list, "Select" and "Cancel". Window thread, inside a frame.
#pragma once

#include <string>
#include <vector>

// The longest path the settings store: 389 bytes (391-byte buffers).
constexpr size_t kPathMaxBytes = 389;

// One file-type filter: a display name and patterns such as "*.pem;*.crt".
struct FileFilter {
  std::string name;
  std::string pattern;
};

// The text before the last "/", "" when there is none.
std::string PathDirectory(const std::string& path);
// "<computer>\<user>" of the effective user; only one part when the other
// is empty.
std::string CurrentAccountName();
