// The control panel's process entry: the start-up (crash reporting, the
// window and GUI, the rights check, the single-instance lock, the
// configuration and the service state), the frame loop and the shut-down.
// One thread, the window thread, runs all of it.
#pragma once

#include <functional>

class CNVGUI;

// What a test driver may add to the real frame loop; the program passes
// none. Each member may be empty.
struct nv_panel_hooks_t {
  // After the events of a pass were read, before the frame starts (inject
  // keys into the GUI's input here).
  std::function<void(int frame)> beforeFrame;
  // Inside the frame, after the main window (a driver may draw into it again
  // with Begin("Main Window")).
  std::function<void(CNVGUI& gui)> duringFrame;
  // After the frame was drawn into the back buffer, before it is shown.
  std::function<void(int frame, int width, int height)> afterRender;
  // True while the driver wants every pass drawn at once.
  std::function<bool()> keepDrawing;
  // Set to end the loop as Close does.
  bool* done = nullptr;
};

constexpr char kPanelWindowTitle[] = "Norvane Monitor Server Control Panel";
constexpr char kPanelRightsText[] =
    "The Norvane Monitor control panel needs administrator rights: start it as root (for example with sudo).";

// 0 after a normal run (a second instance included), 1 without a display or
// an OpenGL 3 context (one line on standard error) or without root rights.
int RunControlPanel(const nv_panel_hooks_t* hooks);
