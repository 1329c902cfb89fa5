// CWebRequest: one console request as its controller sees it -- the URI,
// method, decoded query pairs, posted form fields and uploads, and the
// connection -- plus the writers that produce every console response. Built
// and freed by the web server's request handler on the civetweb worker
// thread that serves the request; never shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/buffer/chunk_buffer.h"
#include "service/buffer/node_list.h"

struct mg_connection;
class CStringBuffer;

// One uploaded file, kept in memory.
struct WebUploadRecord : NvListNode<WebUploadRecord> {
  char fileName[391] = {};   // base name only: after the last "/" and "\"
  char savedPath[391] = {};  // always empty: files stay in memory
  char fieldName[391] = {};
  int64_t size = 0;
  CChunkBuffer data;
};

// The posted form: fields in a search tree by exact name (a treap, so that
// sorted names from a client cannot degrade it into a list) and in creation
// order, and the uploads in arrival order.
struct nv_form_data_t {
  struct FormField : NvListNode<FormField> {
    char* name = nullptr;  // heap text, freed by FormFieldListFree
    CChunkBuffer value;
    FormField* left = nullptr;
    FormField* right = nullptr;
    uint32_t priority = 0;  // random heap order keeps the tree shallow
  };
  FormField* root = nullptr;
  NvNodeList<FormField> fields;
  NvNodeList<WebUploadRecord> uploads;
};

// Releases the uploads, then every field's name and value; both lists end
// empty and the tree is emptied.
void FormFieldListFree(nv_form_data_t* form);

// Reason phrase of an HTTP status code for the status lines written here.
const char* HttpStatusText(int status);
// Writes the "Date:" header line for now in UTC; nothing when it cannot.
void WriteDateHeader(mg_connection* conn);
// Appends the same line to an answer's head being built.
void AppendDateHeader(std::string* head);
// Appends printf-formatted text to an answer's head being built.
void AppendHead(std::string* head, const char* format, ...) __attribute__((format(printf, 2, 3)));

class CWebRequest {
 public:
  using FormField = nv_form_data_t::FormField;
  static constexpr int kUriMax = 389;
  static constexpr int kQueryPairsMax = 64;
  static constexpr int kNameMax = 390;
  static constexpr long long kBodyMax = 33554432;

  struct QueryPair {
    const char* name;
    const char* value;
  };

  CWebRequest() = default;
  ~CWebRequest();
  CWebRequest(const CWebRequest&) = delete;
  CWebRequest& operator=(const CWebRequest&) = delete;

  // Fills the request facts; a URI of 390 characters or more leaves the URI
  // text empty. A method is 1 for GET and HEAD (a HEAD answer carries no
  // body), 2 for POST (any case), else 0.
  void SetLine(const char* uri, const char* method, long long contentLength, int headerCount,
               mg_connection* conn);
  // Splits a query-string copy (decoded in place, kept by the caller) into
  // at most 64 pairs.
  void SplitQuery(char* queryCopy);

  const char* Uri() const { return uri_; }
  int Method() const { return method_; }
  long long ContentLength() const { return contentLength_; }
  int HeaderCount() const { return headerCount_; }
  int QueryCount() const { return queryCount_; }
  const QueryPair& QueryAt(int i) const { return query_[i]; }
  mg_connection* Connection() const { return conn_; }
  // True when the connection is TLS.
  bool IsTls() const;
  int Status() const { return status_; }
  bool IsHead() const { return head_; }
  // The client's address as civetweb gives it; "" without a connection.
  const char* RemoteAddress() const;
  // The largest body ReadForm reads (the route's limit).
  void SetBodyLimit(long long bytes) { bodyMax_ = bytes; }
  long long BodyLimit() const { return bodyMax_; }
  // The caller the server's session check found, for the controller.
  void SetIdentity(int64_t uid, const std::string& tier) {
    identified_ = true;
    uid_ = uid;
    tier_ = tier;
  }
  bool Identified() const { return identified_; }
  // The identity came from a bearer API token (not a session cookie).
  void MarkIdentityFromToken(bool canWrite) {
    fromToken_ = true;
    tokenWrites_ = canWrite;
  }
  bool IdentityFromToken() const { return fromToken_; }
  bool IdentityFromReadOnlyToken() const { return fromToken_ && !tokenWrites_; }
  int64_t Uid() const { return uid_; }
  const std::string& Tier() const { return tier_; }
  // Reserves body bytes against the process-wide body budget; false when
  // the budget is spent (nothing reserved). Given back when the request ends.
  bool ReserveBody(long long bytes);

  const char* QueryVar(const char* name) const;
  const char* Header(const char* name) const;
  // 0 parsed now; 1 nothing to do, or refused as too large (413 sent) or
  // past the process-wide body budget (503 sent).
  [[nodiscard]] int ReadForm();
  // A POST whose declared body is over the route's limit; the server answers
  // it with SendPayloadTooLarge before any controller runs.
  bool BodyOverLimit() const { return method_ == 2 && contentLength_ > bodyMax_; }
  int SendPayloadTooLarge();
  // The answer to a path nothing serves, as the server gives it for any
  // unknown path: 404 with {"ok":false,"error":"not_found"} under "/api/",
  // else the page "Not found". uri: the path asked for (none: Uri()).
  int SendNotFound(const char* uri = nullptr);
  // ReadForm; true when the body was refused and answered, which ends the
  // handler: nothing of the request may be acted on after it.
  [[nodiscard]] bool ReadFormRefused() { return ReadForm() == 1 && Status() >= 400; }
  // Splits a whole urlencoded body (already read) into the form fields.
  void ParseUrlencodedForm(const char* data, size_t length);
  FormField* FindFormField(const char* name, bool create, int* created);
  int FormVar(const char* name, char* buffer, int size);
  int FormVarToBuffer(const char* name, CStringBuffer* out);
  int UploadCount() { return form_.uploads.Count(); }
  WebUploadRecord* UploadAt(int i) { return form_.uploads.At(i); }
  nv_form_data_t* Form() { return &form_; }

  int SendHtml(const char* body, int length);
  // The answer SendHtml gives a request that accepts gzip (not HEAD) for a
  // page whose gzip stream at GzipAnswerLevel is packed (made before, and
  // shorter than the page, which is over 1 KiB).
  int SendHtmlGzip(const std::string& packed);
  int SendJavaScript(const char* body, int length);
  int SendJson(const char* body, int length);
  // The same for a JSON answer (SendJson's, as SendHtmlGzip is SendHtml's).
  int SendJsonGzip(const std::string& packed);
  int SendJsonStatus(const char* body, int length, int status, const char* extraHeader);
  int SendHtmlStatus(const char* body, int length, int status);
  // A plain-text (UTF-8) answer with the given status, never cached.
  int SendPlainStatus(const char* body, int length, int status);
  int SendFile(const char* body, int length, const char* contentType, const char* extraHeader);
  // encoding: the body's Content-Encoding ("gzip"), or none.
  int SendAsset(const char* body, int length, const char* contentType, const char* etag,
                const char* encoding = nullptr);
  int Redirect(const char* location, const char* extraHeader);
  // A 200 download whose body is sent in pieces as it is made (chunked
  // transfer coding, never compressed), for answers too large to hold:
  // BeginChunked sends the head (false when the client speaks HTTP/1.0,
  // which has no chunks: nothing sent), SendChunk one piece (nothing for
  // HEAD or an empty piece), EndChunks the last, empty chunk. Both answer
  // the write's result (below 0: the client is gone).
  bool BeginChunked(const char* contentType, const char* extraHeader);
  int SendChunk(const char* data, size_t length);
  int EndChunks();
  // A 200 download of a body whose length is known before it is made,
  // sent in pieces as it is made (never compressed): BeginSized sends the
  // head with that Content-Length, SendPiece each piece (nothing for HEAD).
  // Both answer the write's result (below 0: the client is gone). A body
  // that ends short of its length leaves the client waiting until the
  // connection's idle time closes it: an incomplete download, never a
  // shorter one that looks whole.
  int BeginSized(const char* contentType, const char* extraHeader, int64_t length);
  int SendPiece(const char* data, size_t length);

 private:
  static constexpr size_t kHeadReserve = 640;

  // gzipped: body is already the answer's gzip stream.
  int SendOk(const char* type, const char* body, int length, bool gzipped = false);
  // A text body over 1 KiB gzip-compressed into holder when the browser
  // accepts it: body, length and the encoding line are updated.
  void Compress(const char* type, const char** body, int* length, std::string* holder, const char** encoding);
  // Ends the head and sends it with the body (none for HEAD) in one write
  // where they fit together; answers the body's write result (0 for none).
  int Finish(std::string* head, const char* body, int length);
  // The headers every answer carries: Connection, then frame, sniffing and
  // referrer protection, and HSTS on TLS.
  void AppendCommonHeaders(std::string* head, bool nosniff);
  // Whether civetweb keeps the connection after this answer: the client
  // asks for it (HTTP/1.1 by default) and no unread body is left.
  bool KeepsAlive() const;

  char uri_[kUriMax + 1] = {};
  int method_ = 0;
  long long contentLength_ = 0;
  int headerCount_ = 0;
  int queryCount_ = 0;
  QueryPair query_[kQueryPairsMax] = {};
  mg_connection* conn_ = nullptr;
  int status_ = 0;
  nv_form_data_t form_;
  bool formRead_ = false;
  bool bodyLeft_ = false;  // a body civetweb would have to discard unread
  bool head_ = false;
  long long bodyMax_ = kBodyMax;
  long long reserved_ = 0;
  bool identified_ = false;
  bool fromToken_ = false;
  bool tokenWrites_ = false;
  int64_t uid_ = 0;
  std::string tier_;
};
