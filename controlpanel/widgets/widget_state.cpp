// The widget state store as an ordered map of stable records.
#include "controlpanel/widgets/widget_state.h"

#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, std::unique_ptr<WidgetState>>& Store() {
  static std::map<std::string, std::unique_ptr<WidgetState>> store;
  return store;
}

}  // namespace

WidgetState* GetWidgetState(const char* id) {
  auto& store = Store();
  std::string key = id ? id : "";
  auto it = store.find(key);
  if (it != store.end()) return it->second.get();
  return store.emplace(std::move(key), std::make_unique<WidgetState>()).first->second.get();
}

int WidgetStateCount() { return static_cast<int>(Store().size()); }
