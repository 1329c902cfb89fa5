// The control panel's theme record: the sizes and colours every widget of
// the layer reads, one process-wide record made on first use, and the copy
// of its colours into the GUI library's style. Not the widgets themselves
// (widgets.h) nor the base style of the fonts (fonts.h).
#pragma once

// A colour as red, green, blue, alpha in 0..1.
struct nv_rgba_t {
  float r = 0, g = 0, b = 0, a = 1;
};

// The five colours of a themed button.
struct ButtonPalette {
  nv_rgba_t face, hovered, pressed, border, text;
};

struct GuiTheme {
  float Scale = 1.0f;
  float ButtonPadX = 12;
  float ButtonPadY = 6;
  float ButtonBorder = 1;
  float ButtonRounding = 4;
  float FooterButtonWidth = 110;
  float ButtonGap = 10;
  float FooterBottomMargin = 12;
  float FooterRightMargin = 15;
  float FooterLeft = 16;
  float FooterRuleGap = 12;
  float ScrollbarSize = 14;
  float ScrollbarRounding = 5;
  float SlideDistance = 28;
  ButtonPalette PrimaryPalette;
  ButtonPalette SecondaryPalette;
  nv_rgba_t TextColor;
  nv_rgba_t TextMutedColor;
  nv_rgba_t WindowColor;
  nv_rgba_t TitleColor;
  nv_rgba_t TitleActiveColor;
  nv_rgba_t SeparatorColor;
  nv_rgba_t PopupColor;
  // The accents of the input widgets and the list view.
  nv_rgba_t AccentColor;
  nv_rgba_t AccentDeepColor;
};

// The one record (never null); the first call fills the defaults, once even
// when two threads ask together.
GuiTheme* GetTheme();
float ThemeScaled(float value);
// A colour given as 0-255 values.
nv_rgba_t Rgba255(int r, int g, int b, int a = 255);

// Copies the text, muted text, window, popup, title and separator colours
// and the scaled scrollbar size and rounding into the current GUI style.
void ApplyThemeToStyle(const GuiTheme& theme);
// The start-up's colours over the defaults (the olive primary palette), the
// disabled alpha 0.7 and the navigation cursor colour, then ApplyThemeToStyle.
void ApplyPanelLook(GuiTheme* theme);
