// The request side of the form readers (the text side is form_text.cpp).
#include "pages/frame/form_read.h"

#include "service/buffer/string_buffer.h"
#include "web/access/accounts/account.h"
#include "web/server/web_request.h"

std::string GetFormFieldString(CWebRequest* request, const char* name) {
  if (!request || !name) return std::string();
  CStringBuffer buffer;
  if (request->FormVarToBuffer(name, &buffer) != 0 || buffer.Length() <= 0) return std::string();
  return std::string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

std::string GetFormFieldShort(CWebRequest* request, const char* name) {
  std::string v = GetFormFieldString(request, name);
  const size_t nul = v.find('\0');
  if (nul != std::string::npos) v.resize(nul);
  if (v.size() > 158) v.resize(158);
  return v;
}

size_t FormTextUnits(std::string_view text) { return Utf16Units(std::string(text)); }
