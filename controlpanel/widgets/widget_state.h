// The widget state store: one record per widget id text that outlives the
// frame (a list's selection, a message box's text, a combo box's chevron),
// kept for the whole run. Window thread only; records keep their address.
#pragma once

#include <cstdint>

constexpr int kWidgetTextMax = 390;  // characters of a message box's text and title

struct WidgetState {
  uint8_t firstFrame = 1;  // combo box: the chevron position is not known yet
  float chevronY = 0;
  uint8_t focused = 0;     // list view
  uint8_t none = 0;        // list view
  int32_t selected = -1;   // list view
  int32_t open = 0;        // message box: 1 while it is to be shown
  int32_t kind = 1;        // message box: 1 information, 2 warning, 3 success, 4 error
  int32_t buttons = 1;     // message box: 1 Ok, else YES and NO
  char text[kWidgetTextMax + 1] = {};
  char title[kWidgetTextMax + 1] = {};
};

// The record of id (never null), made with the values above when new.
// Ids compare byte for byte: "List" and "list" are two records.
WidgetState* GetWidgetState(const char* id);
// How many records the store holds.
int WidgetStateCount();
