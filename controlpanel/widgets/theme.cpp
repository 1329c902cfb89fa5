// The theme record's defaults and its copy into the GUI style.
#include "controlpanel/widgets/theme.h"

#include <imgui.h>

#include <mutex>

namespace {

nv_rgba_t C(float r, float g, float b, float a = 1) { return nv_rgba_t{r, g, b, a}; }

void FillDefaults(GuiTheme* t) {
  *t = GuiTheme{};
  t->PrimaryPalette = {C(0.04f, 0.36f, 0.66f), C(0.03f, 0.30f, 0.57f), C(0.02f, 0.25f, 0.48f),
                       C(0.04f, 0.36f, 0.66f), C(1, 1, 1)};
  t->SecondaryPalette = {C(1, 1, 1), C(0.93f, 0.96f, 0.99f), C(0.86f, 0.92f, 0.98f), C(0.76f, 0.80f, 0.85f),
                         C(0.12f, 0.16f, 0.21f)};
  t->TextColor = C(0.12f, 0.16f, 0.21f);
  t->TextMutedColor = C(0.40f, 0.44f, 0.49f);
  t->WindowColor = C(0.96f, 0.97f, 0.98f);
  t->TitleColor = C(0.94f, 0.96f, 0.98f);
  t->TitleActiveColor = C(0.89f, 0.93f, 0.97f);
  t->SeparatorColor = C(0.82f, 0.86f, 0.90f);
  t->PopupColor = C(1, 1, 1);
  t->AccentColor = C(0, 0.47f, 0.84f);
  t->AccentDeepColor = C(0, 0.37f, 0.74f);
}

ImVec4 V(const nv_rgba_t& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

GuiTheme* GetTheme() {
  static GuiTheme theme;
  static std::once_flag once;
  std::call_once(once, [] { FillDefaults(&theme); });
  return &theme;
}

float ThemeScaled(float value) { return value * GetTheme()->Scale; }

nv_rgba_t Rgba255(int r, int g, int b, int a) { return nv_rgba_t{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

void ApplyThemeToStyle(const GuiTheme& theme) {
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_Text] = V(theme.TextColor);
  style.Colors[ImGuiCol_TextDisabled] = V(theme.TextMutedColor);
  style.Colors[ImGuiCol_WindowBg] = V(theme.WindowColor);
  style.Colors[ImGuiCol_PopupBg] = V(theme.PopupColor);
  style.Colors[ImGuiCol_TitleBg] = V(theme.TitleColor);
  style.Colors[ImGuiCol_TitleBgActive] = V(theme.TitleActiveColor);
  style.Colors[ImGuiCol_Separator] = V(theme.SeparatorColor);
  style.ScrollbarSize = theme.ScrollbarSize * theme.Scale;
  style.ScrollbarRounding = theme.ScrollbarRounding * theme.Scale;
}

void ApplyPanelLook(GuiTheme* t) {
  t->PrimaryPalette.face = Rgba255(85, 79, 3);
  t->PrimaryPalette.hovered = Rgba255(73, 68, 3);
  t->PrimaryPalette.pressed = Rgba255(62, 57, 2);
  t->PrimaryPalette.border = Rgba255(85, 79, 3);
  t->PrimaryPalette.text = Rgba255(255, 255, 255);
  t->SecondaryPalette.hovered = Rgba255(241, 241, 235);
  t->SecondaryPalette.pressed = Rgba255(228, 227, 215);
  t->SecondaryPalette.border = Rgba255(128, 133, 137);
  t->AccentColor = Rgba255(85, 79, 3);
  t->AccentDeepColor = Rgba255(60, 54, 0);
  ImGuiStyle& style = ImGui::GetStyle();
  style.DisabledAlpha = 0.7f;
  style.Colors[ImGuiCol_NavHighlight] = ImVec4(85 / 255.0f, 79 / 255.0f, 3 / 255.0f, 1);
  ApplyThemeToStyle(*t);
}
