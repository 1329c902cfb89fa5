// The widget layer over Dear ImGui that gives every page of the control
// panel one look: themed primary and secondary buttons, the right-aligned
// footer row with its rule, wrapped-text helpers, drawn status icons and the
// font push at loaded size. The message box is message_box.h, the modal
// dialog behaviour modal_dialog.h. Window thread, inside a frame.
#pragma once

#include <cstdint>

struct GuiTheme;
struct ButtonPalette;
struct ImFont;
struct ImVec2;

// True in the frame the button is clicked (or pressed by the test hook).
// size is before scaling; 0 in a part lets the library size it.
bool ThemedButton(const char* label, const ImVec2& size, const ButtonPalette& palette, const GuiTheme& theme);
bool PrimaryButton(const char* label, const ImVec2& size, const GuiTheme& theme);
// With the secondary palette of GetTheme() and a hover outline in the
// primary face colour.
bool SecondaryButton(const char* label, const ImVec2& size);
// The next widget on the same line after the theme's button gap.
void SameLineButtonGap();

// Window-local y of a footer button row.
float FooterTop(const GuiTheme& theme);
// Draws the footer rule and puts the cursor at the first of count buttons of
// width (0 or less: FooterButtonWidth); returns that window-local place.
ImVec2 BeginDialogFooter(int count, float width, const GuiTheme& theme);

void MutedWrappedText(const char* text);
// The text unformatted, wrapped width (scaled) to the right of the cursor.
void WrappedTextWidth(const char* text, const GuiTheme& theme, float width);

// Pushes the font as it was loaded (this library version draws a font only
// at its loaded size); a null font pushes the current one. Pop with PopFont.
void PushFontAtLoadedSize(ImFont* font);

// The packed colour of 0xRRGGBB, full opacity (red in the low byte).
uint32_t ColorFromRgbHex(uint32_t rgb);

// Status icons drawn at the cursor; the cursor then moves as if the next item
// followed on the same line, 8 px after the icon.
void DrawInfoIcon(float width, float height);
void DrawSuccessIcon(float width, float height);
void DrawErrorIcon(float width, float height);
void DrawWarningIcon();

// The drawing colours of the panel's problem, warning and success texts.
uint32_t ProblemColor();
uint32_t WarningColor();
uint32_t SuccessColor();

