// Stand-ins for the dialogs not built yet.
#include "controlpanel/stand_ins.h"

#include <imgui.h>

#include <string>

#include "controlpanel/service_status.h"
#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/widgets.h"

namespace {
constexpr char kNotBuiltId[] = "##nv_not_built_box";
}

void ShowNotBuiltBox(const char* dialog) {
  const std::string text = std::string(dialog) + " is not built into this program yet";
  ShowMessageBox(kNotBuiltId, "Norvane Monitor", text.c_str(), kMessageInfo);
}

void DrawNotBuiltBox() { DrawMessageBox(kNotBuiltId, nullptr, nullptr); }

void DrawAccessAccounts(CNVGUI&) {
  if (SecondaryButton("Configure Access Accounts ...", ImVec2(220, 0))) ShowNotBuiltBox("Configure Access Accounts");
}

void DrawQuickStart(CNVGUI&, CNVConfig*, bool openRequest, bool, ServiceAction&, ServiceOutcome&, bool) {
  if (openRequest) ShowNotBuiltBox("Quick Start");
}
