// Choosing a folder or a file for the settings pages. The choice is made
// in the panel's own modal browser drawn with the widget layer (no desktop
// portal is assumed: a panel run as root under sudo has none): a path field
// (Enter shows the typed folder, or a typed file's folder with the file
// chosen), "Up", the folder's entries (folders first, names sorted, hidden
// ones shown), for files the filter list, "Select" and "Cancel". Window
// thread, inside a frame.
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

// The sentence the browser shows for a path it cannot hand back.
constexpr char kPathTooLongText[] = "The path is longer than this product can store (389 bytes at most).";

// One entry of a folder listing.
struct BrowserEntry {
  std::string name;
  bool folder = false;
};

// Whether name matches one of the patterns ("*.pem;*.crt"), letter case
// ignored; an empty pattern matches every name.
bool MatchesFilter(const std::string& name, const std::string& patterns);
// The folder's entries: folders first, then (when files is set) the files
// that match patterns, each group sorted by name; hidden ones included.
std::vector<BrowserEntry> ListFolder(const std::string& folder, bool files, const std::string& patterns);
// Where a browser opens: the start folder, a start file's folder, else "/".
std::string BrowserStartFolder(const std::string& start);
// The folder above ("/" stays "/").
std::string ParentFolder(const std::string& folder);
// folder + "/" + name without a doubled slash.
std::string BrowserJoinPath(const std::string& folder, const std::string& name);

// The state of one browser, kept under its title for the run.
struct FileBrowserState {
  bool popupOpen = false;  // its popup was opened
  std::string folder;      // the folder shown
  char field[4096] = {};   // the path field
  int selected = -1;       // the selected entry
  int filter = 0;          // the chosen filter
  std::vector<BrowserEntry> entries;
  std::string message;     // shown in red under the list
};
FileBrowserState* FileBrowserStateOf(const char* title);

// The page sets *open in the click's frame and calls these every frame
// with the same arguments. True once, in the frame the choice is made, with
// the path in out; Cancel clears *open and answers false with out empty.
// PickFolder hands back only a folder, OpenFileDialog only an existing
// regular file, both at most 389 bytes.
bool PickFolder(bool* open, const char* title, const char* startFolder, char* out, size_t outSize);
bool OpenFileDialog(bool* open, const char* title, const char* startPath, const std::vector<FileFilter>& filters,
                    char* out, size_t outSize);
