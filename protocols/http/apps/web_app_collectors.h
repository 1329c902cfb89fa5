// The collectors of web applications: multi-step journeys ("journey"),
// language-model endpoints ("llm"), Prometheus scrapes ("prometheus") and
// certificate-transparency counts ("ct"). Each makes fresh HTTP(S)
// exchanges to one service and keeps no state between collections.
#pragma once

#include <string>
#include <vector>

struct CollectJob;
struct nv_reading_t;

// No context: the time-out is the sensor's own. 0 with one reading, -1.
int CollectJourney(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
// context: an int, the method time-out in ms (15000 / 5000 / 5000 when null).
int CollectLlm(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectPrometheus(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectCt(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);

// True when text is not empty and holds no blank and no control byte, so it
// can stand in a request line or a header line as it is.
bool RequestTextSafe(const std::string& text);

// The User-Agent line the collectors' own requests send first.
extern const char kCollectorUserAgentLine[];
