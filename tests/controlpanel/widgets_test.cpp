// The widget layer, state store and modal dialogs in frames without a window.
#include <gtest/gtest.h>

#include <string>

#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widget_state.h"
#include "controlpanel/widgets/widgets.h"
#include "tests/controlpanel/headless_gui.h"

namespace {

// Whether the popup window of that name was drawn this frame.
bool Drawn(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active && !w->Hidden;
}

}  // namespace

TEST(WidgetLayer, FooterOfTwoButtonsStartsAt395InA640WideWindow) {
  CHeadlessGui gui;
  ImVec2 at;
  gui.Frame([&] { at = BeginDialogFooter(2, 0, *GetTheme()); });
  EXPECT_FLOAT_EQ(at.x, 640 - 15 - 220 - 10);
  EXPECT_FLOAT_EQ(at.y, 570 - 12 - (12 + ImGui::GetFontSize()));
}

TEST(WidgetLayer, WebColourPacksRedIntoTheLowByteWithFullOpacity) {
  EXPECT_EQ(ColorFromRgbHex(0x336699), 0xFF996633u);
  EXPECT_EQ(ColorFromRgbHex(0x000000), 0xFF000000u);
}

TEST(WidgetLayer, OneIdTextIsOneRecordAndCaseMakesAnother) {
  WidgetState* a = GetWidgetState("List##accounts");
  a->selected = 3;
  EXPECT_EQ(GetWidgetState("List##accounts"), a);
  EXPECT_EQ(GetWidgetState("List##accounts")->selected, 3);
  WidgetState* b = GetWidgetState("list##accounts");
  EXPECT_NE(a, b);
  EXPECT_EQ(b->selected, -1);
  EXPECT_EQ(b->kind, 1);
  EXPECT_EQ(b->buttons, 1);
  EXPECT_EQ(b->firstFrame, 1);
}

TEST(WidgetLayer, MessageBoxTextsAreCutAt390Characters) {
  CHeadlessGui gui;
  const std::string text(500, 'x');
  gui.Frame([&] { ShowMessageBox("##cut", text.c_str(), text.c_str(), kMessageWarning); });
  WidgetState* s = GetWidgetState("##cut");
  EXPECT_EQ(std::string(s->text).size(), 390u);
  EXPECT_EQ(std::string(s->title).size(), 390u);
  EXPECT_EQ(s->open, 1);
  EXPECT_EQ(s->kind, kMessageWarning);
}

// The frame of its opening counted, in which a dialog is first drawn.
TEST(ModalDialog, AFixedSizeDialogIsFirstDrawnInItsThirdFrame) {
  CHeadlessGui gui;
  int first = 0;
  for (int frame = 1; frame <= 8 && first == 0; ++frame) {
    gui.Frame([&] {
      if (frame == 1) ImGui::OpenPopup("Fixed");
      if (BeginModalDialog("Fixed", 0, ImVec2(300, 200), 0, *GetTheme())) {
        ImGui::TextUnformatted("content");
        if (Drawn("Fixed")) first = frame;
        ImGui::EndPopup();
      }
    });
  }
  EXPECT_EQ(first, 3);
}

TEST(ModalDialog, AnAutoSizedDialogWaitsForTwoEqualFramesOrItsSeventh) {
  struct Case {
    int growingFrames;  // frames in which the content still grows
    int expectedFirst;
  } cases[] = {{3, 6}, {100, 7}};
  for (const Case& c : cases) {
    CHeadlessGui gui;
    int first = 0;
    for (int frame = 1; frame <= 12 && first == 0; ++frame) {
      gui.Frame([&] {
        if (frame == 1) ImGui::OpenPopup("Auto");
        if (BeginModalDialog("Auto", ImGuiWindowFlags_AlwaysAutoResize, ImVec2(0, 0), 0, *GetTheme())) {
          const int width = 100 + 20 * std::min(frame, c.growingFrames);
          ImGui::Dummy(ImVec2(float(width), 40));
          if (Drawn("Auto")) first = frame;
          ImGui::EndPopup();
        }
      });
    }
    EXPECT_GE(first, 4) << c.growingFrames;
    EXPECT_LE(first, c.expectedFirst) << c.growingFrames;
  }
}

TEST(ModalDialog, AFadeOfThreeQuartersOfASecondIsFullAfter45FramesAndHalfwayAtHalfTime) {
  // At 60 frames a second: from the first drawn frame to full opacity.
  {
    CHeadlessGui gui;
    int drawn = 0, fullAfter = 0;
    for (int frame = 1; frame <= 80 && fullAfter == 0; ++frame) {
      gui.Frame([&] {
        if (frame == 1) ImGui::OpenPopup("Fade");
        if (BeginModalDialog("Fade", 0, ImVec2(300, 200), 0.75f, *GetTheme())) {
          const float alpha = ImGui::GetStyle().Alpha;
          if (Drawn("Fade")) {
            ++drawn;
            if (alpha >= 1.0f) fullAfter = drawn;
          }
          EndAnimatedModal();
        }
      });
    }
    EXPECT_EQ(fullAfter, 45);
  }
  // Frames of 0.075 s: t = 0.5 in the fifth drawn frame.
  {
    CHeadlessGui gui;
    ImGui::GetIO().DeltaTime = 0.075f;
    int drawn = 0;
    float alpha = 0, top = 0;
    for (int frame = 1; frame <= 20 && drawn < 5; ++frame) {
      gui.Frame([&] {
        if (frame == 1) ImGui::OpenPopup("Slide");
        if (BeginModalDialog("Slide", 0, ImVec2(300, 200), 0.75f, *GetTheme())) {
          if (Drawn("Slide")) {
            ++drawn;
            alpha = ImGui::GetStyle().Alpha;
            top = ImGui::GetWindowPos().y;
          }
          EndAnimatedModal();
        }
      });
    }
    EXPECT_NEAR(alpha, 0.5f, 1e-4);
    EXPECT_NEAR(top, 570 / 2.0f - 100 + 14, 0.01);
  }
}

namespace {

// A settings dialog with a message box opened over it; the dialog's key
// actions are counted.
struct StackedDialogs {
  CHeadlessGui gui;
  int frame = 0;
  int dialogActions = 0;
  int boxClosed = 0;
  bool dialogShown = false;
  void Run(int frames, const std::function<void()>& before = nullptr) {
    for (int i = 0; i < frames; ++i) {
      if (before) before();
      gui.Frame([&] {
        if (frame == 0) ImGui::OpenPopup("Settings");
        dialogShown = false;
        if (BeginModalDialog("Settings", 0, ImVec2(400, 300), 0, *GetTheme())) {
          dialogShown = Drawn("Settings");
          if (frame == 5) ShowMessageBox("##box", "Norvane Monitor", "Saved.", kMessageInfo);
          DrawMessageBox("##box", &boxClosed, nullptr);
          if (ModalKeyAction() != 0) ++dialogActions;
          ImGui::EndPopup();
        }
      });
      ++frame;
    }
  }
};

}  // namespace

TEST(ModalDialog, EscapeInAMessageBoxOverADialogClosesOnlyTheBox) {
  StackedDialogs d;
  d.Run(15);
  ASSERT_EQ(GetWidgetState("##box")->open, 1);
  d.gui.PressKey(kTestKeyEscape);
  d.Run(1);
  EXPECT_EQ(d.boxClosed, 1);
  EXPECT_EQ(GetWidgetState("##box")->open, 0);
  d.Run(3);
  EXPECT_EQ(d.dialogActions, 0);
  EXPECT_TRUE(d.dialogShown);
  // With the box gone, Escape reaches the dialog.
  d.gui.PressKey(kTestKeyEscape);
  d.Run(1);
  EXPECT_EQ(d.dialogActions, 1);
}

TEST(ModalDialog, EnterWhileTypingInATextFieldDoesNotAct) {
  CHeadlessGui gui;
  char field[64] = "abc";
  int actions = 0;
  for (int frame = 0; frame < 12; ++frame) {
    if (frame == 10) gui.PressKey(kTestKeyEnter);
    gui.Frame([&] {
      if (frame == 0) ImGui::OpenPopup("Typing");
      if (BeginModalDialog("Typing", 0, ImVec2(400, 300), 0, *GetTheme())) {
        if (frame == 4) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", field, sizeof field);
        if (ModalKeyAction() == 1) ++actions;
        ImGui::EndPopup();
      }
    });
  }
  EXPECT_EQ(actions, 0);
}

TEST(MessageBox, EnterInAYesNoBoxAnswersNoAndInAnOkBoxCloses) {
  struct Case {
    bool question;
    int key;
  } cases[] = {{true, kTestKeyEnter}, {true, kTestKeyEscape}, {false, kTestKeyEnter}, {false, kTestKeyPadEnter}};
  for (const Case& c : cases) {
    CHeadlessGui gui;
    int closed = 0, yes = -1;
    for (int frame = 0; frame < 10; ++frame) {
      if (frame == 8) gui.PressKey(c.key);
      gui.Frame([&] {
        if (frame == 0) {
          if (c.question)
            ShowQuestionBox("##ask", "Norvane Monitor", "Replace the certificate?", kMessageWarning);
          else
            ShowMessageBox("##ask", "Norvane Monitor", "Done.", kMessageSuccess);
        }
        DrawMessageBox("##ask", &closed, &yes);
      });
    }
    EXPECT_EQ(closed, 1) << c.question << " " << c.key;
    EXPECT_EQ(yes, c.question ? 0 : -1) << c.key;
  }
}

TEST(ModalDialog, WorkAreaFittingShrinksToTheRoomButNeverBelow240) {
  const nv_work_area_t area{0, 0, 1280, 1024};
  struct Case {
    float height, centreY, expected;
  } cases[] = {
      {600, 512, 600},   // fits
      {1200, 512, 1016}, // the room: 2 x (512 - 4)
      {1200, 100, 240},  // room 192: never below 240
      {200, 100, 200},   // smaller than 240 stays as it is
      {300, 100, 240},
  };
  for (const Case& c : cases) {
    const ImVec2 fitted = FitModalHeightIn(ImVec2(610, c.height), 640, c.centreY, area, 1.0f);
    EXPECT_FLOAT_EQ(fitted.y, c.expected) << c.height << " at " << c.centreY;
    EXPECT_FLOAT_EQ(fitted.x, 610);
  }
  float shift = 0;
  const ImVec2 s = FitSlidingModalIn(ImVec2(760, 580), 640, 800, area, *GetTheme(), &shift);
  EXPECT_FLOAT_EQ(s.y, 580);
  EXPECT_FLOAT_EQ(shift, 800 + 290 + 28 - 1024);
}
