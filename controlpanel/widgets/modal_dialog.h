// One behaviour for every modal dialog of the control panel: centred on the
// window that opens it, hidden until its layout has settled, an optional
// fade and slide-in, Enter and Escape acted on once per press even with
// dialogs stacked, keyboard focus on the primary button, and heights kept
// inside the monitor's work area. Window thread, inside a frame.
#pragma once

struct GuiTheme;
struct ImVec2;

// A monitor's work area in screen pixels.
struct nv_work_area_t {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// True when the dialog is shown this frame (perhaps still hidden while it
// settles): draw its contents, then EndPopup, or EndAnimatedModal when
// appearSeconds > 0. size is before scaling, (0, 0) for automatic.
bool BeginModalDialog(const char* name, int flags, const ImVec2& size, float appearSeconds, const GuiTheme& theme);
void EndAnimatedModal();

// 0 nothing, 1 Enter (act as the primary button), 2 Escape (Cancel). Once
// per frame inside the dialog, before its buttons.
int ModalKeyAction();
// After the primary button, with its id text.
void FocusDefaultButton(const char* id);

// The work-area fitting of a dialog opened from a window centred at
// (centreX, centreY); sizes before scaling.
ImVec2 FitModalHeightIn(const ImVec2& size, float centreX, float centreY, const nv_work_area_t& area, float scale);
ImVec2 FitSlidingModalIn(const ImVec2& size, float centreX, float centreY, const nv_work_area_t& area,
                         const GuiTheme& theme, float* shift);
// The same around the current window on its monitor; unchanged (no shift)
// without monitor information.
ImVec2 FitModalHeight(const ImVec2& size);
ImVec2 FitSlidingModal(const ImVec2& size, float* shift);
void LimitNextModalHeight();

// Whether a dialog was settling or animating in this frame (the frame loop
// then keeps drawing at full rate).
bool ModalDialogsMoving();
void ModalDialogsFrameStart();
