// The control panel's program window: GLFW 3.3 with an OpenGL 3 context,
// not resizable, sized 640 x 570 (less on a smaller work area) and centred
// in the primary monitor's work area; its growth while a larger dialog is
// open; waking the loop from other threads; and reading the drawn frame
// back. The GUI back ends are the frame loop's.
#pragma once

#include <string>

struct GLFWwindow;

// The window's home place: where it opened, in screen pixels.
struct nv_window_place_t {
  int x = 0, y = 0, width = 0, height = 0;
};

// The size and place for a work area (Width = the smaller of 640 and the
// width less 8, below 1 → 640; height likewise with 570), centred in it.
nv_window_place_t PanelWindowPlace(int areaLeft, int areaTop, int areaWidth, int areaHeight);

class CPanelWindow {
 public:
  CPanelWindow() = default;
  ~CPanelWindow();
  CPanelWindow(const CPanelWindow&) = delete;
  CPanelWindow& operator=(const CPanelWindow&) = delete;

  // 0 with the window shown; -1 with the reason (no display, no OpenGL 3
  // context), nothing left open.
  int Open(const char* title, std::string* reason);
  GLFWwindow* Get() const { return window_; }
  const nv_window_place_t& Home() const { return home_; }
  // Grows the window to hold width x height around its home centre, kept in
  // the monitor's work area, or returns it home (width, height 0).
  void HoldSize(int width, int height);
  // The home place's offset inside the window's client area.
  void HomeOffset(float* x, float* y) const;
  // Iconified or hidden: nothing to draw.
  bool Occluded() const;

 private:
  GLFWwindow* window_ = nullptr;
  bool initialised_ = false;
  nv_window_place_t home_;
  nv_window_place_t now_;
};

// Wakes a frame loop waiting for events (any thread).
void WakePanelLoop();
// Writes the current back buffer as a PNG; 0 or -1.
int WriteBackBufferPng(const std::string& path, int width, int height);
