// The WS-Management envelopes of WQL queries and the reader of the answers
// (libxml2, no network, no DTD).
#include "platform/wmi/winrm/winrm_envelope.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace {

constexpr char kSoapNs[] = "http://www.w3.org/2003/05/soap-envelope";
constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kWqlDialect[] = "http://schemas.microsoft.com/wbem/wsman/1/WQL";
constexpr int kMaxDetailDepth = 64;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool Named(const xmlNode* n, const char* local) {
  return n && n->type == XML_ELEMENT_NODE && n->name && strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

bool InSoapNs(const xmlNode* n) {
  return n->ns && n->ns->href && strcmp(reinterpret_cast<const char*>(n->ns->href), kSoapNs) == 0;
}

const xmlNode* FirstElement(const xmlNode* n) {
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

const xmlNode* Child(const xmlNode* n, const char* local) {
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (Named(c, local)) return c;
  return nullptr;
}

std::string Content(const xmlNode* n) {
  std::string out;
  if (!n) return out;
  xmlChar* text = xmlNodeGetContent(n);
  if (text) {
    out = reinterpret_cast<const char*>(text);
    xmlFree(text);
  }
  return out;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The text after the prefix ("w:TimedOut" gives "TimedOut").
std::string LocalPart(const std::string& qname) {
  const std::string t = Trimmed(qname);
  const size_t colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(colon + 1);
}

bool ReadCode(const std::string& text, uint32_t* out) {
  const std::string t = Trimmed(text);
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool IsNil(const xmlNode* n) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!a->name || strcmp(reinterpret_cast<const char*>(a->name), "nil") != 0) continue;
    if (!a->ns || !a->ns->href || strcmp(reinterpret_cast<const char*>(a->ns->href), kXsiNs) != 0) continue;
    const std::string v = Trimmed(Content(reinterpret_cast<const xmlNode*>(a)));
    return v == "true" || v == "1";
  }
  return false;
}

void ReadItems(const xmlNode* items, std::vector<WinRmItem>* out) {
  for (const xmlNode* it = items ? items->children : nullptr; it; it = it->next) {
    if (it->type != XML_ELEMENT_NODE) continue;
    WinRmItem item;
    if (!Named(it, "XmlFragment")) item.className = reinterpret_cast<const char*>(it->name);
    for (const xmlNode* p = it->children; p; p = p->next) {
      if (p->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(p->name);
      const bool nil = IsNil(p);
      WinRmProperty* prop = nullptr;
      for (WinRmProperty& known : item.properties)
        if (known.name == name) prop = &known;
      if (prop) {
        // A repeated element is an array; a nil element adds nothing.
        prop->array = true;
        if (!nil) {
          if (prop->nil) prop->values.clear();
          prop->nil = false;
          prop->values.push_back(Content(p));
        }
        continue;
      }
      WinRmProperty fresh;
      fresh.name = name;
      fresh.nil = nil;
      if (!nil) fresh.values.push_back(Content(p));
      item.properties.push_back(std::move(fresh));
    }
    out->push_back(std::move(item));
  }
}

void ReadDetail(const xmlNode* n, int depth, uint32_t* wmiCode, bool* haveWmi, uint32_t* wsmanCode) {
  if (depth > kMaxDetailDepth) return;
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (!*haveWmi && (Named(c, "error_Code") || Named(c, "StatusCode"))) {
      uint32_t v = 0;
      if (ReadCode(Content(c), &v) && v != 0) {
        *wmiCode = v;
        *haveWmi = true;
      }
    }
    if (Named(c, "WSManFault")) {
      xmlChar* code = xmlGetProp(c, reinterpret_cast<const xmlChar*>("Code"));
      if (code) {
        uint32_t v = 0;
        if (ReadCode(reinterpret_cast<const char*>(code), &v)) *wsmanCode = v;  // the innermost wins
        xmlFree(code);
      }
    }
    ReadDetail(c, depth + 1, wmiCode, haveWmi, wsmanCode);
  }
}

void ReadFault(const xmlNode* fault, WinRmAnswer* out) {
  const xmlNode* code = Child(fault, "Code");
  out->faultCode = LocalPart(Content(Child(code, "Value")));
  const xmlNode* sub = Child(code, "Subcode");
  // The innermost subcode names the fault.
  while (sub) {
    out->faultSubcode = LocalPart(Content(Child(sub, "Value")));
    sub = Child(sub, "Subcode");
  }
  out->faultReason = Trimmed(Content(Child(Child(fault, "Reason"), "Text")));
  uint32_t wmi = 0, wsman = 0;
  bool haveWmi = false;
  ReadDetail(Child(fault, "Detail"), 0, &wmi, &haveWmi, &wsman);
  out->detailCode = haveWmi ? wmi : wsman;
}

std::string Escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Header(const std::string& url, const std::string& action, const std::string& resourceUri,
                   const std::string& messageId, int64_t waitMs) {
  std::string h =
      "<s:Header><a:To>" + Escaped(url) + "</a:To><w:ResourceURI s:mustUnderstand=\"true\">" + Escaped(resourceUri) +
      "</w:ResourceURI><a:ReplyTo><a:Address s:mustUnderstand=\"true\">"
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
      "<a:Action s:mustUnderstand=\"true\">" +
      action + "</a:Action><w:MaxEnvelopeSize s:mustUnderstand=\"true\">" + std::to_string(kWinRmMaxAnswerBytes) +
      "</w:MaxEnvelopeSize><a:MessageID>" + Escaped(messageId) +
      "</a:MessageID><w:Locale xml:lang=\"en-US\" s:mustUnderstand=\"false\"/>";
  if (waitMs > 0) h += "<w:OperationTimeout>" + WinRmDuration(waitMs) + "</w:OperationTimeout>";
  return h + "</s:Header>";
}

const char kEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:n=\"http://schemas.xmlsoap.org/ws/2004/09/enumeration\" "
    "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\">";

const char kEnumerationNs[] = "http://schemas.xmlsoap.org/ws/2004/09/enumeration/";

}  // namespace

int ReadWinRmAnswer(const char* data, size_t size, WinRmAnswer* out, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  *out = WinRmAnswer();
  if (size == 0) {
    *why = "the answer was empty";
    return -1;
  }
  if (size > kWinRmMaxAnswerBytes) {
    *why = "the answer was over 4 MiB";
    return -1;
  }
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(data, static_cast<int>(size), nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    *why = "the answer was not well-formed XML";
    return -1;
  }
  if (doc->intSubset || doc->extSubset) {
    *why = "the answer carried a document type declaration";
    return -1;
  }
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!Named(envelope, "Envelope") || !InSoapNs(envelope)) {
    *why = "the answer was not a SOAP 1.2 envelope";
    return -1;
  }
  const xmlNode* body = nullptr;
  for (const xmlNode* c = envelope->children; c; c = c->next)
    if (Named(c, "Body") && InSoapNs(c)) body = c;
  const xmlNode* first = FirstElement(body);
  if (!first) {
    *why = "the answer had no SOAP body";
    return -1;
  }
  if (Named(first, "Fault") && InSoapNs(first)) {
    out->kind = WinRmAnswer::kFault;
    ReadFault(first, out);
    return 0;
  }
  if (Named(first, "IdentifyResponse")) {
    out->kind = WinRmAnswer::kIdentify;
    return 0;
  }
  if (Named(first, "ReleaseResponse")) {
    out->kind = WinRmAnswer::kRelease;
    return 0;
  }
  if (Named(first, "EnumerateResponse") || Named(first, "PullResponse")) {
    out->kind = Named(first, "PullResponse") ? WinRmAnswer::kPull : WinRmAnswer::kEnumerate;
    out->context = Trimmed(Content(Child(first, "EnumerationContext")));
    out->endOfSequence = Child(first, "EndOfSequence") != nullptr;
    ReadItems(Child(first, "Items"), &out->items);
    return 0;
  }
  out->kind = WinRmAnswer::kOther;
  return 0;
}

std::string WinRmResourceUri(const std::string& wmiNamespace) {
  std::string ns = wmiNamespace;
  for (char& c : ns)
    if (c == '\\') c = '/';
  while (!ns.empty() && ns.front() == '/') ns.erase(0, 1);
  while (!ns.empty() && ns.back() == '/') ns.pop_back();
  return "http://schemas.microsoft.com/wbem/wsman/1/wmi/" + ns + "/*";
}

std::string WinRmDuration(int64_t ms) {
  if (ms < 1) ms = 1;
  char text[48];
  snprintf(text, sizeof text, "PT%lld.%03lldS", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

std::string WinRmNewMessageId() {
  // Kept on the heap: a generator in the thread's own storage would be part
  // of every thread's start-up memory, WinRM or not.
  thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  const uint64_t a = (*rng)(), b = (*rng)();
  char text[64];
  snprintf(text, sizeof text, "uuid:%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
           static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(0x4000 | (a & 0x0FFF)),
           static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
           static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

std::string WinRmIdentifyEnvelope() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsmid=\"http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd\">"
         "<s:Header/><s:Body><wsmid:Identify/></s:Body></s:Envelope>";
}

std::string WinRmEnumerateEnvelope(const std::string& url, const std::string& resourceUri, const std::string& wql,
                                   int64_t waitMs, const std::string& messageId) {
  return std::string(kEnvelopeOpen) +
         Header(url, std::string(kEnumerationNs) + "Enumerate", resourceUri, messageId, waitMs) +
         "<s:Body><n:Enumerate><w:OptimizeEnumeration/><w:MaxElements>" + std::to_string(kWinRmMaxElements) +
         "</w:MaxElements><w:Filter Dialect=\"" + kWqlDialect + "\">" + Escaped(wql) +
         "</w:Filter></n:Enumerate></s:Body></s:Envelope>";
}

std::string WinRmPullEnvelope(const std::string& url, const std::string& resourceUri, const std::string& context,
                              int64_t waitMs, const std::string& messageId) {
  return std::string(kEnvelopeOpen) +
         Header(url, std::string(kEnumerationNs) + "Pull", resourceUri, messageId, waitMs) +
         "<s:Body><n:Pull><n:EnumerationContext>" + Escaped(context) + "</n:EnumerationContext><n:MaxElements>" +
         std::to_string(kWinRmMaxElements) + "</n:MaxElements></n:Pull></s:Body></s:Envelope>";
}

std::string WinRmReleaseEnvelope(const std::string& url, const std::string& resourceUri, const std::string& context,
                                 const std::string& messageId) {
  return std::string(kEnvelopeOpen) + Header(url, std::string(kEnumerationNs) + "Release", resourceUri, messageId, 0) +
         "<s:Body><n:Release><n:EnumerationContext>" + Escaped(context) +
         "</n:EnumerationContext></n:Release></s:Body></s:Envelope>";
}
