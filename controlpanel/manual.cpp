// Finding and opening the manual.
#include "controlpanel/manual.h"

#include <sys/stat.h>

#include "controlpanel/platform/opener.h"
#include "controlpanel/widgets/message_box.h"
#include "platform/process/program_path.h"

const char kManualBoxId[] = "##nv_manual_box";

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string JoinFolderPath(const std::string& folder, const std::string& relative) {
  std::string base = folder;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::string joined = base + "/" + relative;
  if (joined.size() > 1023) return "";
  return joined;
}

int FindManualFile(const std::string& folder, int contextId, const std::string& page, int attempt,
                   ManualLookup* out) {
  *out = ManualLookup{};
  out->contextId = contextId;
  out->page = page;
  const std::string pageRel = "help/norvane/" + page;
  const std::string pagePath = page.size() <= 127 && !page.empty() ? JoinFolderPath(folder, pageRel) : "";
  const std::string index = JoinFolderPath(folder, "help/norvane/index.html");
  const std::string pdf = JoinFolderPath(folder, "help/norvane.pdf");
  out->searched = (index.empty() ? "help/norvane/index.html" : index) + "\n" + (pdf.empty() ? "help/norvane.pdf" : pdf);
  if (folder.empty()) return kManualNone;
  if (attempt <= 1) {
    if (IsFile(pagePath)) {
      out->path = pagePath;
      return out->kind = kManualHtml;
    }
    if (IsFile(index)) {
      out->path = index;
      return out->kind = kManualHtml;
    }
  }
  if (attempt <= 2 && IsFile(pdf)) {
    out->path = pdf;
    return out->kind = kManualPdf;
  }
  return kManualNone;
}

void OpenManualIn(const std::string& folder, int contextId, const std::string& page) {
  ManualLookup lookup;
  int kind = FindManualFile(folder, contextId, page, 0, &lookup);
  const std::string searched = lookup.searched;
  bool found = false;
  while (kind != kManualNone) {
    found = true;
    std::string reason;
    if (OpenWithDesktop(lookup.path, &reason) == 0) return;
    kind = FindManualFile(folder, contextId, page, kind, &lookup);
  }
  const std::string text =
      std::string(found ? "The Norvane Monitor manual could not be opened. The control panel looked for:"
                        : "The Norvane Monitor manual is not installed. The control panel looked for:") +
      "\n\n" + searched + "\n\nRepair or reinstall Norvane Monitor to restore the manual.";
  ShowMessageBox(kManualBoxId, "Norvane Monitor Help", text.c_str(), kMessageInfo);
}

void OpenManual(int contextId, const std::string& page) {
  std::string folder;
  ProgramFolder(&folder, 260);
  OpenManualIn(folder, contextId, page);
}

void DrawManualMessage() { DrawMessageBox(kManualBoxId, nullptr, nullptr); }
