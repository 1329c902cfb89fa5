// Modal dialog bookkeeping in the opening window's storage.
#include "controlpanel/widgets/modal_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "controlpanel/platform/work_area.h"
#include "controlpanel/widgets/theme.h"

namespace {

constexpr ImGuiID Tag(const char t[5]) {
  return (ImGuiID(uint8_t(t[0])) << 24) | (ImGuiID(uint8_t(t[1])) << 16) | (ImGuiID(uint8_t(t[2])) << 8) |
         ImGuiID(uint8_t(t[3]));
}

int g_consumedFrame = -1;
bool g_moving = false;

bool WorkAreaOfCurrentWindow(float* cx, float* cy, nv_work_area_t* area) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  *cx = w->Pos.x + w->Size.x / 2;
  *cy = w->Pos.y + w->Size.y / 2;
  // Window positions are relative to the program window; the work area is in
  // screen pixels.
  int ox = 0, oy = 0;
  ProgramWindowScreenOrigin(&ox, &oy);
  *cx += ox;
  *cy += oy;
  return MonitorWorkArea(int(*cx), int(*cy), area);
}

}  // namespace

void ModalDialogsFrameStart() { g_moving = false; }
bool ModalDialogsMoving() { return g_moving; }

bool BeginModalDialog(const char* name, int flags, const ImVec2& size, float appearSeconds, const GuiTheme& theme) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* parent = g.CurrentWindow;
  const ImGuiID id = parent->GetID(name);
  ImGuiStorage* S = &parent->StateStorage;
  const int F = g.FrameCount;
  const bool open = ImGui::IsPopupOpen(id, ImGuiPopupFlags_None);
  if (open) {
    if (S->GetInt(id ^ Tag("QCPO"), -2) != F - 1) {
      S->SetInt(id ^ Tag("QCRD"), 0);
      S->SetInt(id ^ Tag("QCST"), 0);
      S->SetInt(id ^ Tag("QCAT"), 0);
      S->SetInt(id ^ Tag("QCGR"), 0);
      S->SetFloat(id ^ Tag("QCAP"), 0.0f);
    }
    S->SetInt(id ^ Tag("QCPO"), F);
  } else {
    S->SetInt(id ^ Tag("QCPO"), -2);
  }
  const bool ready = S->GetInt(id ^ Tag("QCRD"), 0) != 0;
  const bool animated = appearSeconds > 0;
  ImGuiWindow* own = animated ? ImGui::FindWindowByName(name) : nullptr;

  float alpha = 1, offset = 0;
  bool animating = false, grabbed = false;
  if (animated && ready) {
    const float before = S->GetFloat(id ^ Tag("QCAP"), 0.0f);
    float t = std::min(before + std::min(g.IO.DeltaTime, 0.1f) / appearSeconds, 1.0f);
    if (t > 1.0f - 1e-4f) t = 1.0f;  // sums of frame times land just short of the end
    S->SetFloat(id ^ Tag("QCAP"), t);
    animating = before < 1;
    alpha = (3 - 2 * t) * t * t;
    offset = theme.SlideDistance * theme.Scale * (1 - alpha);
    grabbed = S->GetInt(id ^ Tag("QCGR"), 0) != 0 ||
              (own != nullptr && g.MovingWindow != nullptr && g.MovingWindow->RootWindow == own->RootWindow);
    if (grabbed) {
      S->SetInt(id ^ Tag("QCGR"), 1);
      offset = 0;
    }
  }
  if (open && (!ready || animating)) g_moving = true;

  const ImGuiCond cond = (!ready || (animating && !grabbed)) ? ImGuiCond_Always : ImGuiCond_Appearing;
  const ImVec2 centre(parent->Pos.x + parent->Size.x / 2, parent->Pos.y + parent->Size.y / 2 + offset);
  if (size.x > 0 && size.y > 0) {
    // A known size is centred here: this library places a window by a pivot
    // only after its first (hidden) frame.
    const ImVec2 scaled(size.x * theme.Scale, size.y * theme.Scale);
    ImGui::SetNextWindowSize(scaled, ImGuiCond_Always);
    // One larger than the window that opens it (a dialog opened from a
    // dialog) keeps its left and top edges inside the program window, which
    // grows to hold it.
    const ImVec2 home = ImGui::GetMainViewport()->Pos;
    const float x = std::max(std::floor(centre.x - scaled.x / 2), home.x + 8);
    const float y = std::max(std::floor(centre.y - scaled.y / 2), home.y + 8);
    ImGui::SetNextWindowPos(ImVec2(x, y), cond);
  } else {
    // The size from the frames before (it settles hidden) keeps a wide one
    // inside the program window the same way.
    ImVec2 at = centre;
    if (ImGuiWindow* known = ImGui::FindWindowByName(name); known != nullptr && known->Size.x > 0) {
      const ImVec2 home = ImGui::GetMainViewport()->Pos;
      at.x = std::max(at.x, home.x + 8 + known->Size.x / 2);
      at.y = std::max(at.y, home.y + 8 + known->Size.y / 2);
    }
    ImGui::SetNextWindowPos(at, cond, ImVec2(0.5f, 0.5f));
  }
  if (animated) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  if (!open) {
    g.NextWindowData.ClearFlags();
    if (animated) ImGui::PopStyleVar();
    return false;
  }
  if (!ImGui::BeginPopupModal(name, nullptr, flags | ImGuiWindowFlags_NoCollapse)) {
    if (animated) ImGui::PopStyleVar();
    return false;
  }
  ImGuiWindow* w = g.CurrentWindow;
  ImGuiWindow* top = ImGui::GetTopMostPopupModal();
  if (top == nullptr || top == w) {
    if (!ready) g.DimBgRatio = 0;
    if (animating) g.DimBgRatio = std::min(g.DimBgRatio, alpha);
  }
  if (ready) return true;

  const bool stable = w->HiddenFramesCannotSkipItems == 0 && w->Size.x == S->GetFloat(id ^ Tag("QCWD"), 0) &&
                      w->Size.y == S->GetFloat(id ^ Tag("QCHT"), 0) && w->Pos.x == S->GetFloat(id ^ Tag("QCPX"), 0) &&
                      w->Pos.y == S->GetFloat(id ^ Tag("QCPY"), 0);
  const int steady = stable ? S->GetInt(id ^ Tag("QCST"), 0) + 1 : 0;
  S->SetInt(id ^ Tag("QCST"), steady);
  S->SetFloat(id ^ Tag("QCWD"), w->Size.x);
  S->SetFloat(id ^ Tag("QCHT"), w->Size.y);
  S->SetFloat(id ^ Tag("QCPX"), w->Pos.x);
  S->SetFloat(id ^ Tag("QCPY"), w->Pos.y);
  const int attempts = S->GetInt(id ^ Tag("QCAT"), 0);
  S->SetInt(id ^ Tag("QCAT"), attempts + 1);
  bool nowReady = false;
  if (steady >= 2 || attempts >= 6) {
    S->SetInt(id ^ Tag("QCRD"), 1);
    nowReady = true;
  }
  // Laid out and measured, but not drawn.
  if (!(nowReady && !animated)) w->Hidden = true;
  return true;
}

void EndAnimatedModal() {
  ImGui::EndPopup();
  ImGui::PopStyleVar();
}

int ModalKeyAction() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* w = g.CurrentWindow;
  const int F = g.FrameCount;
  const ImGuiID key = w->GetID("##nvgui_modal_popup_above");
  bool above = false;
  if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) {
    w->StateStorage.SetInt(key, F);
    above = true;
  } else if (w->StateStorage.GetInt(key, -10) + 1 == F) {
    above = true;
  }
  const bool blocked = above || g.NavWindow == nullptr || !ImGui::IsWindowChildOf(g.NavWindow, w, true) ||
                       w->Appearing;
  const bool typing = g.IO.WantTextInput || (g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID);
  if (typing || blocked || F == g_consumedFrame) return 0;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    g_consumedFrame = F;
    return 2;
  }
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  if (enter && (g.NavDisableHighlight || g.NavId == 0)) {
    g_consumedFrame = F;
    return 1;
  }
  return 0;
}

void FocusDefaultButton(const char* id) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* w = g.CurrentWindow;
  if (g.NavId == 0 || g.NavDisableHighlight || g.NavWindow == nullptr) return;
  if (g.NavWindow->RootWindow != w->RootWindow) return;
  const bool disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0 && g.LastItemData.ID == g.NavId;
  if (g.NavIdIsAlive && !disabled) return;
  ImGui::SetFocusID(w->GetID(id), w);
  g.NavDisableHighlight = false;
}

ImVec2 FitModalHeightIn(const ImVec2& size, float cx, float cy, const nv_work_area_t& area, float scale) {
  const float room = 2 * (std::min(cy - area.top, area.bottom - cy) - 4);
  const float h = size.y * scale;
  const float fitted = h <= room ? h : std::max(room, std::min(h, 240.0f));
  return ImVec2(size.x, fitted / scale);
}

ImVec2 FitSlidingModalIn(const ImVec2& size, float cx, float cy, const nv_work_area_t& area, const GuiTheme& theme,
                         float* shift) {
  const float d = theme.SlideDistance * theme.Scale;
  float h = size.y * theme.Scale;
  const float room = area.bottom - area.top - d;
  if (h > room) h = std::min(h, std::max(room, 240.0f));
  const float below = cy + h / 2 + d - area.bottom;
  const float aboveRoom = cy - h / 2 - area.top;
  *shift = (below > 0 && aboveRoom > 0) ? std::min(below, aboveRoom) : 0;
  return ImVec2(size.x, h / theme.Scale);
}

ImVec2 FitModalHeight(const ImVec2& size) {
  float cx, cy;
  nv_work_area_t area;
  if (!WorkAreaOfCurrentWindow(&cx, &cy, &area)) return size;
  return FitModalHeightIn(size, cx, cy, area, GetTheme()->Scale);
}

ImVec2 FitSlidingModal(const ImVec2& size, float* shift) {
  float cx, cy;
  nv_work_area_t area;
  *shift = 0;
  if (!WorkAreaOfCurrentWindow(&cx, &cy, &area)) return size;
  return FitSlidingModalIn(size, cx, cy, area, *GetTheme(), shift);
}

void LimitNextModalHeight() {
  float cx, cy;
  nv_work_area_t area;
  float limit = FLT_MAX;
  if (WorkAreaOfCurrentWindow(&cx, &cy, &area)) {
    const float room = 2 * (std::min(cy - area.top, area.bottom - cy) - 4);
    limit = std::max(room, 240.0f);
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, limit));
}
