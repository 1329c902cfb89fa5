// Parsing of a console request's posted body (urlencoded or multipart) into
// the request's field tree and in-memory upload list, through civetweb's form
// handler; and the release of that form data.
#include <civetweb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "service/buffer/string_buffer.h"
#include "service/log/log_text.h"
#include "web/server/web_request.h"

namespace {

using FormField = nv_form_data_t::FormField;

// What one ReadForm hands to civetweb's callbacks.
struct FormReadContext {
  nv_form_data_t* form = nullptr;
  CWebRequest* request = nullptr;  // reserves the buffered bytes
  bool overBudget = false;         // the process-wide body budget was spent
  WebUploadRecord* upload = nullptr;  // the file being received, if any
  FormField* current = nullptr;       // the plain field being received, if any
  // Once set, every callback aborts: civetweb's urlencoded reader only
  // leaves its outer loop when a field_found refuses.
  bool aborted = false;
};

int Abort(FormReadContext* ctx) {
  if (ctx) ctx->aborted = true;
  return MG_FORM_FIELD_HANDLE_ABORT;
}

// Set by an empty chunk, cleared by any progress: two empty chunks in a row
// mean civetweb's urlencoded reader is stuck (a stray "%" at the body's end).
thread_local const void* tProgressMarker = nullptr;

uint32_t NextPriority() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return static_cast<uint32_t>(rng());
}

FormField* TreeFind(FormField* n, const char* name) {
  while (n) {
    int c = strcmp(name, n->name);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

// Treap insertion of a name known to be absent.
FormField* TreeInsert(FormField* root, FormField* node) {
  if (!root) return node;
  if (strcmp(node->name, root->name) < 0) {
    root->left = TreeInsert(root->left, node);
    if (root->left->priority > root->priority) {
      FormField* l = root->left;
      root->left = l->right;
      l->right = root;
      return l;
    }
  } else {
    root->right = TreeInsert(root->right, node);
    if (root->right->priority > root->priority) {
      FormField* r = root->right;
      root->right = r->left;
      r->left = root;
      return r;
    }
  }
  return root;
}

FormField* FindOrCreate(nv_form_data_t* form, const char* name, bool create, int* created) {
  if (created) *created = 0;
  if (!name) return nullptr;
  FormField* f = TreeFind(form->root, name);
  if (f || !create) return f;
  f = new FormField;
  size_t n = strlen(name);
  f->name = static_cast<char*>(malloc(n + 1));
  if (!f->name) {
    delete f;
    return nullptr;
  }
  memcpy(f->name, name, n + 1);
  f->priority = NextPriority();
  form->root = TreeInsert(form->root, f);
  form->fields.PushBack(f);
  if (created) *created = 1;
  return f;
}

int FieldFound(const char* key, const char* filename, char* path, size_t pathlen, void* ud) {
  auto* ctx = static_cast<FormReadContext*>(ud);
  tProgressMarker = nullptr;
  if (ctx->aborted) return MG_FORM_FIELD_STORAGE_ABORT;
  size_t keyLen = key ? strlen(key) : 0;
  if (!filename || !*filename) {
    ctx->upload = nullptr;
    ctx->current = nullptr;
    if (keyLen > static_cast<size_t>(CWebRequest::kNameMax)) {
      printf("field_found(): refusing a POST with a %d-byte field name (limit %d)\n",
             static_cast<int>(keyLen), CWebRequest::kNameMax);
      fflush(stdout);
      ctx->aborted = true;
      return MG_FORM_FIELD_STORAGE_ABORT;
    }
    if (keyLen == 0) {
      ctx->aborted = true;
      return MG_FORM_FIELD_STORAGE_ABORT;
    }
    return MG_FORM_FIELD_STORAGE_GET;
  }
  // The field name is the sender's text: a control character must not start a line.
  printf("key value passed in for file is : -%s-\n", LogSafeText(key ? key : "").c_str());
  fflush(stdout);
  ctx->current = nullptr;
  ctx->upload = nullptr;
  const char* base = filename;
  if (const char* s = strrchr(base, '/')) base = s + 1;
  if (const char* s = strrchr(base, '\\')) base = s + 1;
  size_t baseLen = strlen(base);
  if (baseLen > static_cast<size_t>(CWebRequest::kNameMax)) {
    printf("field_found(): dropping an uploaded file whose name is %d bytes long (limit %d)\n",
           static_cast<int>(baseLen), CWebRequest::kNameMax);
    fflush(stdout);
    return MG_FORM_FIELD_STORAGE_SKIP;
  }
  auto* rec = new WebUploadRecord;
  memcpy(rec->fileName, base, baseLen + 1);
  const char* field = key;
  if (keyLen == 0 || keyLen > static_cast<size_t>(CWebRequest::kNameMax)) {
    field = mg_get_builtin_mime_type(base);
  }
  copy_bounded_390(rec->fieldName, field);
  ctx->form->uploads.PushBack(rec);
  ctx->upload = rec;
  return MG_FORM_FIELD_STORAGE_GET;
}

int FieldGet(const char* key, const char* value, size_t len, void* ud) {
  auto* ctx = static_cast<FormReadContext*>(ud);
  bool named = key && *key;
  if (!ctx) return MG_FORM_FIELD_HANDLE_ABORT;
  if (ctx->aborted) return MG_FORM_FIELD_HANDLE_ABORT;
  if (ctx->upload) {
    tProgressMarker = nullptr;
    if (len && ctx->request && !ctx->request->ReserveBody(static_cast<long long>(len))) {
      ctx->overBudget = true;
      return Abort(ctx);
    }
    if (value && len) ctx->upload->data.Append(value, static_cast<uint32_t>(len));
    ctx->upload->size = ctx->upload->data.TotalLength();
    return MG_FORM_FIELD_HANDLE_GET;
  }
  if (len == 0 && !named) {
    if (!ctx->current) return Abort(ctx);
    if (tProgressMarker != ctx) {
      tProgressMarker = ctx;
      return MG_FORM_FIELD_HANDLE_GET;
    }
    printf("field_get(): refusing a form whose value stopped making progress "
           "(a stray %% at the end of the body?)\n");
    fflush(stdout);
    return Abort(ctx);
  }
  if (len > 0 && !value) return Abort(ctx);
  tProgressMarker = nullptr;
  FormField* f = nullptr;
  if (named) {
    if (strlen(key) > static_cast<size_t>(CWebRequest::kNameMax)) return Abort(ctx);
    f = FindOrCreate(ctx->form, key, true, nullptr);
    ctx->current = f;
  } else {
    f = ctx->current;
  }
  if (len == 0 || !f) return MG_FORM_FIELD_HANDLE_GET;
  f->value.Append(value, static_cast<uint32_t>(len));
  return MG_FORM_FIELD_HANDLE_GET;
}

bool IsUrlencoded(const char* type) {
  return !type || mg_strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0 ||
         mg_strncasecmp(type, "application/www-form-urlencoded", 31) == 0;
}

std::string UrlDecode(const char* src, size_t n) {
  std::string out(n + 1, '\0');
  int len = mg_url_decode(src, static_cast<int>(n), out.data(), static_cast<int>(out.size()), 1);
  out.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return out;
}

// Splits a whole urlencoded body into the form: civetweb's own urlencoded
// reader spins on a value that ends in a stray "%", even after a callback
// refuses. The pairs go through the same callbacks as civetweb's, so a stray
// "%" ends the form the same way.
void SplitUrlencoded(const std::string& body, FormReadContext* ctx) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    size_t eq = body.find('=', pos);
    if (eq == std::string::npos || eq > amp) {
      pos = amp + 1;  // a piece without a value names no field
      continue;
    }
    std::string key = UrlDecode(body.data() + pos, eq - pos);
    if (FieldFound(key.c_str(), "", nullptr, 0, ctx) != MG_FORM_FIELD_STORAGE_GET) return;
    size_t vlen = amp - (eq + 1);
    const char* v = body.data() + eq + 1;
    // An escape cut off by the end of the body is the stray "%".
    size_t stray = 0;
    if (amp == body.size()) {
      if (vlen >= 1 && v[vlen - 1] == '%') stray = 1;
      else if (vlen >= 2 && v[vlen - 2] == '%') stray = 2;
    }
    std::string value = UrlDecode(v, vlen - stray);
    if (FieldGet(key.c_str(), value.c_str(), value.size(), ctx) == MG_FORM_FIELD_HANDLE_ABORT) return;
    if (stray) {
      // What civetweb's reader would hand over next: empty chunks that
      // never make progress; the second one ends the form.
      while (FieldGet("", "", 0, ctx) != MG_FORM_FIELD_HANDLE_ABORT) {
      }
      return;
    }
    pos = amp + 1;
  }
}

// The urlencoded body, read as it arrives (ReadForm has bounded its length;
// memory grows only with the bytes received, each chunk reserved against the
// body budget), then split.
void ReadUrlencoded(mg_connection* conn, long long length, FormReadContext* ctx) {
  constexpr size_t kChunk = 16384;
  std::string body;
  char chunk[kChunk];
  while (body.size() < static_cast<size_t>(length)) {
    const size_t want = std::min(kChunk, static_cast<size_t>(length) - body.size());
    int r = mg_read(conn, chunk, want);
    if (r <= 0) break;  // closed, or stalled past the read timeout
    if (!ctx->request->ReserveBody(r)) {
      ctx->overBudget = true;
      return;
    }
    body.append(chunk, static_cast<size_t>(r));
  }
  SplitUrlencoded(body, ctx);
}

}  // namespace

void FormFieldListFree(nv_form_data_t* form) {
  if (!form) return;
  form->uploads.Clear();  // each record's chunk list goes with it
  for (FormField* f = form->fields.First(); f; f = f->next) {
    free(f->name);
    f->name = nullptr;
  }
  form->fields.Clear();
  form->root = nullptr;
}

int CWebRequest::SendPayloadTooLarge() {
  static const char kTooLarge[] = "{\"ok\":false,\"error\":\"payload_too_large\"}";
  return SendJsonStatus(kTooLarge, static_cast<int>(sizeof(kTooLarge) - 1), 413, nullptr);
}

int CWebRequest::ReadForm() {
  if (formRead_ || method_ != 2 || contentLength_ < 1) return 1;
  if (contentLength_ > bodyMax_) {
    formRead_ = true;
    SendPayloadTooLarge();
    return 1;
  }
  FormReadContext ctx;
  ctx.form = &form_;
  ctx.request = this;
  mg_form_data_handler fdh = {};
  fdh.field_found = FieldFound;
  fdh.field_get = FieldGet;
  fdh.user_data = &ctx;
  tProgressMarker = nullptr;
  if (IsUrlencoded(Header("Content-Type"))) ReadUrlencoded(conn_, contentLength_, &ctx);
  else mg_handle_form_request(conn_, &fdh);
  tProgressMarker = nullptr;
  formRead_ = true;
  bodyLeft_ = ctx.overBudget;
  if (ctx.overBudget) {
    FormFieldListFree(&form_);
    static const char kBusy[] =
        "{\"ok\":false,\"error\":\"busy\",\"message\":\"Nothing was done: the server is reading too many request "
        "bodies at once to take this one. Try again in a moment.\"}";
    SendJsonStatus(kBusy, static_cast<int>(sizeof(kBusy) - 1), 503, nullptr);
    return 1;
  }
  return 0;
}

void CWebRequest::ParseUrlencodedForm(const char* data, size_t length) {
  FormReadContext ctx;
  ctx.form = &form_;
  ctx.request = this;
  tProgressMarker = nullptr;
  SplitUrlencoded(std::string(data ? data : "", data ? length : 0), &ctx);
  tProgressMarker = nullptr;
  formRead_ = true;
}

CWebRequest::FormField* CWebRequest::FindFormField(const char* name, bool create, int* created) {
  return FindOrCreate(&form_, name, create, created);
}

int CWebRequest::FormVar(const char* name, char* buffer, int size) {
  FormField* f = FindOrCreate(&form_, name, false, nullptr);
  if (!f) return -1;
  if (buffer && size > 0) {
    uint32_t n = f->value.Read(buffer, static_cast<uint32_t>(size - 1));
    buffer[n] = 0;
  }
  return 0;
}

int CWebRequest::FormVarToBuffer(const char* name, CStringBuffer* out) {
  if (!out) return -1;
  FormField* f = FindOrCreate(&form_, name, false, nullptr);
  if (!f || f->value.TotalLength() == 0) {
    out->Free();
    return -1;
  }
  out->Free();
  for (const nv_chunk_t* c = f->value.Chunks().First(); c; c = c->next) out->Append(c->data, c->used);
  return out->Failed() ? -1 : 0;
}
