// The flows write handlers' checks of posted texts.
#include "pages/flows/flow_write_checks.h"

#include "flows/apps/flow_apps.h"

namespace {

constexpr int64_t kSamplingMax = 1000000;
constexpr size_t kNoteMax = 160;

// A flid text: "" is 0; 1 to 18 digits; else -1.
int64_t ParseFlid(const std::string& text) {
  if (text.empty()) return 0;
  if (text.size() > 18) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

FlowAppRuleForm CheckFlowAppRuleForm(const std::string& op, const std::string& flidText, const std::string& name,
                                     const std::string& spec, const std::string& on, const std::string& note,
                                     const std::string& dir) {
  FlowAppRuleForm c;
  const auto refuse = [&c](const char* code, const std::string& message) {
    c.code = code;
    c.message = "Nothing was saved: " + message;
    return c;
  };
  if (op != "save" && op != "delete" && op != "move")
    return refuse("bad_op", "the request names no known action (save, delete or move).");
  c.flid = ParseFlid(flidText);
  if (c.flid < 0 || (op != "save" && c.flid <= 0))
    return refuse("not_found", "that application rule is not in the list. Reload the page.");
  if (op == "move" && dir != "up" && dir != "down") return refuse("bad_op", "a rule moves up or down.");
  if (op != "save") return c;
  std::string reason;
  if (FlowAppCheckName(name, &c.name, &reason) != 1) return refuse("bad_name", reason);
  if (!FlowAppParsePortList(spec, &c.spec, nullptr, &reason)) return refuse("bad_spec", reason);
  if (on != "0" && on != "1" && !on.empty()) return refuse("bad_value", "a rule is turned on with 1 or off with 0.");
  c.on = on != "0";
  if (note.size() > kNoteMax) return refuse("bad_note", "a note has at most 160 characters.");
  for (unsigned char b : note)
    if (b < 0x20 || b > 0x7E)
      return refuse("bad_note", "a note uses letters, digits, spaces and ASCII punctuation only.");
  return c;
}

bool IsCollectValue(const std::string& text) { return text == "0" || text == "1"; }

int64_t ParseSamplingOverride(const std::string& text) {
  if (text.empty()) return 0;
  if (text.size() > 7) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= kSamplingMax ? value : -1;
}

