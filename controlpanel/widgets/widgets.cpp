// Themed buttons, the footer row, text helpers and status icons.
#include "controlpanel/widgets/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "controlpanel/widgets/test_hook.h"
#include "controlpanel/widgets/theme.h"

namespace {

IWidgetTestHook* g_hook = nullptr;

ImVec4 V(const nv_rgba_t& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

void SetWidgetTestHook(IWidgetTestHook* hook) { g_hook = hook; }
IWidgetTestHook* WidgetTestHook() { return g_hook; }

bool WidgetReachable() {
  ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  return modal == nullptr || ImGui::IsWindowChildOf(ImGui::GetCurrentWindow(), modal, true);
}

bool ThemedButton(const char* label, const ImVec2& size, const ButtonPalette& palette, const GuiTheme& theme) {
  const float s = theme.Scale;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(theme.ButtonPadX * s, theme.ButtonPadY * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, theme.ButtonBorder * s);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme.ButtonRounding * s);
  ImGui::PushStyleColor(ImGuiCol_Button, V(palette.face));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, V(palette.hovered));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, V(palette.pressed));
  ImGui::PushStyleColor(ImGuiCol_Border, V(palette.border));
  ImGui::PushStyleColor(ImGuiCol_Text, V(palette.text));
  bool clicked = ImGui::ButtonEx(label, ImVec2(size.x * s, size.y * s), 0);
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(3);
  if (g_hook != nullptr && !ImGui::GetCurrentWindow()->SkipItems) {
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0 && WidgetReachable();
    g_hook->Seen(label, enabled);
    if (enabled && !clicked && g_hook->Press(label)) clicked = true;
  }
  return clicked;
}

bool PrimaryButton(const char* label, const ImVec2& size, const GuiTheme& theme) {
  return ThemedButton(label, size, theme.PrimaryPalette, theme);
}

bool SecondaryButton(const char* label, const ImVec2& size) {
  const GuiTheme& theme = *GetTheme();
  const bool clicked = ThemedButton(label, size, theme.SecondaryPalette, theme);
  if (ImGui::IsItemHovered()) {
    ImVec4 face = V(theme.PrimaryPalette.face);
    face.w *= ImGui::GetStyle().Alpha;
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(face), theme.ButtonRounding * theme.Scale, 0, 1.0f);
  }
  return clicked;
}

void SameLineButtonGap() { ImGui::SameLine(0, GetTheme()->ButtonGap * GetTheme()->Scale); }

float FooterTop(const GuiTheme& theme) {
  const float s = theme.Scale;
  return ImGui::GetScrollY() + ImGui::GetWindowHeight() - theme.FooterBottomMargin * s -
         (2 * theme.ButtonPadY * s + ImGui::GetFontSize());
}

ImVec2 BeginDialogFooter(int count, float width, const GuiTheme& theme) {
  const float s = theme.Scale;
  if (width <= 0) width = theme.FooterButtonWidth;
  const float top = FooterTop(theme);
  ImGui::SetCursorPos(ImVec2(theme.FooterLeft * s, top - theme.FooterRuleGap * s));
  if (!ImGui::GetCurrentWindow()->SkipItems) ImGui::Separator();
  const float x = ImGui::GetScrollX() + ImGui::GetWindowWidth() - theme.FooterRightMargin * s -
                  count * width * s - theme.ButtonGap * s * (count - 1);
  ImGui::SetCursorPos(ImVec2(x, top));
  return ImVec2(x, top);
}

void MutedWrappedText(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void WrappedTextWidth(const char* text, const GuiTheme& theme, float width) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width * theme.Scale);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void PushFontAtLoadedSize(ImFont* font) { ImGui::PushFont(font != nullptr ? font : ImGui::GetFont()); }

uint32_t ColorFromRgbHex(uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

uint32_t ProblemColor() { return IM_COL32(190, 40, 40, 255); }
uint32_t WarningColor() { return IM_COL32(150, 92, 0, 255); }
uint32_t SuccessColor() { return IM_COL32(0, 120, 60, 255); }

namespace {

// The glyph centred on c in white (or the given colour).
void CentredGlyph(ImDrawList* dl, ImVec2 c, const char* glyph, ImU32 colour) {
  const ImVec2 size = ImGui::CalcTextSize(glyph);
  dl->AddText(ImVec2(c.x - std::ceil(size.x) / 2, c.y - size.y / 2), colour, glyph);
}

// After an icon the cursor stands 8 px right of it, on the same line.
void AfterIcon(ImVec2 start, float width) { ImGui::SetCursorScreenPos(ImVec2(start.x + width + 8, start.y)); }

}  // namespace

void DrawInfoIcon(float width, float height) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + width / 2, p.y + height / 2);
  const float r = 0.4f * width;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), IM_COL32(70, 130, 220, 255), 4);
  dl->AddRect(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), IM_COL32(50, 100, 180, 255), 4, 0, 2);
  CentredGlyph(dl, c, "i", IM_COL32_WHITE);
  AfterIcon(p, width);
}

void DrawSuccessIcon(float width, float height) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + width / 2, p.y + height / 2);
  const float r = 0.4f * width;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (r >= 0.5f) {
    dl->AddCircleFilled(c, r, IM_COL32(50, 200, 50, 255), 48);
    dl->AddCircle(c, r - 0.5f, IM_COL32(30, 150, 30, 255), 48, 2);
  }
  const float s = 0.6f * r;
  const ImVec2 pts[3] = {ImVec2(c.x - 0.6f * s, c.y), ImVec2(c.x - 0.15f * s, c.y + 0.4f * s),
                         ImVec2(c.x + 0.75f * s, c.y - 0.45f * s)};
  dl->AddPolyline(pts, 3, IM_COL32_WHITE, 0, 2.3f);
  AfterIcon(p, width);
}

void DrawErrorIcon(float width, float height) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + width / 2, p.y + height / 2);
  const float r = 0.4f * width;
  ImVec2 pts[8];
  for (int k = 0; k < 8; ++k) {
    const float a = k * 3.14159265f / 4;
    pts[k] = ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a));
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddConvexPolyFilled(pts, 8, IM_COL32(220, 50, 50, 255));
  dl->AddPolyline(pts, 8, IM_COL32(180, 30, 30, 255), ImDrawFlags_Closed, 2);
  CentredGlyph(dl, c, "!", IM_COL32_WHITE);
  AfterIcon(p, width);
}

void DrawWarningIcon() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a(p.x + 12, p.y + 2), b(p.x + 2, p.y + 22), c(p.x + 22, p.y + 22);
  dl->AddTriangleFilled(a, b, c, IM_COL32(255, 180, 0, 255));
  dl->AddTriangle(a, b, c, IM_COL32(200, 140, 0, 255), 2);
  dl->AddText(ImVec2(p.x + 10.08f, p.y + 6), IM_COL32_BLACK, "!");
  ImGui::SetCursorScreenPos(ImVec2(p.x + 32, p.y));
}
