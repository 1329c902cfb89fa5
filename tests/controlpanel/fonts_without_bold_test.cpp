// A build whose embedded arrays lack NVFONT_BOLD: the bold slot comes from
// ivfb.ttf in the current folder, and without it the program runs on the
// remaining fonts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controlpanel/widgets/fonts.h"
#include "tests/controlpanel/headless_gui.h"

namespace {

class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-panel-bold-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(before_, sizeof before_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(before_), 0);
    (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
  char before_[4096];
};

}  // namespace

TEST_F(FontFolder, TheBoldSlotComesFromTheFileNamedIvfbTtf) {
  ASSERT_EQ(system("cp /usr/share/fonts/opentype/inter/Inter-Bold.otf ivfb.ttf"), 0);
  testing::internal::CaptureStderr();
  CHeadlessGui gui;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas->Fonts.Size, 5);
  EXPECT_STREQ(atlas->Fonts[3]->ConfigData->Name, "ivfb.ttf");
  EXPECT_TRUE(atlas->Fonts[3]->ConfigData->FontDataOwnedByAtlas);
  EXPECT_STREQ(atlas->Fonts[4]->ConfigData->Name, "rmr.ttf (embedded), 16px");
}

TEST_F(FontFolder, WithNeitherTheProgramRunsOnTheRemainingFonts) {
  struct Case {
    const char* file;  // what stands in the folder under the bold face's name
    const char* line;
  } cases[] = {{nullptr, "While loading 'ivfb.ttf'\n"},
               {"not a font", "While loading 'ivfb.ttf': not a font file this program can read\n"}};
  for (const Case& c : cases) {
    unlink("ivfb.ttf");
    if (c.file) {
      ASSERT_EQ(system((std::string("echo '") + c.file + "' > ivfb.ttf").c_str()), 0);
    }
    testing::internal::CaptureStderr();
    CHeadlessGui gui;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 4);
    EXPECT_STREQ(atlas->Fonts[3]->ConfigData->Name, "rmr.ttf (embedded), 16px");
    gui.Frame([] { ImGui::TextUnformatted("drawn"); });
  }
}
