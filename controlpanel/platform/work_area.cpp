// Work areas through GLFW's monitor list.
#include "controlpanel/platform/work_area.h"

#include <GLFW/glfw3.h>

#include <climits>

#include "controlpanel/widgets/modal_dialog.h"

namespace {

GLFWwindow* g_window = nullptr;

long DistanceSquared(int x, int y, int left, int top, int w, int h) {
  const long dx = x < left ? left - x : (x >= left + w ? x - (left + w - 1) : 0);
  const long dy = y < top ? top - y : (y >= top + h ? y - (top + h - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

void SetProgramWindow(GLFWwindow* window) { g_window = window; }
GLFWwindow* ProgramWindow() { return g_window; }

void ProgramWindowScreenOrigin(int* x, int* y) {
  *x = *y = 0;
  if (g_window != nullptr) glfwGetWindowPos(g_window, x, y);
}

bool MonitorWorkArea(int x, int y, nv_work_area_t* area) {
  if (g_window == nullptr) return false;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* best = nullptr;
  long bestDistance = LONG_MAX;
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode == nullptr) continue;
    const long d = DistanceSquared(x, y, mx, my, mode->width, mode->height);
    if (d < bestDistance) {
      bestDistance = d;
      best = monitors[i];
    }
  }
  if (best == nullptr) best = glfwGetPrimaryMonitor();
  if (best == nullptr) return false;
  int left = 0, top = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(best, &left, &top, &w, &h);
  if (w <= 0 || h <= 0) return false;
  *area = nv_work_area_t{left, top, left + w, top + h};
  return true;
}
