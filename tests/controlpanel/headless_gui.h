// A GUI context without a window for frame tests: a display size, the
// panel's fonts in a built atlas, 60 frames a second, the key map of the
// GLFW back end, and helpers to run frames and press keys.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "controlpanel/widgets/fonts.h"

constexpr int kTestKeyEscape = 256;  // GLFW key codes, as the back end maps them
constexpr int kTestKeyEnter = 257;
constexpr int kTestKeyPadEnter = 335;

class CHeadlessGui {
 public:
  explicit CHeadlessGui(float width = 640, float height = 570, bool panelFonts = true) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = 400 + k;
    io.KeyMap[ImGuiKey_Escape] = kTestKeyEscape;
    io.KeyMap[ImGuiKey_Enter] = kTestKeyEnter;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kTestKeyPadEnter;
    if (panelFonts) LoadEmbeddedFonts();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~CHeadlessGui() { ImGui::DestroyContext(); }
  CHeadlessGui(const CHeadlessGui&) = delete;
  CHeadlessGui& operator=(const CHeadlessGui&) = delete;

  // One frame with body drawn inside a full-size "Main Window".
  void Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Main Window", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
    body();
    ImGui::End();
    ImGui::Render();
    ReleaseKeys();
  }
  // The key is down in the next frame only.
  void PressKey(int key) { ImGui::GetIO().KeysDown[key] = true; }

 private:
  void ReleaseKeys() {
    ImGuiIO& io = ImGui::GetIO();
    for (int k : {kTestKeyEscape, kTestKeyEnter, kTestKeyPadEnter}) io.KeysDown[k] = false;
  }
};
