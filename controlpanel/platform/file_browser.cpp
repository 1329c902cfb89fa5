// The folder and file browser.
#include "controlpanel/platform/file_browser.h"

#include <dirent.h>
#include <fnmatch.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"

std::string PathDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetField(FileBrowserState* s, const std::string& text) { snprintf(s->field, sizeof s->field, "%s", text.c_str()); }

void Show(FileBrowserState* s, const std::string& folder, bool files, const std::string& patterns) {
  s->folder = folder;
  s->entries = ListFolder(folder, files, patterns);
  s->selected = -1;
  s->message.clear();
  SetField(s, folder);
}

// Copies a chosen path to out; false with the sentence when it is too long.
bool HandBack(FileBrowserState* s, const std::string& path, char* out, size_t outSize) {
  if (path.size() > kPathMaxBytes || path.size() + 1 > outSize) {
    s->message = kPathTooLongText;
    return false;
  }
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// The shared dialog: 0 still open, 1 chosen (out set), 2 cancelled.
int DrawBrowser(FileBrowserState* s, const char* title, bool files, const std::vector<FileFilter>& filters,
                char* out, size_t outSize) {
  const GuiTheme& theme = *GetTheme();
  const std::string patterns = files && !filters.empty() ? filters[size_t(s->filter) % filters.size()].pattern : "";
  if (!BeginModalDialog(title, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings, ImVec2(600, 470), 0,
                        theme))
    return 0;
  int result = 0;
  ImGui::AlignTextToFramePadding();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);  // the field's padding is 8, the frame's 4
  ImGui::TextUnformatted(files ? "File:" : "Folder:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ThemeScaled(440));
  if (UnderlinedInputText("##browser_path", s->field, sizeof s->field, ImGuiInputTextFlags_EnterReturnsTrue,
                          nullptr)) {
    // Enter shows the typed folder, or a typed file's folder with the file
    // chosen in it; a path that names neither says so.
    const std::string typed = s->field;
    if (IsFolder(typed)) {
      Show(s, typed, files, patterns);
    } else if (files && IsRegularFile(typed) && !PathDirectory(typed).empty()) {
      Show(s, PathDirectory(typed), files, patterns);
      const std::string name = typed.substr(typed.rfind('/') + 1);
      for (size_t i = 0; i < s->entries.size(); ++i)
        if (!s->entries[i].folder && s->entries[i].name == name) s->selected = int(i);
      SetField(s, typed);
    } else {
      s->message = (files ? "There is no folder or file " : "There is no folder ") + typed + ".";
    }
  }
  ImGui::SameLine();
  if (SecondaryButton("Up##browser", ImVec2(60, 0))) Show(s, ParentFolder(s->folder), files, patterns);
  ImGui::BeginChild("##browser_entries", ImVec2(0, ThemeScaled(files ? 300 : 336)), true);
  for (int i = 0; i < int(s->entries.size()); ++i) {
    const BrowserEntry& e = s->entries[size_t(i)];
    const std::string text = e.folder ? e.name + "/" : e.name;
    ImGui::PushID(i);
    if (ImGui::Selectable(text.c_str(), s->selected == i, ImGuiSelectableFlags_AllowDoubleClick)) {
      s->selected = i;
      s->message.clear();
      const std::string path = BrowserJoinPath(s->folder, e.name);
      if (e.folder && ImGui::IsMouseDoubleClicked(0)) {
        ImGui::PopID();
        Show(s, path, files, patterns);
        break;
      }
      SetField(s, path);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (files && !filters.empty()) {
    std::vector<std::string> names;
    for (const FileFilter& f : filters) names.push_back(f.name + " (" + f.pattern + ")");
    std::vector<const char*> items;
    for (const std::string& n : names) items.push_back(n.c_str());
    ImGui::SetNextItemWidth(ThemeScaled(300));
    int32_t chosen = s->filter;
    StyledCombo("##browser_filter", items[size_t(s->filter) % items.size()], items.data(), int(items.size()), &chosen);
    if (chosen != s->filter) {
      s->filter = chosen;
      Show(s, s->folder, files, filters[size_t(chosen)].pattern);
    }
  }
  if (!s->message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ProblemColor()));
    ImGui::TextWrapped("%s", s->message.c_str());
    ImGui::PopStyleColor();
  }
  const int key = ModalKeyAction();
  BeginDialogFooter(2, 0, theme);
  bool select = PrimaryButton("Select##browser", ImVec2(0, 0), theme) || key == 1;
  FocusDefaultButton("Select##browser");
  SameLineButtonGap();
  const bool cancel = SecondaryButton("Cancel##browser", ImVec2(0, 0)) || key == 2;
  if (select) {
    const std::string path = s->field;
    if (files) {
      if (IsRegularFile(path)) {
        if (HandBack(s, path, out, outSize)) result = 1;
      } else if (IsFolder(path)) {
        Show(s, path, files, patterns);
      } else {
        s->message = "Choose an existing file.";
      }
    } else if (IsFolder(path)) {
      if (HandBack(s, path, out, outSize)) result = 1;
    } else {
      s->message = "Choose an existing folder.";
    }
  }
  if (cancel) result = 2;
  if (result != 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return result;
}

bool RunBrowser(bool* open, const char* title, const char* start, bool files, const std::vector<FileFilter>& filters,
                char* out, size_t outSize) {
  if (open == nullptr || !*open || out == nullptr || outSize == 0) return false;
  FileBrowserState* s = FileBrowserStateOf(title);
  if (!s->popupOpen) {
    s->popupOpen = true;
    s->filter = 0;
    const std::string startText = start != nullptr ? start : "";
    Show(s, BrowserStartFolder(startText), files, files && !filters.empty() ? filters[0].pattern : "");
    if (files && IsRegularFile(startText)) SetField(s, startText);
    ImGui::OpenPopup(title);
  }
  const int result = DrawBrowser(s, title, files, filters, out, outSize);
  if (result == 0) return false;
  s->popupOpen = false;
  *open = false;
  if (result == 2) out[0] = 0;
  return result == 1;
}

}  // namespace

bool MatchesFilter(const std::string& name, const std::string& patterns) {
  if (patterns.empty()) return true;
  size_t at = 0;
  while (at <= patterns.size()) {
    size_t end = patterns.find(';', at);
    if (end == std::string::npos) end = patterns.size();
    const std::string one = patterns.substr(at, end - at);
    if (!one.empty() && fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::vector<BrowserEntry> ListFolder(const std::string& folder, bool files, const std::string& patterns) {
  std::vector<BrowserEntry> folders, plain;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return {};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const bool isFolder = IsFolder(BrowserJoinPath(folder, name));
    if (isFolder) {
      folders.push_back({name, true});
    } else if (files && MatchesFilter(name, patterns)) {
      plain.push_back({name, false});
    }
  }
  closedir(d);
  auto byName = [](const BrowserEntry& a, const BrowserEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(plain.begin(), plain.end(), byName);
  folders.insert(folders.end(), plain.begin(), plain.end());
  return folders;
}

std::string BrowserStartFolder(const std::string& start) {
  if (IsFolder(start)) return start.size() > 1 && start.back() == '/' ? start.substr(0, start.size() - 1) : start;
  const std::string dir = PathDirectory(start);
  if (!dir.empty() && IsFolder(dir) && IsRegularFile(start)) return dir;
  return "/";
}

std::string ParentFolder(const std::string& folder) {
  const std::string dir = PathDirectory(folder);
  return dir.empty() ? "/" : dir;
}

std::string BrowserJoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

FileBrowserState* FileBrowserStateOf(const char* title) {
  static std::map<std::string, FileBrowserState> states;
  return &states[title != nullptr ? title : ""];
}

bool PickFolder(bool* open, const char* title, const char* startFolder, char* out, size_t outSize) {
  return RunBrowser(open, title != nullptr ? title : "Select Folder", startFolder, false, {}, out, outSize);
}

bool OpenFileDialog(bool* open, const char* title, const char* startPath, const std::vector<FileFilter>& filters,
                    char* out, size_t outSize) {
  return RunBrowser(open, title != nullptr ? title : "Open File", startPath, true, filters, out, outSize);
}
