// A scripted WMI server behind the seam, for tests and the test override of
// the service: namespaces, classes with their qualifiers and property CIM
// types, instances answering WQL texts, per-call HRESULTs, a connect that
// blocks until the test opens its gate, and rows that arrive after a delay.
// It installs itself as the WMI client for its lifetime. Not a WQL engine:
// a query is answered by its exact text, or by "SELECT <list> FROM <class>"
// over the class's instances, with a WHERE of equalities joined by AND;
// "SELECT * FROM meta_class" lists the namespace's classes (their
// definitions with "__CLASS") and "SELECT * FROM __NAMESPACE" the
// namespaces below the one asked.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/wmi/wmi_client.h"

namespace wmiscript {

struct Property {
  std::string name;
  WmiVariant value;
  int32_t cimType = CIM_STRING;
  std::map<std::string, WmiVariant> qualifiers;
};

// One object: its properties in order, and the class's qualifiers.
struct Object {
  std::vector<Property> properties;
  std::map<std::string, WmiVariant> qualifiers;
};

// Property texts as string properties.
Object TextObject(const std::vector<std::pair<std::string, std::string>>& texts);

class CScriptedWmiServer : public IWmiClient {
 public:
  CScriptedWmiServer();
  ~CScriptedWmiServer() override;
  CScriptedWmiServer(const CScriptedWmiServer&) = delete;
  CScriptedWmiServer& operator=(const CScriptedWmiServer&) = delete;

  // The answer to the exact query text in namespace ns: objects, or hr.
  void Answer(const std::string& ns, const std::string& wql, std::vector<Object> objects, int32_t hr = WMI_S_OK);
  // The class's definition (GetObject of its name) and its instances.
  void Class(const std::string& ns, const std::string& name, Object definition);
  void Instances(const std::string& ns, const std::string& className, std::vector<Object> instances);
  // Connects to a namespace of no class answer WBEM_E_INVALID_NAMESPACE
  // (off: every namespace connects).
  void RefuseUnknownNamespaces(bool refuse);
  // Queries without an answer fail with this HRESULT (WBEM_E_INVALID_CLASS).
  void SetDefaultQueryResult(int32_t hr);
  // The HRESULT of connects to host (every host when host is empty).
  void ConnectResult(const std::string& host, int32_t hr);
  // Connects to host with another password answer E_ACCESSDENIED.
  void RequirePassword(const std::string& host, const std::string& password);
  // Connects wait until OpenGate (or the server ends).
  void CloseGate();
  void OpenGate();
  // After its objects, the enumerator of the exact query text wql in ns
  // answers hr: WBEM_S_TIMEDOUT (each wait runs out) or a failure.
  void EndRowsWith(const std::string& ns, const std::string& wql, int32_t hr);
  // Connections made to host so far answer RPC_E_DISCONNECTED from now on
  // (their enumerators too), as after a restart of the host's WMI.
  void Disconnect(const std::string& host);
  int32_t HostEpoch(const std::string& host);
  int32_t EndOfRows(const std::string& ns, const std::string& wql);
  // An enumerator releases its row i (from 0) this long x (i + 1) after
  // its query began; Next waits for it within its time-out.
  void SetRowDelayMs(int ms);
  void SetCanAskRemoteHosts(bool can);
  void SetUsesRpcEndpointMapper(bool uses);

  int Connects();
  int ConnectsWaiting();
  // "connect host ns as user" and "query host ns wql as user", in order.
  std::vector<std::string> Asked();

  int32_t ConnectServer(const WmiConnectTexts& texts, std::shared_ptr<IWmiServices>* services,
                        std::string* text) override;
  bool CanAskRemoteHosts() const override { return canAsk_; }
  bool UsesRpcEndpointMapper() const override { return usesEpm_; }

  // Used by the served objects; a test may answer by host instead.
  virtual int32_t RunQuery(const WmiConnectTexts& texts, const std::string& wql, std::vector<Object>* objects);
  int32_t FindClass(const std::string& ns, const std::string& name, Object* definition);
  int RowDelayMs();

 private:
  // What served objects hold: the server while it lives. Objects that
  // outlive it answer RPC_E_DISCONNECTED, as a server that went away does.
  struct Link {
    std::shared_mutex mu;
    CScriptedWmiServer* server = nullptr;
  };
  friend class CServedServices;
  std::shared_ptr<Link> link_;
  std::mutex mu_;  // the gate, the counts, what was asked
  // The script: answers, classes, instances, ends of rows, host epochs,
  // the row delay and the default result (read side by side by queries).
  mutable std::shared_mutex scriptMu_;
  std::condition_variable gateCv_;
  bool gateOpen_ = true;
  bool ending_ = false;
  int connects_ = 0;
  int waiting_ = 0;
  int rowDelayMs_ = 0;
  bool canAsk_ = true;
  bool usesEpm_ = false;
  int32_t defaultQuery_ = WBEM_E_INVALID_CLASS;
  std::map<std::string, int32_t> connectResults_;
  std::map<std::string, std::string> passwords_;
  std::map<std::pair<std::string, std::string>, std::pair<std::vector<Object>, int32_t>> answers_;
  std::map<std::pair<std::string, std::string>, Object> classes_;
  // The classes as they were spelled, in the order they were given, and
  // the namespaces of them.
  std::vector<std::pair<std::string, std::string>> classNames_;
  std::vector<std::string> namespaceNames_;
  bool refuseUnknownNamespaces_ = false;
  std::map<std::pair<std::string, std::string>, std::vector<Object>> instances_;
  std::vector<std::string> asked_;
  std::map<std::pair<std::string, std::string>, int32_t> endRows_;
  std::map<std::string, int32_t> epochs_;
};

}  // namespace wmiscript
