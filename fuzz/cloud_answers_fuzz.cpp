// Fuzz target of the cloud collectors' answer readers: the OAuth token
// answer, the CloudWatch GetMetricStatistics XML, the Azure Monitor data
// points, the Cloud Monitoring series list and the one-pass array reader
// under them. The first byte picks the reader; the rest is the outside text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/mgmt/cloud/cloud_answers.h"
#include "collectors/mgmt/cloud/oauth_token.h"
#include "protocols/http/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // NUL-terminated copy
  double v = 0;
  switch (data[0] % 5) {
    case 0: {
      std::string token;
      int64_t expires = 0;
      if (OAuthTokenFromJson(text, &token, &expires) && (token.empty() || expires < 1)) __builtin_trap();
      for (unsigned char c : token)
        if (c < 0x20) __builtin_trap();
      break;
    }
    case 1:
      CloudWatchLatestDatapoint(text, "Average", &v);
      CloudWatchLatestDatapoint(text, "Maximum", &v);
      break;
    case 2:
      AzureLatestValue(text, "average", &v);
      break;
    case 3: {
      std::vector<nv_reading_t> out;
      GcpSeriesReadings(text, &out);
      if (out.size() > 512) __builtin_trap();
      break;
    }
    default: {
      std::vector<nv_json_span_t> spans;
      if (JsonArraySpans(text.c_str(), static_cast<int>(text.size()), "a.b", 64, &spans))
        for (const nv_json_span_t& s : spans)
          if (s.begin < 0 || s.length <= 0 || s.begin + s.length > static_cast<int>(text.size())) __builtin_trap();
      break;
    }
  }
  return 0;
}
