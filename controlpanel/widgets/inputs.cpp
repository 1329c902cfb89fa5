// Underlined text field, check box, radio button, combo box, integer field.
#include "controlpanel/widgets/inputs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widget_state.h"

namespace {

ImVec4 V(const nv_rgba_t& c) { return ImVec4(c.r, c.g, c.b, c.a); }

std::map<ImGuiID, SpinState>& SpinStates() {
  static std::map<ImGuiID, SpinState> states;
  return states;
}

std::vector<RadioRingSeen>& Rings() {
  static std::vector<RadioRingSeen> rings;
  return rings;
}

struct SpinRange {
  int32_t min;
  int32_t max;
};

// The text as a decimal number; 0 when it is not one (clamped later).
long long DecimalValue(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (end == text) return 0;
  return v;
}

int32_t Clamp(long long v, int32_t min, int32_t max) {
  if (v < min) return min;
  if (v > max) return max;
  return static_cast<int32_t>(v);
}

}  // namespace

TextList::TextList() {
  items = static_cast<char**>(calloc(1, sizeof(char*)));
  values = static_cast<int32_t*>(malloc(sizeof(int32_t)));
  values[0] = -1;
}

TextList::~TextList() {
  for (int i = 0; i < count; ++i) free(items[i]);
  free(items);
  free(values);
}

char* AppendTextListItem(TextList* list, int room) {
  if (list->count + 1 >= list->capacity) {
    int c = list->capacity < 16 ? 16 : list->capacity + list->capacity / 2;
    while (c <= list->count + 1) c += c / 2;
    char** items = static_cast<char**>(calloc(size_t(c), sizeof(char*)));
    int32_t* values = static_cast<int32_t*>(malloc(size_t(c) * sizeof(int32_t)));
    if (items == nullptr || values == nullptr) {
      free(items);
      free(values);
      return nullptr;
    }
    memcpy(items, list->items, sizeof(char*) * size_t(list->count + 1));
    memcpy(values, list->values, sizeof(int32_t) * size_t(list->count + 1));
    free(list->items);
    free(list->values);
    list->items = items;
    list->values = values;
    list->capacity = c;
  }
  char* s = static_cast<char*>(calloc(size_t(room < 0 ? 0 : room) + 1, 1));
  if (s == nullptr) return nullptr;
  list->items[list->count] = s;
  list->values[list->count] = -1;
  ++list->count;
  list->items[list->count] = nullptr;
  list->values[list->count] = -1;
  return s;
}

bool UnderlinedInputText(const char* label, char* buffer, int bufferSize, int flags, const char* hint) {
  const GuiTheme& theme = *GetTheme();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.97f, 0.97f, 0.97f, 1));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.96f, 0.96f, 0.96f, 1));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, ImVec4(0.73f, 0.87f, 0.98f, 1));
  const bool result = ImGui::InputTextEx(label, hint, buffer, bufferSize, ImVec2(0, 0), flags);
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  draw->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(b.x + 1, b.y + 1), IM_COL32(0, 0, 0, 26), 4, 0, 2);
  const bool active = ImGui::IsItemActive();
  const float t = active ? 2.0f : 1.5f;
  const ImU32 col = active ? ImGui::GetColorU32(V(theme.AccentDeepColor))
                           : ImGui::GetColorU32(ImVec4(0.4f, 0.4f, 0.4f, 1));
  draw->AddLine(ImVec2(a.x + t / 2, b.y - t / 2), ImVec2(b.x - t / 2, b.y - t / 2), col, t);
  return result;
}

bool StyledCheckbox(const char* label, bool* value) {
  const GuiTheme& theme = *GetTheme();
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
  style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0.97f, 0.97f, 0.97f, 1);
  style.Colors[ImGuiCol_FrameBgActive] = V(theme.AccentColor);
  style.FrameBorderSize = 1;
  style.Colors[ImGuiCol_CheckMark] = ImVec4(1, 1, 1, 1);
  style.FrameRounding = 2;
  style.Colors[ImGuiCol_Border] = ImVec4(0.4f, 0.4f, 0.4f, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
  const bool checked = *value;
  if (checked) {
    ImGui::PushStyleColor(ImGuiCol_CheckMark, ImVec4(1, 1, 1, 1));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, V(theme.AccentColor));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, V(theme.AccentColor));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, V(theme.AccentColor));
  }
  const bool clicked = ImGui::Checkbox(label, value);
  if (checked) ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  return clicked;
}

bool StyledRadioButton(const char* label, int32_t* current, int32_t value) {
  const GuiTheme& theme = *GetTheme();
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
  style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0.92f, 0.95f, 0.98f, 1);
  style.Colors[ImGuiCol_Border] = ImVec4(0.4f, 0.4f, 0.4f, 1);
  style.Colors[ImGuiCol_CheckMark] = ImVec4(0, 0, 0, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  const float d = ImGui::GetFontSize() + 4;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::RadioButton(label, *current == value);
  if (clicked) *current = value;
  if (*current == value) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + d / 2, at.y + d / 2);
    if (d / 2 - 1 >= 0.5f) draw->AddCircleFilled(c, d / 2 - 1, ImGui::GetColorU32(V(theme.AccentColor)));
    if (d / 2 - 6 >= 0.5f) draw->AddCircleFilled(c, d / 2 - 6, IM_COL32(255, 255, 255, 255));
    std::vector<RadioRingSeen>& rings = Rings();
    if (!rings.empty() && rings.back().frame != ImGui::GetFrameCount()) rings.clear();
    rings.push_back({ImGui::GetFrameCount(), c.x, c.y, value});
  }
  ImGui::PopStyleVar();
  return clicked;
}

const std::vector<RadioRingSeen>& RadioRingsDrawn() { return Rings(); }

bool StyledCombo(const char* id, const char* preview, const char* const* items, int count, int32_t* current) {
  WidgetState* state = GetWidgetState(id);
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = 2;
  style.PopupRounding = 2;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(8, 6);
  style.Colors[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
  style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0.97f, 0.97f, 0.97f, 1);
  style.Colors[ImGuiCol_PopupBg] = ImVec4(1, 1, 1, 1);
  style.Colors[ImGuiCol_Border] = ImVec4(0.75f, 0.75f, 0.75f, 1);
  style.Colors[ImGuiCol_Header] = ImVec4(0.75f, 0.82f, 0.89f, 1);
  style.Colors[ImGuiCol_HeaderHovered] = ImVec4(0.85f, 0.89f, 0.94f, 1);
  // The combo frame's rectangle, as BeginCombo lays it out at the cursor.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect frame(at, ImVec2(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()));
  ImDrawList* windowDraw = ImGui::GetWindowDrawList();
  const bool open = ImGui::BeginCombo(id, preview, ImGuiComboFlags_NoArrowButton);
  if (state->firstFrame || !open) state->chevronY = frame.Min.y + (frame.GetHeight() - 8) / 2;
  const float r = IM_FLOOR(frame.Max.x) + 0.5f;
  const float y = IM_FLOOR(state->chevronY) + 0.5f;
  // Into the window of the combo frame: the open list lies above it.
  ImDrawList* draw = windowDraw;
  const ImU32 col = IM_COL32(102, 102, 102, 255);
  draw->AddLine(ImVec2(r - 28, y), ImVec2(r - 20, y + 8), col, 1);
  draw->AddLine(ImVec2(r - 12, y), ImVec2(r - 20, y + 8), col, 1);
  if (open) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(items[i] != nullptr ? items[i] : "", *current == i)) *current = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  state->firstFrame = 0;
  return open;
}

int SpinArrowKeysCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory || data->UserData == nullptr) return 0;
  const SpinRange* range = static_cast<const SpinRange*>(data->UserData);
  const int step = data->EventKey == ImGuiKey_UpArrow ? 1 : data->EventKey == ImGuiKey_DownArrow ? -1 : 0;
  if (step == 0) return 0;
  const bool empty = data->BufTextLen == 0;
  const long long v = empty ? 0 : DecimalValue(data->Buf);
  long long next;
  if (empty || v < range->min) {
    next = range->min;
  } else if (v > range->max) {
    next = range->max;
  } else {
    next = v + step;
  }
  char text[32];
  snprintf(text, sizeof text, "%d", Clamp(next, range->min, range->max));
  if (strcmp(text, data->Buf) != 0) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, text);
  }
  return 0;
}

SpinState* SpinStateOf(const char* label) { return &SpinStates()[ImGui::GetID(label)]; }

void SpinInputInt(const char* label, int32_t* value, int32_t min, int32_t max, float width, float height) {
  const GuiTheme& theme = *GetTheme();
  SpinState* state = SpinStateOf(label);
  const float s = width * 0.267f;
  const float natural = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
  if (height <= 0) height = natural;
  const float r = height / natural;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float x = at.x, y = at.y;
  const float total = width + s + 2;

  ImGui::BeginGroup();
  ImGui::PushID(label);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * r, 6 * r));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.98f, 0.98f, 0.98f, 1));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.85f, 0.85f, 0.85f, 1));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRect(ImVec2(x - 1, y - 1), ImVec2(x + total + 1, y + height + 1), IM_COL32(0, 0, 0, 26), 4, 0, 2);

  if (*value < min) *value = min;
  if (*value > max) *value = max;
  ImGui::SetNextItemWidth(width);
  char text[32];
  snprintf(text, sizeof text, "%d", *value);
  SpinRange range{min, max};
  const std::string inputId = std::string("##input_") + label;
  if (ImGui::InputTextEx(inputId.c_str(), nullptr, text, sizeof text, ImVec2(0, 0),
                         ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_CallbackHistory,
                         SpinArrowKeysCallback, &range)) {
    *value = Clamp(DecimalValue(text), min, max);
  }
  const bool textActive = ImGui::IsItemActive();
  const ImRect textRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());

  ImGui::SameLine(0, 0);
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNav, true);
  const std::string spinId = std::string("##spinarea_") + label;
  const bool clicked = ImGui::InvisibleButton(spinId.c_str(), ImVec2(s, height));
  const bool spinActive = ImGui::IsItemActive();
  const bool spinHovered = ImGui::IsItemHovered();
  const ImRect spinRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PopItemFlag();

  if (textActive || spinActive) {
    state->focused = true;
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImRect whole(ImVec2(x, y), ImVec2(x + total, y + height));
    whole.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
    whole.Expand(ImGui::GetStyle().TouchExtraPadding);
    if (!whole.Contains(ImGui::GetIO().MousePos)) state->focused = false;
  }

  const float mid = spinRect.Min.y + spinRect.GetHeight() / 2;
  if (clicked) {
    if (ImGui::GetIO().MousePos.y < mid) {
      if (*value < max) *value += 1;
    } else if (*value > min) {
      *value -= 1;
    }
  }

  const ImU32 grey = IM_COL32(217, 217, 217, 255);
  draw->AddRect(textRect.Min, ImVec2(textRect.Max.x, y + height), grey, 4, ImDrawFlags_RoundCornersLeft, 1);
  draw->AddRect(spinRect.Min, ImVec2(spinRect.Max.x, y + height), grey, 4, ImDrawFlags_RoundCornersRight, 1);
  draw->AddLine(ImVec2(spinRect.Min.x + 0.5f, y), ImVec2(spinRect.Min.x + 0.5f, y + height), grey, 1);
  const float t = state->focused ? 2.0f : 1.5f;
  const ImU32 under = state->focused ? ImGui::GetColorU32(V(theme.AccentDeepColor))
                                     : ImGui::GetColorU32(ImVec4(0.4f, 0.4f, 0.4f, 1));
  const float by = y + height - 1;
  draw->AddLine(ImVec2(x + 3, by), ImVec2(spinRect.Max.x - 3, by), under, t);
  draw->AddBezierQuadratic(ImVec2(x + 3, by), ImVec2(x, by), ImVec2(x, by - 3), under, t);
  draw->AddBezierQuadratic(ImVec2(spinRect.Max.x - 3, by), ImVec2(spinRect.Max.x, by),
                           ImVec2(spinRect.Max.x, by - 3), under, t);
  const ImU32 arrow = spinHovered ? IM_COL32(0, 0, 0, 255) : IM_COL32(102, 102, 102, 255);
  const float cx = spinRect.Min.x + s / 2;
  const float q = height / 4;
  const ImVec2 up[3] = {ImVec2(cx - 6, mid - q + 3), ImVec2(cx, mid - q - 3), ImVec2(cx + 6, mid - q + 3)};
  const ImVec2 down[3] = {ImVec2(cx - 6, mid + q - 3), ImVec2(cx, mid + q + 3), ImVec2(cx + 6, mid + q - 3)};
  draw->AddPolyline(up, 3, arrow, 0, 1.5f);
  draw->AddPolyline(down, 3, arrow, 0, 1.5f);

  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::PopID();
  ImGui::EndGroup();
}
