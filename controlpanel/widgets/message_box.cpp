// The message box drawn as a modal dialog of the widget layer.
#include "controlpanel/widgets/message_box.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widget_state.h"
#include "controlpanel/widgets/widgets.h"

namespace {

constexpr float kMessageWrapWidth = 540;

void CopyCut(char* out, const char* text) {
  const size_t n = text ? strnlen(text, kWidgetTextMax) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

void Fill(const char* id, const char* title, const char* text, int kind, int buttons) {
  WidgetState* s = GetWidgetState(id);
  s->open = 1;
  s->kind = kind;
  s->buttons = buttons;
  CopyCut(s->title, title);
  CopyCut(s->text, text);
  ImGui::OpenPopup(s->title);
}

// The key action of a box: Escape 2, Enter 1 (not while the navigation
// cursor is shown on an item), else 0.
int BoxKeyAction(ImGuiWindow* box) {
  ImGuiContext& g = *GImGui;
  if (box->Appearing || g.NavWindow == nullptr || !ImGui::IsWindowChildOf(g.NavWindow, box, true)) return 0;
  if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) return 0;
  if (g.IO.WantTextInput || (g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID)) return 0;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return 2;
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  if (enter && (g.NavDisableHighlight || g.NavId == 0)) return 1;
  return 0;
}

}  // namespace

void ShowMessageBox(const char* id, const char* title, const char* text, int kind) { Fill(id, title, text, kind, 1); }

void ShowQuestionBox(const char* id, const char* title, const char* text, int kind) { Fill(id, title, text, kind, 2); }

void DrawMessageBox(const char* id, int* closed, int* yes) {
  WidgetState* s = GetWidgetState(id);
  if (s->open != 1) return;
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(s->title, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings, ImVec2(0, 0),
                        0, theme))
    return;
  const float f = ImGui::GetFontSize();
  ImGui::SetCursorPos(ImVec2(10, 40 - f * 0.25f));
  switch (s->kind) {
    case kMessageWarning: DrawWarningIcon(); break;
    case kMessageSuccess: DrawSuccessIcon(24, 24); break;
    case kMessageError: DrawErrorIcon(24, 24); break;
    default: DrawInfoIcon(24, 24); break;
  }
  // Lines longer than the program window can show are wrapped; the rule
  // stands one line below the text.
  ImGui::SetCursorPos(ImVec2(40, 40));
  ImGui::PushTextWrapPos(40 + kMessageWrapWidth);
  ImGui::TextUnformatted(s->text);
  ImGui::PopTextWrapPos();
  const float textHeight = ImGui::GetItemRectSize().y;
  ImGui::SetCursorPos(ImVec2(10, 40 + textHeight + f));
  ImGui::Separator();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + f / 2);
  const int key = BoxKeyAction(ImGui::GetCurrentWindow());
  const std::string title = s->title;
  const float width = ImGui::GetWindowWidth();
  auto finish = [&](int answer) {
    s->open = 0;
    if (closed) *closed = 1;
    if (yes && answer >= 0) *yes = answer;
    ImGui::CloseCurrentPopup();
  };
  if (s->buttons == 1) {
    ImGui::SetCursorPosX(width / 2 - 40);
    if (PrimaryButton(("Ok##" + title).c_str(), ImVec2(80, 0), theme) || key != 0) finish(-1);
  } else {
    ImGui::SetCursorPosX(width / 2 - 90);
    if (PrimaryButton(("YES##" + title).c_str(), ImVec2(80, 0), theme)) {
      finish(1);
    } else {
      SameLineButtonGap();
      if (ThemedButton(("NO##" + title).c_str(), ImVec2(80, 0), theme.SecondaryPalette, theme) || key != 0) finish(0);
    }
  }
  ImGui::SetItemDefaultFocus();
  ImGui::EndPopup();
}
