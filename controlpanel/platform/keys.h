// Key numbers of the window layer as the GUI library's key array holds them
// (the GLFW back end stores GLFW key codes).
#pragma once

constexpr int kKeyF1 = 290;  // GLFW_KEY_F1
