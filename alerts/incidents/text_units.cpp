// Cutting UTF-8 texts to a UTF-16 unit budget.
#include "alerts/incidents/text_units.h"

#include <utility>

#include "inventory/devices/device_text_rules.h"

bool TruncateUtf8ToUnits(std::string* text, size_t units) {
  if (!text) return false;
  std::string cut = ClipUtf16Units(*text, units);
  if (cut.size() == text->size()) return false;
  *text = std::move(cut);
  return true;
}
