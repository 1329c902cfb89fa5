// The embedded fonts: five slots from the program's own arrays, no file read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controlpanel/widgets/fonts.h"
#include "tests/controlpanel/headless_gui.h"

TEST(PanelFonts, WithTheEmbeddedArraysNoFileIsRead) {
  char tmpl[] = "/tmp/nv-panel-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  testing::internal::CaptureStderr();
  {
    CHeadlessGui gui;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 5);
    const char* names[] = {"ivf.ttf (embedded), 16px", "ivf.ttf (embedded), 22px", "ivf.ttf (embedded), 32px",
                           "ivfb.ttf (embedded), 16px", "rmr.ttf (embedded), 16px"};
    const float sizes[] = {16, 22.4f, 32, 16, 16};
    for (int i = 0; i < 5; ++i) {
      EXPECT_STREQ(atlas->Fonts[i]->ConfigData->Name, names[i]);
      EXPECT_FLOAT_EQ(atlas->Fonts[i]->FontSize, sizes[i]);
    }
    EXPECT_EQ(ImGui::GetIO().FontDefault, atlas->Fonts[0]);
    EXPECT_EQ(GuiFont(kFontBold), atlas->Fonts[3]);
    EXPECT_EQ(GuiFont(5), nullptr);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(chdir(before), 0);
  rmdir(tmpl);
}

TEST(PanelFonts, AMissingResourceWithoutAFileNameIsNoFont) {
  CHeadlessGui gui(640, 570, false);
  EXPECT_EQ(LoadGuiFont("NVFONT_NONE", nullptr, 16), nullptr);
  EXPECT_EQ(LoadGuiFont("", "", 16), nullptr);
}
