// Resolution of parsed MIB definitions: identifiers through same-file,
// import, module and source-ranked lookups with a memo, named numbers and
// base types through type chains, and one object per identifier.
#include "mibs/resolve/mib_resolver.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "mibs/parse/mib_parser.h"
#include "mibs/resolve/mib_source_attrs.h"

namespace {

using Arcs = std::vector<uint32_t>;
constexpr char kSep = '\x1f';
// Names below names, deeper than any real MIB tree goes: a longer chain in an
// uploaded file is left unresolved instead of exhausting the stack.
constexpr size_t kMaxNameChain = 512;
// The most arcs an identifier may have (the SMI's limit): a longer one, as a
// chain of names each one arc below the last builds, is not resolved, so
// neither the memo nor the rows grow with the square of the chain.
constexpr size_t kMaxOidArcs = 128;
// Sentences kept about identifiers over the limit, per compile.
constexpr size_t kMaxNotes = 20;

std::string Join2(const std::string& a, const std::string& b) {
  std::string k;
  k.reserve(a.size() + b.size() + 1);
  k += a;
  k += kSep;
  k += b;
  return k;
}

Arcs ParseOidText(const std::string& s) {
  Arcs arcs;
  if (s.empty()) return arcs;
  uint32_t v = 0;
  for (char c : s) {
    if (c == '.') {
      arcs.push_back(v);
      v = 0;
    } else if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  arcs.push_back(v);
  return arcs;
}

std::string ArcsText(const Arcs& arcs) {
  std::string out;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(arcs[i]);
  }
  return out;
}

const MibImportMap* FindImportMap(const MibImportMaps& maps, const MibDefinition& d) {
  auto it = maps.find(MibModuleHashKey(d.module, d.text_hash));
  if (it == maps.end()) it = maps.find(d.module);
  return it == maps.end() ? nullptr : &it->second;
}

// The next module of an import chain: where module imports name from; empty
// when it does not, or names itself.
std::string ImportedVia(const MibImportMaps& maps, const std::string& module, const std::string& name) {
  auto m = maps.find(module);
  if (m == maps.end()) return std::string();
  auto s = m->second.find(name);
  if (s == m->second.end() || s->second == module) return std::string();
  return s->second;
}

using Better = std::function<bool(const MibDefinition& candidate, const MibDefinition& current)>;

bool NewerOid(const MibDefinition& c, const MibDefinition& cur) {
  return c.last_updated > cur.last_updated ||
         (c.last_updated == cur.last_updated && c.standards_track >= cur.standards_track);
}

bool BetterType(const MibDefinition& c, const MibDefinition& cur) {
  if (c.last_updated != cur.last_updated) return c.last_updated > cur.last_updated;
  if (c.enums.size() != cur.enums.size()) return c.enums.size() > cur.enums.size();
  return c.standards_track > cur.standards_track;
}

// The candidates of one module named alike, chosen by folder, vendor and
// family unless a standards body holds one; exclude is never a candidate.
int PickCandidate(const std::vector<MibDefinition>& defs, const std::vector<int>& cands, const MibDefinition& d,
                  int exclude, const Better& better) {
  auto choose = [&](const std::function<bool(const MibDefinition&)>& keep) {
    int best = -1;
    for (int c : cands) {
      if (c == exclude || !keep(defs[c])) continue;
      if (best < 0 || better(defs[c], defs[best])) best = c;
    }
    return best;
  };
  bool body = false;
  for (int c : cands)
    if (c != exclude && defs[c].standards_body == 1) body = true;
  int chosen = -1;
  if (!body) {
    chosen = choose([&](const MibDefinition& c) { return c.folder_id == d.folder_id; });
    if (chosen < 0) chosen = choose([&](const MibDefinition& c) { return c.vendor_folder_id == d.vendor_folder_id; });
    if (chosen < 0 && d.vendor_family_id > 0)
      chosen = choose([&](const MibDefinition& c) { return c.vendor_family_id == d.vendor_family_id; });
  }
  if (chosen < 0) chosen = choose([](const MibDefinition&) { return true; });
  return chosen;
}

template <typename Map>
int Find(const Map& m, const typename Map::key_type& k) {
  auto it = m.find(k);
  return it == m.end() ? -1 : it->second;
}

struct SymbolResult {
  int target = -1;
  int code = 0;
  std::string from;  // the module the name is imported from
};

class CResolver {
 public:
  CResolver(const std::vector<MibDefinition>& defs, const MibKnownNames& known, const MibImportMaps& imports)
      : defs_(defs), imports_(imports) {
    for (const auto& [name, oid] : known)
      if (!oid.empty()) known_[name] = ParseOidText(oid);
    for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
      const MibDefinition& d = defs[i];
      byModule_[Join2(d.module, d.name)].push_back(i);
      lastByName_[d.name] = i;
      if (d.standards_track == 1) lastStd_[d.name] = i;
      lastVendor_[{d.vendor_folder_id, d.name}] = i;
    }
  }

  bool Compute(int di, Arcs* out) {
    const MibDefinition& d = defs_[di];
    std::string key = d.module;
    key += kSep;
    key += std::to_string(d.text_hash);
    key += kSep;
    key += std::to_string(d.folder_id);
    key += kSep;
    key += d.name;
    auto memo = memo_.find(key);
    if (memo != memo_.end()) {
      *out = memo->second;
      return true;
    }
    // A name found unresolvable once stays so for this compile: the names
    // below it fail at once instead of walking its chain again.
    if (failed_.count(key)) return false;
    if (inProgress_.size() >= kMaxNameChain || !inProgress_.insert(key).second) {  // too deep, or a cycle
      failed_.insert(std::move(key));
      return false;
    }
    Arcs arcs;
    bool ok = true;
    for (size_t i = 0; i < d.components.size() && ok; ++i) {
      const MibOidComponent& c = d.components[i];
      if (c.arc >= 0) {
        arcs.push_back(static_cast<uint32_t>(c.arc));
      } else if (c.arc != MibOidComponent::kReference || i != 0) {
        ok = false;
      } else {
        ok = Reference(di, c.name, &arcs);
      }
    }
    inProgress_.erase(key);
    if (ok && arcs.size() > kMaxOidArcs) {
      ok = false;
      ++tooLong_;
      if (notes_.size() < kMaxNotes)
        notes_.push_back("The identifier of " + d.module + "::" + d.name + " has more than " +
                         std::to_string(kMaxOidArcs) + " arcs, the most an SNMP identifier may have; it and the "
                         "names below it are not resolved.");
    }
    if (!ok || arcs.empty()) {
      failed_.insert(std::move(key));
      return false;
    }
    memo_.emplace(std::move(key), arcs);
    *out = std::move(arcs);
    return true;
  }

  const std::vector<std::string>& Notes() const { return notes_; }
  int32_t TooLong() const { return tooLong_; }

 private:
  bool Reference(int di, const std::string& name, Arcs* arcs) {
    const SymbolResult s = Symbol(di, name);
    const auto& roots = LoadMibRootTable();
    auto root = roots.find(name);
    int target = s.target;
    if (root != roots.end() && s.code >= 4) target = -1;
    Arcs sub;
    if (target >= 0 && Compute(target, &sub)) {
      arcs->insert(arcs->end(), sub.begin(), sub.end());
      return true;
    }
    const Arcs* found = nullptr;
    if (!s.from.empty()) {
      auto k = known_.find(Join2(s.from, name));
      if (k != known_.end()) found = &k->second;
    }
    if (!found && root != roots.end()) found = &root->second;
    if (!found) {
      auto k = known_.find(name);
      if (k != known_.end()) found = &k->second;
    }
    if (!found) return false;
    arcs->insert(arcs->end(), found->begin(), found->end());
    return true;
  }

  const std::vector<int>* ModuleList(const std::string& module, const std::string& name) const {
    auto it = byModule_.find(Join2(module, name));
    return it == byModule_.end() ? nullptr : &it->second;
  }

  SymbolResult Symbol(int di, const std::string& n) {
    const MibDefinition& d = defs_[di];
    SymbolResult r;
    // 1. The same file.
    if (const std::vector<int>* list = ModuleList(d.module, n)) {
      int sameHash = -1;
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        const MibDefinition& c = defs_[*it];
        if (c.text_hash != d.text_hash) continue;
        if (c.folder_id == d.folder_id) {
          r.target = *it;
          r.code = 1;
          return r;
        }
        if (sameHash < 0) sameHash = *it;
      }
      if (sameHash >= 0) {
        r.target = sameHash;
        r.code = 1;
        return r;
      }
    }
    // 2. The imports, following the imported-from module's own imports.
    const MibImportMap* map = FindImportMap(imports_, d);
    const bool imported = map && map->count(n) > 0;
    if (imported) {
      r.from = map->at(n);
      std::string m = r.from;
      for (int k = 0; k < 4 && !m.empty(); ++k) {
        if (const std::vector<int>* list = ModuleList(m, n)) {
          const int pick = PickCandidate(defs_, *list, d, -1, NewerOid);
          if (pick >= 0) {
            r.target = pick;
            r.code = 2;
            return r;
          }
        }
        m = ImportedVia(imports_, m, n);
      }
    }
    // 3. The same module name in other files: the newest.
    if (const std::vector<int>* list = ModuleList(d.module, n)) {
      int best = -1;
      for (int c : *list)
        if (best < 0 || NewerOid(defs_[c], defs_[best])) best = c;
      r.target = best;
      r.code = 3;
      return r;
    }
    // 4. to 6. Standards sources, the same vendor folder, anywhere.
    if ((r.target = Find(lastStd_, n)) >= 0) {
      r.code = 4;
    } else if ((r.target = Find(lastVendor_, std::make_pair(d.vendor_folder_id, n))) >= 0) {
      r.code = 5;
    } else if (!imported && (r.target = Find(lastByName_, n)) >= 0) {
      r.code = 6;
    }
    return r;
  }

  const std::vector<MibDefinition>& defs_;
  const MibImportMaps& imports_;
  std::unordered_map<std::string, Arcs> known_;
  std::unordered_map<std::string, std::vector<int>> byModule_;
  std::unordered_map<std::string, int> lastByName_;
  std::unordered_map<std::string, int> lastStd_;
  std::map<std::pair<int32_t, std::string>, int> lastVendor_;
  std::unordered_map<std::string, Arcs> memo_;
  std::unordered_set<std::string> failed_;
  std::unordered_set<std::string> inProgress_;
  std::vector<std::string> notes_;
  int32_t tooLong_ = 0;
};

// The type definitions, indexed for ResolveType.
class CTypeIndex {
 public:
  CTypeIndex(const std::vector<MibDefinition>& defs, const MibImportMaps& imports) : defs_(defs), imports_(imports) {
    for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
      const MibDefinition& d = defs[i];
      if (!d.is_type) continue;
      sameFile_[Join2(Join2(d.module, MibHashHex(d.text_hash)), d.name)] = i;
      byName_[d.name] = i;
      if (d.standards_track == 1) std_[d.name] = i;
      vendor_[{d.vendor_folder_id, d.name}] = i;
      byModule_[Join2(d.module, d.name)].push_back(i);
    }
  }

  int ResolveType(int di) const {
    const MibDefinition& d = defs_[di];
    const std::string& t = d.type_name;
    auto other = [di](int found) { return found >= 0 && found != di ? found : -1; };
    int r = other(Find(sameFile_, Join2(Join2(d.module, MibHashHex(d.text_hash)), t)));
    if (r >= 0) return r;
    std::string m = d.type_module;
    for (int k = 0; k < 4; ++k) {
      auto list = byModule_.find(Join2(m, t));
      if (list != byModule_.end()) {
        r = PickCandidate(defs_, list->second, d, di, BetterType);
        if (r >= 0) return r;
      }
      m = ImportedVia(imports_, m, t);
      if (m.empty()) break;
    }
    auto same = byModule_.find(Join2(d.module, t));
    if (same != byModule_.end()) {
      int best = -1;
      for (int c : same->second) {
        if (c == di) continue;
        if (best < 0 || defs_[c].text_hash == defs_[best].text_hash || BetterType(defs_[c], defs_[best])) best = c;
      }
      if (best >= 0) return best;
    }
    if ((r = other(Find(std_, t))) >= 0) return r;
    if ((r = other(Find(vendor_, std::make_pair(d.vendor_folder_id, t)))) >= 0) return r;
    return other(Find(byName_, t));
  }

  std::string EnumsOf(int di) const {
    int cur = di;
    for (int steps = 0;; ++steps) {
      const MibDefinition& d = defs_[cur];
      if (!d.enums.empty()) {
        std::string out;
        for (const MibEnumItem& e : d.enums) {
          if (!out.empty()) out += ';';
          out += std::to_string(e.value);
          out += '=';
          out += e.label;
        }
        return out;
      }
      if (steps == 9 || d.type_name.empty()) return std::string();
      cur = ResolveType(cur);
      if (cur < 0) return std::string();
    }
  }

  std::string BaseTypeOf(int di, int depth) const {
    const std::string& t = defs_[di].type_name;
    if (t.empty()) return t;
    if (t == "OCTET" || t == "OCTET STRING") return "OCTET STRING";
    if (t == "OBJECT" || t == "OBJECT IDENTIFIER") return "OBJECT IDENTIFIER";
    if (t == "SEQUENCE") return t;
    static const std::unordered_set<std::string> builtin = {
        "INTEGER",   "Integer32", "Counter32", "Counter64", "Gauge32", "Unsigned32",    "TimeTicks",
        "IpAddress", "Counter",   "Gauge",     "Opaque",    "BITS",    "NetworkAddress"};
    if (builtin.count(t)) return t;
    if (depth <= 8) {
      const int next = ResolveType(di);
      if (next >= 0) {
        std::string b = BaseTypeOf(next, depth + 1);
        if (!b.empty()) return b;
      }
    }
    return t;
  }

 private:
  const std::vector<MibDefinition>& defs_;
  const MibImportMaps& imports_;
  std::unordered_map<std::string, int> sameFile_;
  std::unordered_map<std::string, int> byName_;
  std::unordered_map<std::string, int> std_;
  std::map<std::pair<int32_t, std::string>, int> vendor_;
  std::unordered_map<std::string, std::vector<int>> byModule_;
};

std::string ParentOid(const std::string& oid) {
  const size_t dot = oid.rfind('.');
  return dot == std::string::npos ? std::string() : oid.substr(0, dot);
}

bool SameContent(const MibObjectRow& a, const MibObjectRow& b) {
  return a.name == b.name && a.syntax == b.syntax && a.is_column == b.is_column && a.enums == b.enums &&
         a.base_type == b.base_type && a.oid == b.oid;
}

struct Candidate {
  int row = 0;
  int64_t smi = 1, named = 0, typeScore = 0, described = 0, children = 0, lastUpdated = 0, standardsTrack = 0;
};

}  // namespace

const std::map<std::string, std::vector<uint32_t>>& LoadMibRootTable() {
  static const std::map<std::string, std::vector<uint32_t>> roots = {
      {"ccitt", {0}},
      {"itu", {0}},
      {"itu-t", {0}},
      {"iso", {1}},
      {"org", {1, 3}},
      {"dod", {1, 3, 6}},
      {"internet", {1, 3, 6, 1}},
      {"directory", {1, 3, 6, 1, 1}},
      {"mgmt", {1, 3, 6, 1, 2}},
      {"zeroDotZero", {0, 0}},
      {"mib-2", {1, 3, 6, 1, 2, 1}},
      {"transmission", {1, 3, 6, 1, 2, 1, 10}},
      {"experimental", {1, 3, 6, 1, 3}},
      {"private", {1, 3, 6, 1, 4}},
      {"enterprises", {1, 3, 6, 1, 4, 1}},
      {"security", {1, 3, 6, 1, 5}},
      {"snmpV2", {1, 3, 6, 1, 6}},
      {"snmpDomains", {1, 3, 6, 1, 6, 1}},
      {"snmpProxys", {1, 3, 6, 1, 6, 2}},
      {"snmpModules", {1, 3, 6, 1, 6, 3}},
  };
  return roots;
}

void ResolveMibOids(const std::vector<MibDefinition>& definitions, const MibKnownNames& known,
                    std::vector<MibObjectRow>* rows, int32_t* resolved, int32_t* unresolved,
                    const MibImportMaps& imports, std::vector<std::string>* notes) {
  rows->clear();
  int32_t good = 0, bad = 0;
  CResolver resolver(definitions, known, imports);
  for (int i = 0; i < static_cast<int>(definitions.size()); ++i) {
    Arcs arcs;
    if (!resolver.Compute(i, &arcs)) {
      ++bad;
      continue;
    }
    const MibDefinition& d = definitions[i];
    MibObjectRow row;
    row.oid = ArcsText(arcs);
    row.name = d.name;
    row.module = d.module;
    row.is_column = d.is_object_type && d.parent_is_entry ? 1 : 0;
    row.syntax = d.syntax;
    row.description = d.description;
    row.definition_index = i;
    rows->push_back(std::move(row));
    ++good;
  }
  if (resolved) *resolved = good;
  if (unresolved) *unresolved = bad;
  if (notes) {
    *notes = resolver.Notes();
    if (resolver.TooLong() > static_cast<int32_t>(notes->size()))
      notes->push_back(std::to_string(resolver.TooLong() - static_cast<int32_t>(notes->size())) +
                       " more identifiers are over " + std::to_string(kMaxOidArcs) + " arcs and not resolved.");
  }
}

void FillMibEnumsAndBaseTypes(const std::vector<MibDefinition>& definitions, std::vector<MibObjectRow>* rows,
                              const MibImportMaps& imports) {
  const CTypeIndex types(definitions, imports);
  std::unordered_map<std::string, int> lastByName;
  for (int i = 0; i < static_cast<int>(definitions.size()); ++i) lastByName[definitions[i].name] = i;
  for (MibObjectRow& row : *rows) {
    int d = row.definition_index;
    if (d < 0 || d >= static_cast<int>(definitions.size()) || definitions[d].name != row.name)
      d = Find(lastByName, row.name);
    if (d < 0) continue;
    row.enums = types.EnumsOf(d);
    row.base_type = types.BaseTypeOf(d, 0);
  }
}

void ResolveDuplicateOids(std::vector<MibObjectRow>* rows, const std::vector<MibDefinition>& definitions) {
  std::vector<MibObjectRow>& r = *rows;
  std::unordered_map<std::string, size_t> groupOf;
  std::vector<std::vector<int>> groups;
  bool duplicates = false;
  for (int i = 0; i < static_cast<int>(r.size()); ++i) {
    auto [it, fresh] = groupOf.emplace(r[i].oid, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
    if (groups[it->second].size() > 1) duplicates = true;
  }
  if (!duplicates) return;
  std::unordered_map<std::string, int64_t> children;
  std::unordered_set<std::string> seen;
  for (const MibObjectRow& row : r) {
    const std::string parent = ParentOid(row.oid);
    if (parent.empty() || !seen.insert(Join2(row.module, row.oid)).second) continue;
    ++children[Join2(row.module, parent)];
  }
  auto definitionOf = [&](const MibObjectRow& row) -> const MibDefinition* {
    const int d = row.definition_index;
    if (d < 0 || d >= static_cast<int>(definitions.size()) || definitions[d].name != row.name) return nullptr;
    return &definitions[d];
  };
  std::vector<MibObjectRow> out;
  out.reserve(groups.size());
  for (const std::vector<int>& g : groups) {
    if (g.size() == 1) {
      out.push_back(std::move(r[g[0]]));
      continue;
    }
    std::vector<Candidate> c;
    for (int i : g) {
      const MibObjectRow& row = r[i];
      const MibDefinition* d = definitionOf(row);
      Candidate k;
      k.row = i;
      k.smi = d && d->smi_version >= 2 ? 2 : 1;
      k.named = row.enums.empty() ? 0 : 1 + static_cast<int64_t>(std::count(row.enums.begin(), row.enums.end(), ';'));
      if (row.base_type.empty()) k.typeScore = 0;
      else if (row.base_type == "Counter" || row.base_type == "Gauge" || row.base_type == "NetworkAddress" ||
               (row.base_type == "INTEGER" && k.named == 0))
        k.typeScore = 1;
      else k.typeScore = 2;
      k.described = !row.description.empty() || (d && d->has_units) ? 1 : 0;
      auto ch = children.find(Join2(row.module, row.oid));
      k.children = ch == children.end() ? 0 : ch->second;
      k.lastUpdated = d ? d->last_updated : 0;
      k.standardsTrack = d ? d->standards_track : 0;
      c.push_back(k);
    }
    auto filter = [&c](int64_t Candidate::*field, bool positive) {
      int64_t best = INT64_MIN;
      for (const Candidate& k : c) best = std::max(best, positive ? int64_t(k.*field > 0) : k.*field);
      std::vector<Candidate> kept;
      for (const Candidate& k : c)
        if ((positive ? int64_t(k.*field > 0) : k.*field) == best) kept.push_back(k);
      c.swap(kept);
    };
    auto settled = [&]() {
      if (c.size() == 1) return true;
      for (const Candidate& k : c)
        if (!SameContent(r[c[0].row], r[k.row])) return false;
      return true;
    };
    [&] {
      if (settled()) return;
      filter(&Candidate::named, true);
      filter(&Candidate::typeScore, true);
      if (settled()) return;
      filter(&Candidate::standardsTrack, false);
      if (settled()) return;
      filter(&Candidate::smi, false);
      if (settled()) return;
      filter(&Candidate::named, false);
      filter(&Candidate::typeScore, false);
      filter(&Candidate::described, false);
      filter(&Candidate::children, false);
      if (settled()) return;
      filter(&Candidate::lastUpdated, false);
    }();
    out.push_back(std::move(r[c[0].row]));
  }
  r.swap(out);
}
