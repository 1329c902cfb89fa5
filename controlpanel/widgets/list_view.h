// The control panel's list widget: a bordered, scrollable table with a
// header row, whole-row selection marked by an accent bar, Up and Down
// keys, dimmed or taller rows, and cell texts cut with "..." and shown whole
// in a tooltip. It owns no data: every frame it asks the caller for each
// cell's text. Window thread, inside a frame.
#pragma once

#include <cstdint>

struct ImFont;

// The caller's cell text for (row, column); buffer holds at least 391 bytes
// the function may fill and return (or it returns any text valid for the
// frame). Column -1 asks for the row info: a first character "1" dims the
// row, and after a second character ";" stands its number of text lines.
using ListCellTextFn = const char* (*)(int row, int column, char* buffer, void* user);

// Draws the list id with columns x rows cells. titles: one header text per
// column, or null for no header row; widths: fixed widths of all columns but
// the last, which takes the rest. selected (optional) is read at the start
// and written at the end; width <= 0 takes the available width. Returns the
// selected row (-1 none).
int ListView(const char* id, int columns, int rows, ListCellTextFn cellText, void* user, const char* const* titles,
             const int* widths, int32_t* selected, ImFont* headerFont, float width, float height);

// The lines of a row info text: the number after "x;" (below 1 counts 1),
// else 1.
int ListRowLines(const char* info);
// How many leading bytes of text fit in avail pixels less the width of
// "..." with textWidth measuring a prefix (rounded up), as the cell cut does.
int ListCutLength(int length, float avail, float ellipsis, float (*textWidth)(const char*, int, void*),
                  const char* text, void* user);
