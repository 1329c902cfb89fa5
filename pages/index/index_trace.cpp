// The index controller's console trace.
#include "pages/index/index_trace.h"

#include <cstdlib>

#include "web/server/web_request.h"

namespace {

constexpr size_t kNameShown = 64;

void AppendName(std::string* out, const char* name) {
  if (!name) return;
  size_t i = 0;
  for (; name[i] && i < kNameShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out->push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (name[i]) *out += "...";
}

}  // namespace

std::string IndexConsoleTrace(CWebRequest* request) {
  std::string out = "\nCWGUIModelViewControllerNV_Index::ProcessInput()\nmethod: ";
  if (!request) return out + "0\n";
  out += std::to_string(request->Method()) + "; url: ";
  AppendName(&out, request->Uri());
  out += "; ip: ";
  AppendName(&out, request->RemoteAddress());
  out += "\ncontentlength: " + std::to_string(request->ContentLength()) +
         "; headercount: " + std::to_string(request->HeaderCount()) +
         "; querykeyvaluepairs: " + std::to_string(request->QueryCount()) + "\n";
  for (int i = 0; i < request->QueryCount(); ++i) {
    out += "query: ";
    AppendName(&out, request->QueryAt(i).name);
    out += "\n";
  }
  if (request->Method() == 2) {
    for (CWebRequest::FormField* f = request->Form()->fields.First(); f; f = f->next) {
      out += "form: ";
      AppendName(&out, f->name);
      out += " (" + std::to_string(f->value.TotalLength()) + " bytes)\n";
    }
    for (int i = 0; i < request->UploadCount(); ++i) {
      const WebUploadRecord* u = request->UploadAt(i);
      out += "file: ";
      AppendName(&out, u->fileName);
      out += " (" + std::to_string(u->size) + " bytes, " + std::to_string(u->data.TotalLength()) + " held)\n";
    }
  }
  return out;
}

std::string IndexObjectIdTrace(const CWebRequest* request) {
  const char* oid = request ? request->QueryVar("oid") : nullptr;
  if (!oid) return std::string();
  return "Object ID to serve: " + std::to_string(std::strtoull(oid, nullptr, 10)) + "\n";
}
