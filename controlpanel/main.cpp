// norvangui: the control panel's program.
#include "controlpanel/panel_entry.h"

int main() { return RunControlPanel(nullptr); }
