// The home dashboard's panels while the product database cannot be read:
// the page's banner, and each panel's body that says its figures are not
// known (or, for the device tiles and the attention table, that they are
// the last known state of the status roll-up, as of then) instead of
// showing zeros, "All clear" or "No active alerts".
// Not here: the panels of a snapshot that was read (home_panels.h).
#pragma once

#include <cstdint>
#include <string>

#include "pages/home/home_snapshot.h"

// The banner above the panels; empty when every read of the snapshot
// succeeded.
std::string HomeDbStateHtml(const nv_home_snapshot_t& s);
// The panels of a snapshot whose read failed.
std::string RenderKpisUnread(const nv_home_snapshot_t& s);
std::string RenderHygieneUnread();
std::string RenderHeatmapUnread();
// The attention panel without a last known device to show.
std::string RenderAttentionUnread(const nv_home_snapshot_t& s);
// The note above the last known attention rows.
std::string AttentionLastKnownNote(const nv_home_snapshot_t& s);
std::string RenderHomeAlertsUnread();
std::string RenderLinksUnread();
std::string RenderHealthUnread();
