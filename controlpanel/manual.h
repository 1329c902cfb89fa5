// The product manual beside the program: finding the dialog's HTML page,
// the manual's index or its PDF under "<program folder>/help", opening it
// in the desktop's viewer, and the box that says why it could not be opened.
#pragma once

#include <string>

constexpr int kManualNone = 0;
constexpr int kManualHtml = 2;  // a dialog's page or the index, in the browser
constexpr int kManualPdf = 3;

// One lookup's result.
struct ManualLookup {
  int kind = kManualNone;
  int contextId = 0;
  std::string page;
  std::string path;      // the chosen file
  std::string searched;  // the index and the PDF, one per line
};

// The folder and the relative path joined by one "/", trailing "/" of the
// folder dropped; "" when longer than 1023 characters.
std::string JoinFolderPath(const std::string& folder, const std::string& relative);
// The next kind to try after the failed attempt (0 at first), 0 when none.
int FindManualFile(const std::string& folder, int contextId, const std::string& page, int attempt,
                   ManualLookup* out);
// Opens the manual at the dialog's page from the program's folder, or shows
// the help box (drawn by DrawManualMessage) saying why not.
void OpenManual(int contextId, const std::string& page);
void OpenManualIn(const std::string& folder, int contextId, const std::string& page);
// Once per frame by the main window.
void DrawManualMessage();
// The widget state id of the help box (for tests).
extern const char kManualBoxId[];
