// Fuzz target: splitting an urlencoded sign-in or form body from arbitrary
// bytes into the request's fields, then reading them back as controllers do.
#include <cstddef>
#include <cstdint>

#include "service/buffer/string_buffer.h"
#include "web/server/web_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWebRequest request;
  request.ParseUrlencodedForm(reinterpret_cast<const char*>(data), size);
  char small[16];
  request.FormVar("username", small, sizeof small);
  request.FormVar("password", small, sizeof small);
  CStringBuffer all;
  for (CWebRequest::FormField* f = request.Form()->fields.First(); f; f = f->next) {
    request.FormVarToBuffer(f->name, &all);
  }
  return 0;
}
