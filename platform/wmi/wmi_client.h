// The WMI seam in the shape of the DCOM interfaces the WMI code calls: the
// locator (IWmiClient: thread set-up, ConnectServer), the services of one
// namespace (ExecQuery, GetObject), the object enumerator, the objects and
// their qualifier sets. Interfaces are held by std::shared_ptr, so COM's
// AddRef and Release are copies and resets. The installed client is the
// platform's own (WMI is not available on this platform) unless a test or
// another backend installed one. Not the connection cache or the handshake
// jobs (collectors/mgmt/wmi/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi/wmi_variant.h"

constexpr int32_t WMI_S_OK = 0;
constexpr int32_t WMI_S_FALSE = 1;
constexpr int32_t WMI_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t WBEM_S_NO_MORE_DATA = 0x00040005;
constexpr int32_t WBEM_S_TIMEDOUT = 0x00040004;
constexpr int32_t WBEM_E_NOT_FOUND = static_cast<int32_t>(0x80041002u);
constexpr int32_t WBEM_E_INVALID_NAMESPACE = static_cast<int32_t>(0x8004100Eu);
constexpr int32_t WBEM_E_INVALID_CLASS = static_cast<int32_t>(0x80041010u);
constexpr int32_t WBEM_E_INVALID_QUERY = static_cast<int32_t>(0x80041017u);
constexpr int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr int32_t WBEM_INFINITE = -1;

// CIM type codes of properties (CIM_STRING 8, CIM_UINT32 19, ...).
constexpr int32_t CIM_SINT32 = 3;
constexpr int32_t CIM_STRING = 8;
constexpr int32_t CIM_BOOLEAN = 11;
constexpr int32_t CIM_UINT32 = 19;
constexpr int32_t CIM_UINT64 = 21;
constexpr int32_t CIM_DATETIME = 101;

// The platform's own code: no WMI client on this platform.
constexpr int32_t kWmiNotAvailableCode = static_cast<int32_t>(0xA0490006u);
extern const char kWmiNotAvailableText[];

// The WS-Management backend's own codes (their sentences are in the WMI
// failure table): an http:// target, a refused certificate, a listener that
// does not answer, an answer that is no WS-Management message, a SOAP fault
// naming no WMI error, an HTTP status that is neither 200, 401 nor a fault,
// an NTLM login without OpenSSL's MD4 (its legacy provider not loaded).
constexpr int32_t kWmiWinRmHttpRefusedCode = static_cast<int32_t>(0xA0490007u);
constexpr int32_t kWmiWinRmCertificateCode = static_cast<int32_t>(0xA0490008u);
constexpr int32_t kWmiWinRmUnreachableCode = static_cast<int32_t>(0xA0490009u);
constexpr int32_t kWmiWinRmBadAnswerCode = static_cast<int32_t>(0xA049000Au);
constexpr int32_t kWmiWinRmFaultCode = static_cast<int32_t>(0xA049000Bu);
constexpr int32_t kWmiWinRmHttpStatusCode = static_cast<int32_t>(0xA049000Cu);
constexpr int32_t kWmiWinRmNtlmNoMd4Code = static_cast<int32_t>(0xA049000Du);
constexpr int32_t kWmiAccessDeniedCode = static_cast<int32_t>(0x80070005u);  // E_ACCESSDENIED
constexpr int32_t WBEM_E_INVALID_PARAMETER = static_cast<int32_t>(0x80041008u);
constexpr int32_t WBEM_E_NOT_SUPPORTED = static_cast<int32_t>(0x8004100Cu);
constexpr int32_t WBEM_E_INVALID_QUERY_TYPE = static_cast<int32_t>(0x80041018u);

// What a connect needs, in this order; empty user and password mean the
// service's own account.
struct WmiConnectTexts {
  std::string host;
  std::string wmiNamespace;
  std::string user;
  std::string password;
  // False only when the credential says tls_verify=0: the backends that
  // speak TLS then judge nothing about the host's certificate.
  bool tlsVerify = true;
};

// The end of a connection key (host, namespace and user) whose
// connection does not check the host's certificate, and its test.
constexpr char kWmiNoTlsCheckKeySuffix[] = "|tls_verify=0";
inline bool WmiKeySkipsTlsCheck(const std::string& key) {
  const size_t n = sizeof kWmiNoTlsCheckKeySuffix - 1;
  return key.size() >= n && key.compare(key.size() - n, n, kWmiNoTlsCheckKeySuffix) == 0;
}

class IWmiQualifierSet {
 public:
  virtual ~IWmiQualifierSet() = default;
  virtual int32_t Get(const std::u16string& name, WmiVariant* value) = 0;
};

class IWmiObject {
 public:
  virtual ~IWmiObject() = default;
  // The property's value and CIM type (cimType may be null).
  virtual int32_t Get(const std::u16string& name, WmiVariant* value, int32_t* cimType) = 0;
  virtual int32_t BeginEnumeration() = 0;
  // The next property; WBEM_S_NO_MORE_DATA after the last.
  virtual int32_t Next(std::u16string* name, WmiVariant* value, int32_t* cimType) = 0;
  virtual int32_t EndEnumeration() = 0;
  virtual int32_t GetQualifierSet(std::shared_ptr<IWmiQualifierSet>* out) = 0;
  virtual int32_t GetPropertyQualifierSet(const std::u16string& property, std::shared_ptr<IWmiQualifierSet>* out) = 0;
};

class IWmiEnumObjects {
 public:
  virtual ~IWmiEnumObjects() = default;
  // Up to count objects appended, waiting at most timeoutMs (WBEM_INFINITE:
  // no limit): WMI_S_OK with count objects, WMI_S_FALSE with fewer at the
  // end, WBEM_S_TIMEDOUT when none came in time, or a failure.
  virtual int32_t Next(int32_t timeoutMs, uint32_t count, std::vector<std::shared_ptr<IWmiObject>>* objects) = 0;
};

class IWmiServices {
 public:
  virtual ~IWmiServices() = default;
  virtual int32_t ExecQuery(const std::u16string& language, const std::u16string& query, int32_t flags,
                            std::shared_ptr<IWmiEnumObjects>* out) = 0;
  virtual int32_t GetObject(const std::u16string& path, int32_t flags, std::shared_ptr<IWmiObject>* out) = 0;
};

// The locator.
class IWmiClient {
 public:
  virtual ~IWmiClient() = default;
  // The apartment set-up of a thread that calls WMI, and its end.
  virtual int32_t ThreadInit() { return WMI_S_OK; }
  virtual void ThreadEnd() {}
  // Connects to texts.host's namespace as texts.user: *services on success;
  // a failure HRESULT with *text saying why when the backend has more to say.
  virtual int32_t ConnectServer(const WmiConnectTexts& texts, std::shared_ptr<IWmiServices>* services,
                                std::string* text) = 0;
  // Whether other hosts can be asked at all; when not, callers send nothing
  // for WMI (not even the TCP/135 pre-check).
  virtual bool CanAskRemoteHosts() const = 0;
  // Whether a connect goes through the RPC endpoint mapper on TCP/135, so
  // that the pre-check of the port tells anything.
  virtual bool UsesRpcEndpointMapper() const { return true; }
  // The TCP port whose pre-check stands before a connect: 135 for the
  // endpoint mapper, a backend's own listener port, 0 for none.
  virtual int PreCheckPort() const { return UsesRpcEndpointMapper() ? 135 : 0; }
  // Whether one connection serves queries from several threads side by side
  // (a DCOM proxy in the multithreaded apartment does), so that a thread
  // may take one another thread set up instead of connecting itself.
  virtual bool ConnectionsServeThreadsSideBySide() const { return true; }
};

// The installed client; the platform's own unless one was installed.
IWmiClient* WmiClient();
// Installs client (not owned; null puts the platform's own back).
void InstallWmiClient(IWmiClient* client);
// Counts installs, so that connections held from an earlier client are let go.
uint64_t WmiClientGeneration();
