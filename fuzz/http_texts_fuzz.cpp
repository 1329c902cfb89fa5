// Fuzz target of the HTTP answer readers: the JSON path reader (numbers,
// strings, labelled arrays, string unescaping), the response parser (status
// line, header end, header values, chunked bodies, whether an answer came
// whole and the sentence of one that did not), the journey steps and
// Set-Cookie lines, the Prometheus exposition, the language-model answer
// readers and the certificate-transparency count. The first byte picks the
// reader; the rest is the outside text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/http/apps/ct_count.h"
#include "protocols/http/apps/journey.h"
#include "protocols/http/apps/llm_texts.h"
#include "protocols/http/apps/prom_text.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_response_parse.h"
#include "protocols/http/json_reader.h"
#include "protocols/http/text_metric_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // NUL-terminated copy
  const char* t = text.c_str();
  const int n = static_cast<int>(text.size());
  double v = 0;
  std::string s;
  std::vector<nv_labelled_value_t> pairs;
  switch (data[0] % 8) {
    case 0:
      for (const char* path : {"a", "a.b[1].c", "[0]", "[3].x", "items[2]", ".a..b[x]"}) {
        JsonGetNumber(t, n, path, &v);
        JsonGetString(t, n, path, &s);
        JsonSeekPathFromStart(t, n, path);
      }
      JsonReadLabelledArray(t, n, "items[*].v", "name", &pairs);
      JsonUnescapeString(text, &s);
      break;
    case 1: {
      // The text is both the path and the document.
      size_t cut = text.find('\n');
      std::string path = text.substr(0, cut == std::string::npos ? 0 : cut);
      JsonGetNumber(t, n, path, &v);
      JsonGetString(t, n, path, &s);
      break;
    }
    case 2:
      HttpStatusCode(t, n);
      HttpHeaderEnd(t, n);
      ResponseHeaderValue(text, "Transfer-Encoding", &s);
      s = HttpBodyText(text);
      DecodeChunkedBody(t, text.size(), &s);
      for (nv_http_failure_t::Kind ended : {nv_http_failure_t::kNone, nv_http_failure_t::kClosed,
                                            nv_http_failure_t::kReset, nv_http_failure_t::kSlow}) {
        nv_http_failure_t f;
        if (!HttpAnswerWhole(text, ended, data[0] & 8, &f)) s = HttpFailureText(f, "127.0.0.1", 80);
      }
      break;
    case 4: {
      std::vector<JourneyStep> steps;
      ParseJourneySteps(text, &steps, &s);
      CookieJar jar;
      ApplySetCookies(text, &jar);
      s = CookieHeaderLine(jar);
      break;
    }
    case 5: {
      std::vector<PromSample> samples;
      ParsePromText(text, &samples);
      SelectUniqueSample(samples, "node_load1", ParseLabelFilter("code=500, a = b,"), &v);
      SelectUniqueSampleInText(text, "node_load1", ParseLabelFilter(text.substr(0, 32)), &v);
      break;
    }
    case 6: {
      int k = 0;
      for (int d = 0; d < 3; ++d) {
        LlmAnswerPresent(d, text);
        for (const char* m : {"prompt_tokens", "completion_tokens", "total_tokens", "tokens_per_sec"})
          LlmMetricValue(d, text, m, 12.5, &v);
      }
      JsonIntInObject(text, "", "n", &k);
      JsonArrayNonEmpty(text, "choices");
      break;
    }
    case 7:
      CtCountValidCertificates(text, 1766000000);
      break;
    default:
      FindMetricInText(t, n, "cpu", "", &v);
      FindMetricSeriesInText(t, n, "cpu", "", "host", &pairs);
      FindLabelValue(text, "host", &s);
      break;
  }
  return 0;
}
