// The widget layer's test seam: a driver program that runs the real frame
// loop sets a hook that presses buttons by their label (id text included),
// as a click would. Only test drivers set it; without one nothing changes.
#pragma once

class IWidgetTestHook {
 public:
  virtual ~IWidgetTestHook() = default;
  // True once for a label the driver wants pressed in this frame.
  virtual bool Press(const char* label) = 0;
  // Every themed button drawn this frame, enabled or not (for the driver's
  // waits and its listing of what is on screen).
  virtual void Seen(const char* label, bool enabled) {}
};

void SetWidgetTestHook(IWidgetTestHook* hook);
IWidgetTestHook* WidgetTestHook();
// Whether a click could reach the current window (no modal dialog above it):
// the hook presses only what a user could.
bool WidgetReachable();
