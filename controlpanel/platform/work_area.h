// Monitor work areas for the control panel's window and dialogs: the work
// area of the monitor nearest a screen point (the primary monitor's when no
// monitor is near), and the program window's place on the screen.
#pragma once

struct nv_work_area_t;
struct GLFWwindow;

// The window the panel draws into (null in headless frames).
void SetProgramWindow(GLFWwindow* window);
GLFWwindow* ProgramWindow();
// The screen position of the program window's client area; (0, 0) without one.
void ProgramWindowScreenOrigin(int* x, int* y);
// False when no monitor information is available (no display connection).
bool MonitorWorkArea(int x, int y, nv_work_area_t* area);
