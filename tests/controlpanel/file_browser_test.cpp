// The folder and file browser over a temporary tree, headless: the
// listing's order and filter, where it opens, "Up", the path limit, Cancel,
// a choice made frames after the click that reaches the caller once, and a
// path typed into its field with Enter.
#include "controlpanel/platform/file_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>

#include "controlpanel/widgets/test_hook.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/storage/db_test_peer.h"

namespace {

// Presses the named buttons once each when they are drawn enabled.
class CPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  std::set<std::string> wanted;
};

void Touch(const std::filesystem::path& p) { std::ofstream(p.string()) << "x"; }

struct Tree {
  Tree() : root(dbtest::TempDir("browser")) {
    std::filesystem::create_directories(root / "zeta");
    std::filesystem::create_directories(root / "Alpha");
    std::filesystem::create_directories(root / ".hidden");
    Touch(root / "web.pem");
    Touch(root / "WEB2.PEM");
    Touch(root / "chain.crt");
    Touch(root / "notes.txt");
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

std::string Names(const std::vector<BrowserEntry>& entries) {
  std::string out;
  for (const BrowserEntry& e : entries) out += (out.empty() ? "" : ",") + e.name + (e.folder ? "/" : "");
  return out;
}

}  // namespace

TEST(FileBrowser, ListsFoldersFirstSortedAndFiltersFilesWithoutCase) {
  Tree tree;
  EXPECT_EQ(Names(ListFolder(tree.root.string(), false, "")), ".hidden/,Alpha/,zeta/");
  EXPECT_EQ(Names(ListFolder(tree.root.string(), true, "*.pem;*.crt")),
            ".hidden/,Alpha/,zeta/,WEB2.PEM,chain.crt,web.pem");
  EXPECT_TRUE(MatchesFilter("WEB.PEM", "*.pem;*.crt"));
  EXPECT_FALSE(MatchesFilter("web.pem.txt", "*.pem;*.crt"));
  EXPECT_EQ(BrowserStartFolder((tree.root / "missing").string()), "/");
  EXPECT_EQ(BrowserStartFolder((tree.root / "web.pem").string()), tree.root.string());
  EXPECT_EQ(ParentFolder("/"), "/");
  EXPECT_EQ(ParentFolder("/etc"), "/");
  EXPECT_EQ(ParentFolder("/etc/ssl"), "/etc");
}

TEST(FileBrowser, AFolderChosenFramesAfterTheClickReachesTheCallerOnce) {
  Tree tree;
  CHeadlessGui gui;
  CPresser presser;
  SetWidgetTestHook(&presser);
  bool open = false;
  char out[391] = "unchanged";
  int answers = 0;
  std::string got;
  auto frame = [&] {
    gui.Frame([&] {
      if (PickFolder(&open, "Pick##test", tree.root.string().c_str(), out, sizeof out)) {
        ++answers;
        got = out;
      }
    });
  };
  frame();
  EXPECT_EQ(answers, 0);
  open = true;  // the click
  for (int i = 0; i < 10; ++i) frame();
  FileBrowserState* s = FileBrowserStateOf("Pick##test");
  EXPECT_EQ(s->folder, tree.root.string());
  EXPECT_EQ(Names(s->entries), ".hidden/,Alpha/,zeta/");
  snprintf(s->field, sizeof s->field, "%s", (tree.root / "zeta").string().c_str());
  presser.wanted.insert("Select##browser");
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(got, (tree.root / "zeta").string());
  EXPECT_FALSE(open);

  // Cancel: false, an empty result.
  open = true;
  for (int i = 0; i < 10; ++i) frame();
  presser.wanted.insert("Cancel##browser");
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(open);
  EXPECT_STREQ(out, "");

  // "Up" from "/" stays at "/".
  open = true;
  for (int i = 0; i < 10; ++i) frame();
  snprintf(s->field, sizeof s->field, "/");
  s->folder = "/";
  presser.wanted.insert("Up##browser");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(s->folder, "/");

  // A path of 390 bytes is refused with the sentence and the browser stays.
  std::filesystem::path deep = tree.root;
  while (deep.string().size() < 390 - 11) deep /= "d";
  deep /= std::string(390 - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), 390u);
  std::filesystem::create_directories(deep);
  snprintf(s->field, sizeof s->field, "%s", deep.string().c_str());
  snprintf(out, sizeof out, "kept");
  presser.wanted.insert("Select##browser");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(open);
  EXPECT_STREQ(out, "kept");
  EXPECT_EQ(s->message, kPathTooLongText);
  // One byte shorter is taken.
  const std::filesystem::path fits = deep.parent_path() / std::string(deep.filename().string().size() - 1, 'e');
  std::filesystem::create_directories(fits);
  snprintf(s->field, sizeof s->field, "%s", fits.string().c_str());
  presser.wanted.insert("Select##browser");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(got, fits.string());
  SetWidgetTestHook(nullptr);
}

TEST(FileBrowser, TheFileDialogTakesOnlyAnExistingFileThroughItsFilter) {
  Tree tree;
  CHeadlessGui gui;
  CPresser presser;
  SetWidgetTestHook(&presser);
  bool open = true;
  char out[391] = {};
  int answers = 0;
  const std::vector<FileFilter> filters = {{"Certificates", "*.pem;*.crt"}, {"All Files", "*"}};
  auto frame = [&] {
    gui.Frame([&] {
      if (OpenFileDialog(&open, "File##test", (tree.root / "nothing-here").string().c_str(), filters, out,
                         sizeof out))
        ++answers;
    });
  };
  for (int i = 0; i < 10; ++i) frame();
  FileBrowserState* s = FileBrowserStateOf("File##test");
  EXPECT_EQ(s->folder, "/");  // the start does not exist
  snprintf(s->field, sizeof s->field, "%s", tree.root.string().c_str());
  presser.wanted.insert("Select##browser");  // on a folder: opens it
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(s->folder, tree.root.string());
  EXPECT_EQ(Names(s->entries), ".hidden/,Alpha/,zeta/,WEB2.PEM,chain.crt,web.pem");
  snprintf(s->field, sizeof s->field, "%s", (tree.root / "gone.pem").string().c_str());
  presser.wanted.insert("Select##browser");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(s->message, "Choose an existing file.");
  snprintf(s->field, sizeof s->field, "%s", (tree.root / "WEB2.PEM").string().c_str());
  presser.wanted.insert("Select##browser");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(std::string(out), (tree.root / "WEB2.PEM").string());
  SetWidgetTestHook(nullptr);
}

// Types text over the browser's path field as a user would (the field
// made active, its text selected, the characters, Enter).
void TypeIntoPathField(const char* title, const std::string& text, const std::function<void()>& frame) {
  ImGuiWindow* popup = ImGui::FindWindowByName(title);
  ASSERT_NE(popup, nullptr);
  const ImGuiID field = popup->GetID("##browser_path");
  for (int i = 0; i < 3 && GImGui->ActiveId != field; ++i) {
    ImGui::FocusWindow(popup);
    ImGui::ActivateItem(field);
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;  // as keyboard navigation would
    frame();
  }
  ASSERT_EQ(GImGui->ActiveId, field);
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[io.KeyMap[ImGuiKey_A]] = true;
  io.KeyCtrl = true;
  frame();
  io.KeysDown[io.KeyMap[ImGuiKey_A]] = false;
  io.KeyCtrl = false;
  io.AddInputCharactersUTF8(text.c_str());
  frame();
  io.KeysDown[kTestKeyEnter] = true;
  frame();
  io.KeysDown[kTestKeyEnter] = false;
  for (int i = 0; i < 3; ++i) frame();
}

// A folder typed into the field and Enter show that folder's entries; the
// browser stays open (Enter in the field is not Select). A typed file shows
// its folder with the file chosen; a path that names nothing says so.
TEST(FileBrowser, ATypedPathAndEnterShowWhatItNames) {
  Tree tree;
  CHeadlessGui gui;
  bool open = true;
  char out[391] = "";
  auto folders = [&] { gui.Frame([&] { PickFolder(&open, "Type##test", tree.root.string().c_str(), out, sizeof out); }); };
  for (int i = 0; i < 10; ++i) folders();
  FileBrowserState* s = FileBrowserStateOf("Type##test");
  ASSERT_EQ(s->folder, tree.root.string());
  TypeIntoPathField("Type##test", (tree.root / "Alpha").string(), folders);
  EXPECT_EQ(s->folder, (tree.root / "Alpha").string());
  EXPECT_STREQ(s->field, (tree.root / "Alpha").string().c_str());
  EXPECT_TRUE(open) << "Enter in the field shows the folder, it does not choose it";
  TypeIntoPathField("Type##test", (tree.root / "nothing").string(), folders);
  EXPECT_EQ(s->folder, (tree.root / "Alpha").string());
  EXPECT_EQ(s->message, "There is no folder " + (tree.root / "nothing").string() + ".");

  bool fileOpen = true;
  const std::vector<FileFilter> filters = {{"PEM", "*.pem"}};
  auto files = [&] {
    gui.Frame([&] { OpenFileDialog(&fileOpen, "TypeFile##test", "/", filters, out, sizeof out); });
  };
  for (int i = 0; i < 10; ++i) files();
  FileBrowserState* f = FileBrowserStateOf("TypeFile##test");
  ASSERT_EQ(f->folder, "/");
  TypeIntoPathField("TypeFile##test", (tree.root / "web.pem").string(), files);
  EXPECT_EQ(f->folder, tree.root.string());
  ASSERT_GE(f->selected, 0);
  EXPECT_EQ(f->entries[size_t(f->selected)].name, "web.pem");
  EXPECT_STREQ(f->field, (tree.root / "web.pem").string().c_str());
  EXPECT_TRUE(fileOpen);
}
