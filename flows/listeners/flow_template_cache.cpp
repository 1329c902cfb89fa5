// The template cache of a NetFlow v9 / IPFIX listener and its bounds.
#include "flows/listeners/flow_template_cache.h"

#include <cstdint>

std::string FlowTemplateCache::OldestLearning(const ExporterNotes* except) const {
  const std::string* oldest = nullptr;
  uint64_t tick = UINT64_MAX;
  for (const auto& [address, other] : notes_) {
    if (other.learning && &other != except && other.templates + other.intervals > 0 && other.lastLearnt < tick) {
      tick = other.lastLearnt;
      oldest = &address;
    }
  }
  return oldest ? *oldest : std::string();
}

bool FlowTemplateCache::MakeRoom(const std::string& exporter, ExporterNotes* n) {
  if (templates_.size() + intervals_.size() >= kEntriesTotal) {
    ++refusedTotal_;
    return false;
  }
  if (!n->learning) return true;
  if (n->templates + n->intervals == 0) {
    // a new learning sender: the one that learnt least recently gives way
    while (learningExporters_ >= kLearningExporters) {
      const std::string oldest = OldestLearning(n);
      if (oldest.empty()) return false;
      Forget(oldest);
    }
    ++learningExporters_;
  }
  while (learningEntries_ >= kLearningEntries) {
    const std::string oldest = OldestLearning(n);
    if (oldest.empty()) {
      if (n->templates + n->intervals == 0) --learningExporters_;
      return false;
    }
    Forget(oldest);
  }
  ++learningEntries_;
  n->lastLearnt = ++learnTick_;
  return true;
}

void FlowTemplateCache::Forget(const std::string& exporter) {
  auto n = notes_.find(exporter);
  if (n == notes_.end() || !n->second.learning) return;
  learningEntries_ -= n->second.templates + n->second.intervals;
  if (n->second.templates + n->second.intervals > 0) --learningExporters_;
  for (auto it = templates_.lower_bound(Key{exporter, 0, 0}); it != templates_.end() && std::get<0>(it->first) == exporter;)
    it = templates_.erase(it);
  for (auto it = intervals_.lower_bound(Key{exporter, 0, 0}); it != intervals_.end() && std::get<0>(it->first) == exporter;)
    it = intervals_.erase(it);
  notes_.erase(n);
}

void FlowTemplateCache::MarkAdmitted(const std::string& exporter) {
  auto it = notes_.find(exporter);
  if (it == notes_.end() || !it->second.learning) return;
  ExporterNotes& n = it->second;
  n.learning = false;
  learningEntries_ -= n.templates + n.intervals;
  if (n.templates + n.intervals > 0) --learningExporters_;
}

bool FlowTemplateCache::PutTemplate(const std::string& exporter, uint32_t domain, uint16_t id, FlowTemplate tmpl) {
  Key key{exporter, domain, id};
  auto it = templates_.find(key);
  if (it != templates_.end()) {
    it->second = std::move(tmpl);
    return true;
  }
  auto [entry, created] = notes_.try_emplace(exporter);
  ExporterNotes& n = entry->second;
  if (created) n.learning = learningNow_;
  if (n.templates >= kTemplatesPerExporter) {
    ++n.refusedTemplates;
    return false;
  }
  if (!MakeRoom(exporter, &n)) {
    if (created) notes_.erase(entry);  // a learning sender given no room leaves nothing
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
  auto [entry, created] = notes_.try_emplace(exporter);
  ExporterNotes& n = entry->second;
  if (created) n.learning = learningNow_;
  if (n.intervals >= kIntervalsPerExporter) {
    ++n.refusedIntervals;
    return false;
  }
  if (!MakeRoom(exporter, &n)) {
    if (created) notes_.erase(entry);  // a learning sender given no room leaves nothing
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
  if (!totalLogged_ && refusedTotal_ > 0) {
    totalLogged_ = true;
    lines.push_back("the template cache holds " + std::to_string(kEntriesTotal) +
                    " templates and sampling intervals; further new ones are not kept (data sets under them are not "
                    "read)");
  }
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
