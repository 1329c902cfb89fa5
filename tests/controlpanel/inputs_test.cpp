// The input widgets in frames without a window: the integer field's
// stepping by click and arrow keys, its typed values, the radio ring and
// the text list's growth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controlpanel/widgets/inputs.h"
#include "tests/controlpanel/headless_gui.h"

namespace {

constexpr float kSpinWidth = 60;

// One integer field at a fixed place in a headless GUI, with mouse and key
// input fed frame by frame.
class SpinField {
 public:
  SpinField(int32_t value, int32_t min, int32_t max, const char* label) : value_(value), min_(min), max_(max) {
    snprintf(label_, sizeof label_, "%s", label);
    Frame();  // lays the field out
  }
  void Frame() {
    gui_.Frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      SpinInputInt(label_, &value_, min_, max_, kSpinWidth, 0);
      height_ = ImGui::GetItemRectSize().y;
      ImGuiWindow* w = ImGui::GetCurrentWindow();
      inputId_ = w->GetID((std::string(label_)).c_str());
      inputId_ = ImHashStr((std::string("##input_") + label_).c_str(), 0, inputId_);
    });
  }
  // Presses and releases the left button at (x, y) over two frames.
  void Click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
  }
  void ClickSpin(bool upperHalf) {
    const float s = kSpinWidth * 0.267f;
    Click(100 + kSpinWidth + s / 2, 100 + (upperHalf ? height_ * 0.25f : height_ * 0.75f));
  }
  void ClickText() { Click(100 + 20, 100 + height_ / 2); }
  void Key(int imguiKey) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[imguiKey]] = true;
    Frame();
    io.KeysDown[io.KeyMap[imguiKey]] = false;
    Frame();
  }
  void Type(const char* text) {
    for (const char* p = text; *p; ++p) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*p));
      Frame();
    }
  }
  void Clear() {
    Key(ImGuiKey_End);
    for (int i = 0; i < 12; ++i) Key(ImGuiKey_Backspace);
  }
  // The text the field shows while it is being edited.
  std::string EditedText() {
    ImGuiInputTextState* state = ImGui::GetInputTextState(inputId_);
    return state != nullptr ? std::string(state->TextA.Data) : std::string("(not active)");
  }
  int32_t value() const { return value_; }

 private:
  CHeadlessGui gui_;
  int32_t value_;
  int32_t min_, max_;
  char label_[64];
  float height_ = 0;
  ImGuiID inputId_ = 0;
};

}  // namespace

TEST(InputWidgets, SpinFieldStepsAndClampsAsTheUserWorksIt) {
  struct Case {
    const char* what;
    int32_t start, min, max;
    // 1 click upper half, 2 click lower half, 3 clear and Up, 4 type.
    int action;
    const char* typed;
    int32_t want;
    const char* wantText;  // edited text after the action, or null
  };
  const Case cases[] = {
      {"Up at the maximum keeps it", 10, 1, 10, 5, nullptr, 10, "10"},
      {"upper half at the maximum does nothing", 10, 1, 10, 1, nullptr, 10, nullptr},
      {"lower half steps down", 10, 1, 10, 2, nullptr, 9, nullptr},
      {"lower half at the minimum does nothing", 1, 1, 10, 2, nullptr, 1, nullptr},
      {"upper half steps up", 4, 1, 10, 1, nullptr, 5, nullptr},
      {"cleared then Up gives the minimum", 7, 3, 10, 3, nullptr, 3, "3"},
      {"typed 999 stays", 0, 0, 65535, 4, "999", 999, nullptr},
      {"typed 70000 gives the maximum", 0, 0, 65535, 4, "70000", 65535, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpinField field(c.start, c.min, c.max, c.what);
    switch (c.action) {
      case 1: field.ClickSpin(true); break;
      case 2: field.ClickSpin(false); break;
      case 3:
        field.ClickText();
        field.Clear();
        field.Key(ImGuiKey_UpArrow);
        break;
      case 4:
        field.ClickText();
        field.Clear();
        field.Type(c.typed);
        break;
      case 5:
        field.ClickText();
        field.Key(ImGuiKey_UpArrow);
        break;
    }
    EXPECT_EQ(field.value(), c.want);
    if (c.wantText != nullptr) {
      EXPECT_EQ(field.EditedText(), c.wantText);
    }
  }
}

TEST(InputWidgets, RadioRingIsDrawnOnlyOnTheCurrentValue) {
  CHeadlessGui gui;
  int32_t current = 2;
  gui.Frame([&] {
    StyledRadioButton("zero", &current, 0);
    StyledRadioButton("one", &current, 1);
    StyledRadioButton("two", &current, 2);
  });
  const std::vector<RadioRingSeen>& rings = RadioRingsDrawn();
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].value, 2);
  EXPECT_EQ(rings[0].frame, ImGui::GetFrameCount());
}

TEST(InputWidgets, TextListGrowsToSixteenThenByHalf) {
  TextList list;
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 1);
  EXPECT_EQ(list.items[0], nullptr);
  EXPECT_EQ(list.values[0], -1);
  int seen[40] = {};
  for (int i = 0; i < 40; ++i) {
    char* s = AppendTextListItem(&list, 8);
    ASSERT_NE(s, nullptr);
    snprintf(s, 9, "item%d", i);
    seen[i] = list.capacity;
  }
  EXPECT_EQ(seen[0], 16);
  EXPECT_EQ(seen[14], 16);
  EXPECT_EQ(seen[15], 24);
  EXPECT_EQ(seen[23], 36);
  EXPECT_EQ(seen[35], 54);
  EXPECT_EQ(list.count, 40);
  EXPECT_STREQ(list.items[0], "item0");
  EXPECT_STREQ(list.items[39], "item39");
  EXPECT_EQ(list.items[40], nullptr);
  EXPECT_EQ(list.values[39], -1);
}
