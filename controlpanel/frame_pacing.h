// How the frame loop paces itself: at most 60 frames a second while
// something moves, otherwise one pass per event or per 250 ms. Pages ask for
// full-rate frames while they animate or wait for a step of their own (a
// deferred "Checking ..." step, a countdown, a background job); a job thread
// wakes the waiting loop with WakePanelLoop (platform/panel_window.h).
#pragma once

// Full-rate frames for the next seconds (window thread).
void KeepDrawingFor(double seconds);
// Whether a page asked for full-rate frames that have not run out.
bool DrawingRequested();
