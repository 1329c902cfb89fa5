// The widget layer's modal message box: an icon, the message, a rule and an
// Ok button or a YES/NO pair, its state kept in the widget state store under
// the box's id. Message boxes of the panel are titled "Norvane Monitor".
#pragma once

constexpr int kMessageInfo = 1;
constexpr int kMessageWarning = 2;
constexpr int kMessageSuccess = 3;
constexpr int kMessageError = 4;

// Fills the state of id (Ok form) and opens its popup, named by the title.
void ShowMessageBox(const char* id, const char* title, const char* text, int kind);
// The YES/NO form of the same box.
void ShowQuestionBox(const char* id, const char* title, const char* text, int kind);
// Once per frame by the page that owns the box; closed and yes (optional)
// are set when a button or key closes it. Enter and Escape answer NO in the
// YES/NO form.
void DrawMessageBox(const char* id, int* closed, int* yes);
