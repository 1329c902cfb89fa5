// The link, start-mode note and tier helpers.
#include "controlpanel/panel_helpers.h"

#include <imgui.h>

#include "controlpanel/platform/opener.h"
#include "controlpanel/widgets/test_hook.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "web/access/accounts/tiers.h"

void UrlLink(const char* label, const char* url) {
  const nv_rgba_t& face = GetTheme()->PrimaryPalette.face;
  const ImU32 colour = ImGui::GetColorU32(ImVec4(face.r, face.g, face.b, face.a));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  bool clicked = false;
  if (ImGui::IsItemHovered()) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), colour, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  }
  if (IWidgetTestHook* hook = WidgetTestHook()) {
    const bool reachable = WidgetReachable();
    hook->Seen(label, reachable);
    if (reachable && !clicked && hook->Press(label)) clicked = true;
  }
  if (clicked) {
    std::string reason;
    OpenWithDesktop(url, &reason);
  }
}

const char* StartModeNote(int startType) {
  if (startType == 3) return "The service is set to start manually; General Settings changes that.";
  if (startType == 4) return "The service is masked in systemd; General Settings changes that.";
  return "";
}

int TierIndexFromName(const char* text) {
  if (text == nullptr || *text == 0) return -1;
  const int rank = TierRank(TrimLowerAscii(text));
  return rank >= 1 && rank <= 3 ? rank - 1 : -1;
}
