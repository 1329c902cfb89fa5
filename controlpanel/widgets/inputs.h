// The settings pages' input widgets over Dear ImGui: the underlined text
// field, the accent check box, the ring radio button, the chevron combo box
// and the integer field with its up/down area and arrow-key stepping, and
// the growable text list the combo boxes take their items from. They draw
// at the cursor like the library's widgets. Window thread, inside a frame.
#pragma once

#include <cstdint>
#include <vector>

struct ImGuiInputTextCallbackData;

// Per integer field, kept for the run under the id of its label.
struct SpinState {
  bool focused = false;  // the field shows its focus underline
};

// Owned C strings as combo items: items[count] is always null; values run
// parallel, -1 for a new item. Capacity grows to 16, then by half.
struct TextList {
  TextList();
  ~TextList();
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;
  char** items;
  int32_t* values;
  int count = 0;
  int capacity = 1;
};

// Appends an empty string with room for room characters and a terminator.
char* AppendTextListItem(TextList* list, int room);

bool UnderlinedInputText(const char* label, char* buffer, int bufferSize, int flags, const char* hint);
bool StyledCheckbox(const char* label, bool* value);
bool StyledRadioButton(const char* label, int32_t* current, int32_t value);
bool StyledCombo(const char* id, const char* preview, const char* const* items, int count, int32_t* current);
// Edits value in place, always within min .. max. A height of 0 or less is
// the font size plus the frame padding.
void SpinInputInt(const char* label, int32_t* value, int32_t min, int32_t max, float width, float height);
// The input-text callback of SpinInputInt: Up and Down step the number.
int SpinArrowKeysCallback(ImGuiInputTextCallbackData* data);

// The SpinState of the label's id in the current window (made when new).
SpinState* SpinStateOf(const char* label);
// For tests: where the last drawn radio ring was (frame number, centre).
struct RadioRingSeen {
  int frame = -1;
  float x = 0, y = 0;
  int32_t value = 0;
};
const std::vector<RadioRingSeen>& RadioRingsDrawn();
