// The control panel's fonts: three typefaces linked into the program as
// byte arrays (NVFONT_REGULAR, NVFONT_BOLD, NVFONT_MONO), five fonts by slot
// in the GUI's font atlas, the fallback to font files in the current folder,
// and the base style set with them. The arrays themselves are a library of
// their own (embedded_fonts.c), linked by the program.
#pragma once

#include <cstddef>

struct ImFont;

// One embedded font.
struct nv_font_resource_t {
  const char* name;  // "NVFONT_REGULAR", ...
  const unsigned char* data;
  size_t size;
};

// The resource of that name, or null. Defined by the embedded fonts library.
const nv_font_resource_t* FindFontResource(const char* name);

constexpr int kFontDefault = 0;  // regular, 16 px
constexpr int kFontLarge = 1;    // regular, 22.4 px
constexpr int kFontTitle = 2;    // regular, 32 px
constexpr int kFontBold = 3;     // bold, 16 px
constexpr int kFontMono = 4;     // mono, 16 px

// The font from the resource, else from the file (relative to the current
// folder), else null with "While loading '<file>'" on standard error.
ImFont* LoadGuiFont(const char* resource, const char* file, float size);
// The five fonts in slot order, slot 0 the default, and the base style.
void LoadEmbeddedFonts();
// The font of a slot, or null when fewer fonts loaded.
ImFont* GuiFont(int slot);
