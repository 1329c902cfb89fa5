// The scripted WMI server: objects served from the script through the seam.
#include "platform/wmi/scripted_wmi_server.h"

#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>

#include "platform/wmi/wmi_text.h"

namespace wmiscript {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Narrow(const std::u16string& w) {
  std::string s;
  WideToUtf8(w, &s);
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

class CQualifierSet : public IWmiQualifierSet {
 public:
  explicit CQualifierSet(std::map<std::string, WmiVariant> q) : q_(std::move(q)) {}
  int32_t Get(const std::u16string& name, WmiVariant* value) override {
    auto it = q_.find(Lower(Narrow(name)));
    if (it == q_.end()) return WBEM_E_NOT_FOUND;
    if (value) *value = it->second;
    return WMI_S_OK;
  }

 private:
  std::map<std::string, WmiVariant> q_;
};

std::map<std::string, WmiVariant> LowerKeys(const std::map<std::string, WmiVariant>& in) {
  std::map<std::string, WmiVariant> out;
  for (const auto& [k, v] : in) out[Lower(k)] = v;
  return out;
}

class CObject : public IWmiObject {
 public:
  explicit CObject(Object o) : o_(std::move(o)) {}
  int32_t Get(const std::u16string& name, WmiVariant* value, int32_t* cimType) override {
    // the lower-case names, indexed on the first read of a wide object
    if (index_.empty() && !o_.properties.empty()) {
      for (size_t i = o_.properties.size(); i-- > 0;) index_[Lower(o_.properties[i].name)] = i;
    }
    const auto found = index_.find(Lower(Narrow(name)));
    if (found == index_.end()) return WBEM_E_NOT_FOUND;
    const Property& p = o_.properties[found->second];
    if (value) *value = p.value;
    if (cimType) *cimType = p.cimType;
    return WMI_S_OK;
  }
  int32_t BeginEnumeration() override {
    next_ = 0;
    enumerating_ = true;
    return WMI_S_OK;
  }
  int32_t Next(std::u16string* name, WmiVariant* value, int32_t* cimType) override {
    if (!enumerating_) return WMI_E_FAIL;
    if (next_ >= o_.properties.size()) return WBEM_S_NO_MORE_DATA;
    const Property& p = o_.properties[next_++];
    if (name) *name = Utf8ToWide(p.name);
    if (value) *value = p.value;
    if (cimType) *cimType = p.cimType;
    return WMI_S_OK;
  }
  int32_t EndEnumeration() override {
    enumerating_ = false;
    return WMI_S_OK;
  }
  int32_t GetQualifierSet(std::shared_ptr<IWmiQualifierSet>* out) override {
    *out = std::make_shared<CQualifierSet>(LowerKeys(o_.qualifiers));
    return WMI_S_OK;
  }
  int32_t GetPropertyQualifierSet(const std::u16string& property, std::shared_ptr<IWmiQualifierSet>* out) override {
    const std::string n = Lower(Narrow(property));
    for (const Property& p : o_.properties)
      if (Lower(p.name) == n) {
        *out = std::make_shared<CQualifierSet>(LowerKeys(p.qualifiers));
        return WMI_S_OK;
      }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Object o_;
  std::unordered_map<std::string, size_t> index_;  // the first property of each lower-case name
  size_t next_ = 0;
  bool enumerating_ = false;
};

class CEnum : public IWmiEnumObjects {
 public:
  // alive: false once the connection it came from was disconnected.
  CEnum(std::vector<Object> objects, int delayMs, int32_t endHr, std::function<bool()> alive)
      : objects_(std::move(objects)), delayMs_(delayMs), endHr_(endHr), alive_(std::move(alive)) {}
  int32_t Next(int32_t timeoutMs, uint32_t count, std::vector<std::shared_ptr<IWmiObject>>* objects) override {
    if (!alive_()) return static_cast<int32_t>(0x80010108u);  // RPC_E_DISCONNECTED
    if (next_ >= objects_.size() && endHr_ != WMI_S_OK) {
      if (endHr_ == WBEM_S_TIMEDOUT && timeoutMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs == WBEM_INFINITE ? 1000 : timeoutMs));
      return endHr_;
    }
    if (delayMs_ > 0 && next_ < objects_.size()) {
      // Row i is released delay x (i + 1) ms after the query began, as a
      // server that works on its own while the caller does other things.
      const auto ready = started_ + std::chrono::milliseconds(static_cast<int64_t>(delayMs_) * (next_ + 1));
      const auto now = std::chrono::steady_clock::now();
      if (ready > now) {
        if (timeoutMs != WBEM_INFINITE && now + std::chrono::milliseconds(timeoutMs) < ready) {
          std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
          return WBEM_S_TIMEDOUT;
        }
        std::this_thread::sleep_until(ready);
      }
    }
    uint32_t n = 0;
    while (n < count && next_ < objects_.size()) {
      objects->push_back(std::make_shared<CObject>(objects_[next_++]));
      ++n;
    }
    if (n < count && endHr_ != WMI_S_OK) return n > 0 ? WMI_S_OK : endHr_;
    return n == count ? WMI_S_OK : WMI_S_FALSE;
  }

 private:
  std::vector<Object> objects_;
  size_t next_ = 0;
  int delayMs_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int32_t endHr_;
  std::function<bool()> alive_;
};

}  // namespace

constexpr int32_t kDisconnected = static_cast<int32_t>(0x80010108u);  // RPC_E_DISCONNECTED

class CServedServices : public IWmiServices {
 public:
  CServedServices(std::shared_ptr<CScriptedWmiServer::Link> link, WmiConnectTexts texts, int32_t epoch)
      : link_(std::move(link)), texts_(std::move(texts)), epoch_(epoch) {}
  int32_t ExecQuery(const std::u16string& language, const std::u16string& query, int32_t,
                    std::shared_ptr<IWmiEnumObjects>* out) override {
    std::shared_lock<std::shared_mutex> alive(link_->mu);
    if (!link_->server || link_->server->HostEpoch(texts_.host) != epoch_) return kDisconnected;
    if (Lower(Narrow(language)) != "wql") return WBEM_E_INVALID_QUERY;
    std::vector<Object> objects;
    const std::string wql = Narrow(query);
    const int32_t hr = link_->server->RunQuery(texts_, wql, &objects);
    if (hr < 0) return hr;
    std::weak_ptr<CScriptedWmiServer::Link> weak = link_;
    const std::string host = texts_.host;
    const int32_t epoch = epoch_;
    auto stillUp = [weak, host, epoch] {
      auto link = weak.lock();
      if (!link) return false;
      std::shared_lock<std::shared_mutex> held(link->mu);
      return link->server && link->server->HostEpoch(host) == epoch;
    };
    *out = std::make_shared<CEnum>(std::move(objects), link_->server->RowDelayMs(),
                                   link_->server->EndOfRows(texts_.wmiNamespace, wql), stillUp);
    return hr;
  }
  int32_t GetObject(const std::u16string& path, int32_t, std::shared_ptr<IWmiObject>* out) override {
    std::shared_lock<std::shared_mutex> alive(link_->mu);
    if (!link_->server) return kDisconnected;
    Object definition;
    const int32_t hr = link_->server->FindClass(texts_.wmiNamespace, Narrow(path), &definition);
    if (hr < 0) return hr;
    *out = std::make_shared<CObject>(std::move(definition));
    return WMI_S_OK;
  }

 private:
  std::shared_ptr<CScriptedWmiServer::Link> link_;
  WmiConnectTexts texts_;
  int32_t epoch_;
};

Object TextObject(const std::vector<std::pair<std::string, std::string>>& texts) {
  Object o;
  for (const auto& [name, text] : texts)
    o.properties.push_back({name, WmiVariant::Text(Utf8ToWide(text)), CIM_STRING, {}});
  return o;
}

CScriptedWmiServer::CScriptedWmiServer() : link_(std::make_shared<Link>()) {
  link_->server = this;
  InstallWmiClient(this);
}

CScriptedWmiServer::~CScriptedWmiServer() {
  InstallWmiClient(nullptr);
  {
    std::unique_lock<std::mutex> lock(mu_);
    ending_ = true;
    gateCv_.notify_all();
    // Connects still held at the gate leave before the script goes.
    gateCv_.wait(lock, [&] { return waiting_ == 0; });
  }
  std::unique_lock<std::shared_mutex> gone(link_->mu);
  link_->server = nullptr;
}

void CScriptedWmiServer::Answer(const std::string& ns, const std::string& wql, std::vector<Object> objects,
                                int32_t hr) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  answers_[{Lower(ns), wql}] = {std::move(objects), hr};
}

void CScriptedWmiServer::Class(const std::string& ns, const std::string& name, Object definition) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  const std::pair<std::string, std::string> key{Lower(ns), Lower(name)};
  if (!classes_.count(key)) classNames_.push_back({ns, name});
  bool known = false;
  for (const std::string& n : namespaceNames_) known = known || Lower(n) == key.first;
  if (!known) namespaceNames_.push_back(ns);
  classes_[key] = std::move(definition);
}

void CScriptedWmiServer::RefuseUnknownNamespaces(bool refuse) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  refuseUnknownNamespaces_ = refuse;
}

void CScriptedWmiServer::Instances(const std::string& ns, const std::string& className, std::vector<Object> instances) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  instances_[{Lower(ns), Lower(className)}] = std::move(instances);
}

void CScriptedWmiServer::SetDefaultQueryResult(int32_t hr) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  defaultQuery_ = hr;
}

void CScriptedWmiServer::ConnectResult(const std::string& host, int32_t hr) {
  std::lock_guard<std::mutex> lock(mu_);
  connectResults_[Lower(host)] = hr;
}

void CScriptedWmiServer::RequirePassword(const std::string& host, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  passwords_[Lower(host)] = password;
}

void CScriptedWmiServer::CloseGate() {
  std::lock_guard<std::mutex> lock(mu_);
  gateOpen_ = false;
}

void CScriptedWmiServer::OpenGate() {
  std::lock_guard<std::mutex> lock(mu_);
  gateOpen_ = true;
  gateCv_.notify_all();
}

void CScriptedWmiServer::EndRowsWith(const std::string& ns, const std::string& wql, int32_t hr) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  endRows_[{Lower(ns), wql}] = hr;
}

int32_t CScriptedWmiServer::EndOfRows(const std::string& ns, const std::string& wql) {
  std::shared_lock<std::shared_mutex> lock(scriptMu_);
  auto it = endRows_.find({Lower(ns), wql});
  return it == endRows_.end() ? WMI_S_OK : it->second;
}

void CScriptedWmiServer::Disconnect(const std::string& host) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  ++epochs_[Lower(host)];
}

int32_t CScriptedWmiServer::HostEpoch(const std::string& host) {
  std::shared_lock<std::shared_mutex> lock(scriptMu_);
  auto it = epochs_.find(Lower(host));
  return it == epochs_.end() ? 0 : it->second;
}

void CScriptedWmiServer::SetRowDelayMs(int ms) {
  std::unique_lock<std::shared_mutex> lock(scriptMu_);
  rowDelayMs_ = ms;
}

void CScriptedWmiServer::SetCanAskRemoteHosts(bool can) { canAsk_ = can; }
void CScriptedWmiServer::SetUsesRpcEndpointMapper(bool uses) { usesEpm_ = uses; }

int CScriptedWmiServer::Connects() {
  std::lock_guard<std::mutex> lock(mu_);
  return connects_;
}

int CScriptedWmiServer::ConnectsWaiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

std::vector<std::string> CScriptedWmiServer::Asked() {
  std::lock_guard<std::mutex> lock(mu_);
  return asked_;
}

int CScriptedWmiServer::RowDelayMs() {
  std::shared_lock<std::shared_mutex> lock(scriptMu_);
  return rowDelayMs_;
}

int32_t CScriptedWmiServer::ConnectServer(const WmiConnectTexts& texts, std::shared_ptr<IWmiServices>* services,
                                          std::string* text) {
  services->reset();
  std::unique_lock<std::mutex> lock(mu_);
  ++connects_;
  asked_.push_back("connect " + texts.host + " " + texts.wmiNamespace + " as " + texts.user);
  ++waiting_;
  gateCv_.wait(lock, [&] { return gateOpen_ || ending_; });
  --waiting_;
  gateCv_.notify_all();
  if (ending_) return WMI_E_FAIL;
  auto pw = passwords_.find(Lower(texts.host));
  if (pw != passwords_.end() && pw->second != texts.password) return kWmiAccessDeniedCode;
  auto it = connectResults_.find(Lower(texts.host));
  if (it == connectResults_.end()) it = connectResults_.find("");
  const int32_t hr = it == connectResults_.end() ? WMI_S_OK : it->second;
  if (hr < 0) return hr;
  lock.unlock();
  {
    std::shared_lock<std::shared_mutex> script(scriptMu_);
    bool known = !refuseUnknownNamespaces_ || Lower(texts.wmiNamespace) == "root";
    for (const std::string& n : namespaceNames_) known = known || Lower(n) == Lower(texts.wmiNamespace);
    if (!known) return WBEM_E_INVALID_NAMESPACE;
  }
  *services = std::make_shared<CServedServices>(link_, texts, HostEpoch(texts.host));
  return hr;
}

int32_t CScriptedWmiServer::RunQuery(const WmiConnectTexts& texts, const std::string& wql,
                                     std::vector<Object>* objects) {
  // The text is read outside the lock and the instances filtered after it,
  // so that many callers (a benchmark's workers) do not queue on it.
  const std::string ns = Lower(texts.wmiNamespace);
  const std::string lower = Lower(wql);
  const size_t from = lower.find(" from ");
  const bool select = lower.rfind("select ", 0) == 0 && from != std::string::npos;
  std::string cls = select ? Trim(lower.substr(from + 6)) : std::string();
  const size_t where = cls.find(" where ");
  const std::string instancesOf = where == std::string::npos ? cls : Trim(cls.substr(0, where));
  std::vector<Object> instances;
  {
    {
      std::lock_guard<std::mutex> asking(mu_);
      asked_.push_back("query " + texts.host + " " + texts.wmiNamespace + " " + wql + " as " + texts.user);
    }
    std::shared_lock<std::shared_mutex> lock(scriptMu_);
    auto a = answers_.find({ns, wql});
    if (a != answers_.end()) {
      if (a->second.second < 0) return a->second.second;
      *objects = a->second.first;
      return a->second.second;
    }
    if (lower == "select * from meta_class") {
      for (const auto& [cns, name] : classNames_) {
        if (Lower(cns) != ns) continue;
        Object o = classes_.at({ns, Lower(name)});
        o.properties.insert(o.properties.begin(), {"__CLASS", WmiVariant::Text(Utf8ToWide(name)), CIM_STRING, {}});
        objects->push_back(std::move(o));
      }
      return WMI_S_OK;
    }
    if (lower == "select * from __namespace") {
      std::vector<std::string> seen;
      for (const std::string& n : namespaceNames_) {
        if (Lower(n).rfind(ns + "\\", 0) != 0) continue;
        std::string child = n.substr(ns.size() + 1);
        child = child.substr(0, child.find('\\'));
        bool dup = false;
        for (const std::string& c : seen) dup = dup || Lower(c) == Lower(child);
        if (dup || child.empty()) continue;
        seen.push_back(child);
        objects->push_back(TextObject({{"Name", child}}));
      }
      return WMI_S_OK;
    }
    // SELECT <list> FROM <class>: the class's instances with the listed properties.
    if (!select) return defaultQuery_;
    auto in = instances_.find({ns, instancesOf});
    if (in == instances_.end()) return defaultQuery_;
    instances = in->second;
  }
  // WHERE of equalities joined by AND (A='x' AND B=3); anything else matches all.
  std::vector<std::pair<std::string, std::string>> equal;
  if (where != std::string::npos) {
    const std::string rest = wql.substr(from + 6);
    const std::string cond = rest.substr(Lower(rest).find(" where ") + 7);
    for (size_t b = 0; b < cond.size();) {
      size_t e = Lower(cond).find(" and ", b);
      if (e == std::string::npos) e = cond.size();
      const std::string term = Trim(cond.substr(b, e - b));
      const size_t eq = term.find('=');
      if (eq != std::string::npos) {
        std::string value = Trim(term.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"')) value = value.substr(1, value.size() - 2);
        equal.push_back({Lower(Trim(term.substr(0, eq))), value});
      }
      b = e + 5;
    }
  }
  std::vector<std::string> wanted;
  const std::string list = lower.substr(7, from - 7);
  for (size_t b = 0; b <= list.size();) {
    size_t e = list.find(',', b);
    if (e == std::string::npos) e = list.size();
    wanted.push_back(Trim(list.substr(b, e - b)));
    b = e + 1;
  }
  for (const Object& o : instances) {
    bool matches = true;
    for (const auto& [name, value] : equal) {
      bool found = false;
      for (const Property& p : o.properties) {
        if (Lower(p.name) != name) continue;
        std::string text;
        if (p.value.vt == VT_BSTR) {
          text = Narrow(p.value.text);
        } else if (p.value.vt == VT_UI1 || p.value.vt == VT_UI2 || p.value.vt == VT_UI4 || p.value.vt == VT_UI8) {
          text = std::to_string(p.value.u);
        } else {
          text = std::to_string(p.value.i);
        }
        found = text == value;
      }
      matches = matches && found;
    }
    if (!matches) continue;
    if (wanted.size() == 1 && wanted[0] == "*") {
      objects->push_back(o);
      continue;
    }
    Object picked;
    picked.qualifiers = o.qualifiers;
    for (const Property& p : o.properties)
      for (const std::string& w : wanted)
        if (Lower(p.name) == w) picked.properties.push_back(p);
    objects->push_back(std::move(picked));
  }
  return WMI_S_OK;
}

int32_t CScriptedWmiServer::FindClass(const std::string& ns, const std::string& name, Object* definition) {
  std::shared_lock<std::shared_mutex> lock(scriptMu_);
  auto it = classes_.find({Lower(ns), Lower(name)});
  if (it == classes_.end()) return WBEM_E_NOT_FOUND;
  *definition = it->second;
  return WMI_S_OK;
}

}  // namespace wmiscript
