// Loading the panel's fonts into the atlas and the base style.
#include "controlpanel/widgets/fonts.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "service/buffer/string_buffer.h"
#include "service/process/process_helpers.h"

// The atlas reads fonts with its stb_truetype; a file is checked with the
// same reader before it is handed over, since the atlas stops the program on
// data it cannot read.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

namespace {

bool ReadableFont(const unsigned char* data, size_t size) {
  if (size < 12) return false;
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, offset) != 0;
}

const char* NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

ImFont* LoadGuiFont(const char* resource, const char* file, float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (resource != nullptr && *resource) {
    const nv_font_resource_t* r = FindFontResource(resource);
    if (r != nullptr && r->data != nullptr && r->size >= 1 && r->size <= 0x7FFFFFFE) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;  // the bytes belong to the program image
      FormatText(cfg.Name, sizeof cfg.Name, "%s (embedded), %dpx", file ? file : resource, int(size));
      ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(r->data), int(r->size), size, &cfg);
      if (font != nullptr) return font;
    }
  }
  if (file == nullptr || *file == 0) return nullptr;
  CStringBuffer bytes;
  const int32_t n = bytes.ReadFile(file);
  if (n <= 0) {
    fprintf(stderr, "While loading '%s'\n", file);
    return nullptr;
  }
  if (!ReadableFont(reinterpret_cast<const unsigned char*>(bytes.Data()), size_t(n))) {
    fprintf(stderr, "While loading '%s': not a font file this program can read\n", file);
    return nullptr;
  }
  void* owned = IM_ALLOC(size_t(n));
  memcpy(owned, bytes.Data(), size_t(n));
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = true;
  FormatText(cfg.Name, sizeof cfg.Name, "%s", NamePart(file));
  return atlas->AddFontFromMemoryTTF(owned, n, size, &cfg);
}

ImFont* GuiFont(int slot) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (slot < 0 || slot >= atlas->Fonts.Size) return nullptr;
  return atlas->Fonts[slot];
}

void LoadEmbeddedFonts() {
  ImFont* regular = LoadGuiFont("NVFONT_REGULAR", "ivf.ttf", 16);
  LoadGuiFont("NVFONT_REGULAR", "ivf.ttf", 22.4f);
  LoadGuiFont("NVFONT_REGULAR", "ivf.ttf", 32);
  LoadGuiFont("NVFONT_BOLD", "ivfb.ttf", 16);
  LoadGuiFont("NVFONT_MONO", "rmr.ttf", 16);
  ImGuiIO& io = ImGui::GetIO();
  io.FontDefault = regular;

  ImGuiStyle& style = ImGui::GetStyle();
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0, 0, 0, 1);
  c[ImGuiCol_WindowBg] = ImVec4(0.94f, 0.94f, 0.94f, 1);
  c[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.95f, 0.95f, 0.95f, 1);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.90f, 0.90f, 0.90f, 1);
  c[ImGuiCol_TitleBg] = ImVec4(0.85f, 0.85f, 0.85f, 1);
  c[ImGuiCol_TitleBgActive] = ImVec4(0.80f, 0.80f, 0.80f, 1);
  c[ImGuiCol_Button] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.95f, 0.95f, 0.95f, 1);
  c[ImGuiCol_ButtonActive] = ImVec4(0.90f, 0.90f, 0.90f, 1);
  c[ImGuiCol_PopupBg] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_Border] = ImVec4(0.80f, 0.80f, 0.80f, 1);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.73f, 0.87f, 0.98f, 1);
  style.WindowRounding = 8;
  style.FrameRounding = 4;
  style.PopupRounding = 4;
  style.WindowBorderSize = 1;
  style.FrameBorderSize = 1;
  style.WindowPadding = ImVec2(12, 12);
  style.FramePadding = ImVec2(12, 6);
  style.ItemSpacing = ImVec2(12, 6);
  style.TouchExtraPadding = ImVec2(4, 4);
}
