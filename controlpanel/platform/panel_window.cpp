// The GLFW window of the control panel.
#include "controlpanel/platform/panel_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <vector>

namespace {

std::string g_lastError;

void OnGlfwError(int, const char* description) { g_lastError = description ? description : "unknown error"; }

}  // namespace

nv_window_place_t PanelWindowPlace(int left, int top, int areaWidth, int areaHeight) {
  nv_window_place_t p;
  p.width = std::min(640, areaWidth - 8);
  p.height = std::min(570, areaHeight - 8);
  if (p.width < 1) p.width = 640;
  if (p.height < 1) p.height = 570;
  p.x = left + (areaWidth - p.width) / 2;
  p.y = top + (areaHeight - p.height) / 2;
  return p;
}

CPanelWindow::~CPanelWindow() {
  if (window_ != nullptr) glfwDestroyWindow(window_);
  if (initialised_) glfwTerminate();
}

int CPanelWindow::Open(const char* title, std::string* reason) {
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) {
    *reason = "no display: " + g_lastError;
    return -1;
  }
  initialised_ = true;
  int left = 0, top = 0, w = 0, h = 0;
  if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
    glfwGetMonitorWorkarea(primary, &left, &top, &w, &h);
    if (w <= 0 || h <= 0) {
      if (const GLFWvidmode* mode = glfwGetVideoMode(primary)) {
        w = mode->width;
        h = mode->height;
      }
    }
  }
  home_ = PanelWindowPlace(left, top, w, h);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  window_ = glfwCreateWindow(home_.width, home_.height, title, nullptr, nullptr);
  if (window_ == nullptr) {
    *reason = "no OpenGL 3 context: " + g_lastError;
    glfwTerminate();
    initialised_ = false;
    return -1;
  }
  glfwSetWindowPos(window_, home_.x, home_.y);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  glfwShowWindow(window_);
  now_ = home_;
  return 0;
}

void CPanelWindow::HoldSize(int width, int height) {
  nv_window_place_t want = home_;
  if (width > home_.width || height > home_.height) {
    want.width = std::max(width, home_.width);
    want.height = std::max(height, home_.height);
    want.x = home_.x + home_.width / 2 - want.width / 2;
    want.y = home_.y + home_.height / 2 - want.height / 2;
    // Inside the work area of the window's monitor.
    int left = 0, top = 0, w = 0, h = 0;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorWorkarea(primary, &left, &top, &w, &h);
    if (w > 0 && h > 0) {
      want.width = std::min(want.width, w);
      want.height = std::min(want.height, h);
      want.x = std::clamp(want.x, left, left + w - want.width);
      want.y = std::clamp(want.y, top, top + h - want.height);
    }
  }
  if (want.x == now_.x && want.y == now_.y && want.width == now_.width && want.height == now_.height) return;
  glfwSetWindowSize(window_, want.width, want.height);
  glfwSetWindowPos(window_, want.x, want.y);
  now_ = want;
}

void CPanelWindow::HomeOffset(float* x, float* y) const {
  *x = float(home_.x - now_.x);
  *y = float(home_.y - now_.y);
}

bool CPanelWindow::Occluded() const {
  return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) || !glfwGetWindowAttrib(window_, GLFW_VISIBLE);
}

void WakePanelLoop() { glfwPostEmptyEvent(); }

int WriteBackBufferPng(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom-up.
  const size_t stride = size_t(width) * 4;
  std::vector<unsigned char> flipped(pixels.size());
  for (int row = 0; row < height; ++row)
    std::copy_n(pixels.data() + stride * size_t(height - 1 - row), stride, flipped.data() + stride * size_t(row));
  return stbi_write_png(path.c_str(), width, height, 4, flipped.data(), int(stride)) != 0 ? 0 : -1;
}
