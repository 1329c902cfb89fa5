// The list view over the library's child window, table and tooltip.
#include "controlpanel/widgets/list_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widget_state.h"
#include "controlpanel/widgets/widgets.h"

namespace {

float ListPrefixWidth(const char* text, int n, void*) {
  return std::ceil(ImGui::CalcTextSize(text, text + n).x);
}

// This library version has no hover delay: the short one (0.15 s) is
// timed here, per cell rectangle.
bool ListCellHoveredLongEnough() {
  static ImGuiID hovered = 0;
  static int lastFrame = -2;
  static double since = 0;
  if (!ImGui::IsItemHovered()) return false;
  const ImVec2 a = ImGui::GetItemRectMin();
  const float place[2] = {a.x, a.y};
  const ImGuiID id = ImHashData(place, sizeof place, ImGui::GetCurrentWindow()->ID);
  const int frame = ImGui::GetFrameCount();
  if (id != hovered || frame > lastFrame + 1) since = ImGui::GetTime();
  hovered = id;
  lastFrame = frame;
  return ImGui::GetTime() - since >= 0.15;
}

// One cell's text, each line cut to the cell's width; the whole text in a
// tooltip when a line was cut and the cell is hovered.
void DrawListCellText(const char* text) {
  if (text == nullptr) text = "";
  const float avail = ImGui::GetContentRegionAvail().x;
  const float ellipsis = std::ceil(ImGui::CalcTextSize("...").x);
  const bool multi = strchr(text, '\n') != nullptr;
  if (multi) {
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  }
  bool cut = false;
  const char* line = text;
  for (;;) {
    const char* end = strchr(line, '\n');
    const int length = end != nullptr ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
    if (ListPrefixWidth(line, length, nullptr) <= avail) {
      ImGui::TextUnformatted(line, line + length);
    } else {
      const int keep = ListCutLength(length, avail, ellipsis, ListPrefixWidth, line, nullptr);
      const std::string shown = std::string(line, static_cast<size_t>(keep)) + "...";
      ImGui::TextUnformatted(shown.c_str());
      cut = true;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  if (multi) {
    ImGui::PopStyleVar();
    ImGui::EndGroup();
  }
  if (cut && ListCellHoveredLongEnough()) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(1, 1, 1, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0.1f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.125f, 0.125f, 0.125f, 1));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
  }
}

}  // namespace

int ListRowLines(const char* info) {
  if (info == nullptr || info[0] == 0 || info[1] != ';') return 1;
  const int lines = atoi(info + 2);
  return lines < 1 ? 1 : lines;
}

int ListCutLength(int length, float avail, float ellipsis, float (*textWidth)(const char*, int, void*),
                  const char* text, void* user) {
  int lo = 0, hi = length;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (textWidth(text, mid, user) <= avail - ellipsis)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int ListView(const char* id, int columns, int rows, ListCellTextFn cellText, void* user, const char* const* titles,
             const int* widths, int32_t* selected, ImFont* headerFont, float width, float height) {
  WidgetState* state = GetWidgetState(id);
  int32_t sel = state->selected;
  bool none = state->none != 0;
  bool focused = state->focused != 0;
  if (selected != nullptr && *selected != sel && *selected >= -1 && *selected < rows) {
    sel = *selected;
    if (sel == -1) none = true;
  }
  if (sel >= rows) sel = rows - 1;

  ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 cellPadding(12, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, cellPadding);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 2 * cellPadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, ImVec4(0.98f, 0.98f, 0.98f, 1));
  ImGui::PushStyleColor(ImGuiCol_TableBorderStrong, ImVec4(0.93f, 0.93f, 0.93f, 1));
  ImGui::PushStyleColor(ImGuiCol_TableBorderLight, ImVec4(0.93f, 0.93f, 0.93f, 1));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0.98f, 0.98f, 0.98f, 1));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.98f, 0.98f, 0.98f, 1));

  if (width <= 0) width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginChild(id, ImVec2(width, height), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  ImGuiWindow* child = ImGui::GetCurrentWindow();
  ImGuiContext& g = *GImGui;
  if (g.NavWindow != nullptr && (g.NavWindow == child || ImGui::IsWindowChildOf(g.NavWindow, child, false))) {
    focused = true;
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
             (!ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || ImGui::IsAnyItemActive())) {
    focused = false;
  }
  if (focused) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true)) {
      if (none) {
        none = false;
        if (rows > 0) sel = 0;
      } else if (sel < rows - 1) {
        ++sel;
      }
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true)) {
      if (sel == 0) {
        none = true;
        sel = -1;
      } else if (sel > 0) {
        --sel;
      }
    }
  }

  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 1, ImGui::GetCursorPosY() + 1));
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const std::string tableId = std::string("##listview_") + id;
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter |
                                ImGuiTableFlags_NoBordersInBody | ImGuiTableFlags_SizingStretchProp |
                                ImGuiTableFlags_PadOuterX | ImGuiTableFlags_ScrollY;
  if (columns > 0 && ImGui::BeginTable(tableId.c_str(), columns, flags, ImVec2(avail.x - 1, avail.y - 1))) {
    const float fontSize = ImGui::GetFontSize();
    if (titles != nullptr) {
      ImGui::TableSetupScrollFreeze(0, 1);
      for (int c = 0; c < columns; ++c) {
        if (c < columns - 1)
          ImGui::TableSetupColumn(titles[c], ImGuiTableColumnFlags_WidthFixed, static_cast<float>(widths[c]));
        else
          ImGui::TableSetupColumn(titles[c], ImGuiTableColumnFlags_WidthStretch);
      }
      PushFontAtLoadedSize(headerFont);
      ImGui::TableHeadersRow();
      ImGui::PopFont();
    }
    const float headerHeight = titles != nullptr ? 2 * cellPadding.y + fontSize + 16 : 0;
    const float rowHeight = fontSize + 16;
    char buffer[392];
    for (int r = 0; r < rows; ++r) {
      ImGui::TableNextRow();
      ImGuiWindow* tableWindow = ImGui::GetCurrentWindow();
      if (r == sel && selected != nullptr) {
        const float top = ImGui::GetCursorPosY();
        const float scroll = ImGui::GetScrollY();
        if (headerHeight + scroll > top)
          ImGui::SetScrollY(top - headerHeight);
        else if (top + rowHeight > scroll + tableWindow->Size.y)
          ImGui::SetScrollHereY(1);
      }
      buffer[0] = 0;
      const char* info = cellText(r, -1, buffer, user);
      const int lines = ListRowLines(info);
      const bool dimmed = info != nullptr && info[0] == '1';
      if (dimmed) {
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.4f);
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
      }
      if (ImGui::TableSetColumnIndex(0)) {
        ImGui::PushID(r);
        const ImVec4 face = r == sel ? ImVec4(0.98f, 0.98f, 0.98f, 1) : ImVec4(0.95f, 0.95f, 0.95f, 1);
        ImGui::PushStyleColor(ImGuiCol_Header, face);
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, face);
        const ImVec2 cell = ImGui::GetCursorPos();
        const ImVec2 rowMin = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##selectable", r == sel,
                             ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                             ImVec2(0, lines > 1 ? lines * fontSize : 0))) {
          sel = r;
          none = false;
          focused = true;
        }
        if (r == sel) {
          const GuiTheme& theme = *GetTheme();
          const nv_rgba_t& a = theme.AccentColor;
          const float left = ImGui::TableGetCellBgRect(ImGui::GetCurrentTable(), 0).Min.x;
          ImGui::GetWindowDrawList()->AddRectFilled(
              ImVec2(left + 5, rowMin.y - cellPadding.y + 3),
              ImVec2(left + 8, rowMin.y - cellPadding.y + 2 * fontSize + (lines - 1) * fontSize - 3),
              ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, a.a)));
        }
        ImGui::SetCursorPos(cell);
        buffer[0] = 0;
        DrawListCellText(cellText(r, 0, buffer, user));
        ImGui::PopStyleColor(2);
        ImGui::PopID();
      }
      for (int c = 1; c < columns; ++c) {
        if (!ImGui::TableSetColumnIndex(c)) continue;
        buffer[0] = 0;
        DrawListCellText(cellText(r, c, buffer, user));
      }
      if (dimmed) ImGui::PopStyleVar(2);
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor(6);
  ImGui::PopStyleVar(4);
  if (selected != nullptr) *selected = sel;
  state->focused = focused ? 1 : 0;
  state->none = none ? 1 : 0;
  state->selected = sel;
  return sel;
}
