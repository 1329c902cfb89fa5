// The template cache of a NetFlow v9 / IPFIX listener and its bounds.
#include "telemetry/listeners/flow/flow_template_cache.h"

bool FlowTemplateCache::PutTemplate(const std::string& exporter, uint32_t domain, uint16_t id, FlowTemplate tmpl) {
  Key key{exporter, domain, id};
  auto it = templates_.find(key);
  if (it != templates_.end()) {
    it->second = std::move(tmpl);
    return true;
  }
  ExporterNotes& n = notes_[exporter];
  if (n.templates >= kTemplatesPerExporter) {
    ++n.refusedTemplates;
    return false;
  }
  ++n.templates;
  templates_.emplace(std::move(key), std::move(tmpl));
  return true;
}

bool FlowTemplateCache::PutInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId,
                                    uint32_t interval) {
  Key key{exporter, domain, samplerId};
  auto it = intervals_.find(key);
  if (it != intervals_.end()) {
    it->second = interval;
    return true;
  }
  ExporterNotes& n = notes_[exporter];
  if (n.intervals >= kIntervalsPerExporter) {
    ++n.refusedIntervals;
    return false;
  }
  ++n.intervals;
  intervals_.emplace(std::move(key), interval);
  return true;
}

const FlowTemplate* FlowTemplateCache::FindTemplate(const std::string& exporter, uint32_t domain, uint16_t id) const {
  auto it = templates_.find(Key{exporter, domain, id});
  return it == templates_.end() ? nullptr : &it->second;
}

uint32_t FlowTemplateCache::FindInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId) const {
  auto it = intervals_.find(Key{exporter, domain, samplerId});
  return it == intervals_.end() ? 0 : it->second;
}

void FlowTemplateCache::NoteFutureTime(const std::string& exporter) { ++notes_[exporter].futureTimes; }

const FlowTemplateCache::ExporterNotes* FlowTemplateCache::Notes(const std::string& exporter) const {
  auto it = notes_.find(exporter);
  return it == notes_.end() ? nullptr : &it->second;
}

std::vector<std::string> FlowTemplateCache::TakeLogLines() {
  std::vector<std::string> lines;
  for (auto& [exporter, n] : notes_) {
    if (!n.fullLogged && (n.refusedTemplates > 0 || n.refusedIntervals > 0)) {
      n.fullLogged = true;
      lines.push_back("exporter " + exporter + " sent more than " + std::to_string(kTemplatesPerExporter) +
                      " template or sampler ids; further new ones are not kept (data sets under them are not read)");
    }
    if (!n.futureLogged && n.futureTimes > 0) {
      n.futureLogged = true;
      lines.push_back("exporter " + exporter +
                      " stamps its exports more than 120 s ahead of this server's clock; its flows are booked at "
                      "the receive time (check the exporter's clock and time zone)");
    }
  }
  return lines;
}
