// The local probe's collector registrations: each registers its methods
// with their collector, context and flags and makes the registry's
// RunCollector the collect dispatch.
#include "collectors/mgmt/cloud/cloud_collectors.h"
#include "protocols/snmp/snmp_batch_collector.h"
#include "protocols/snmp/snmp_collector.h"
#include "collectors/mgmt/sql/sql_collector.h"
#include "collectors/mgmt/ssh/ssh_collector.h"
#include "protocols/wmi/wmi_collector.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/host/host_collectors.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_collector.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/mail/mail_collector.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/service_collectors.h"
#include "collectors/net/stores/store_collectors.h"
#include "collect/composite/composite_collector.h"
#include "poll/engine/local_probe.h"

void CLocalProbe::RegisterOne(const char* method, CollectorFn fn, void* context, int32_t flags) {
  registry_.RegisterCollector(method, fn, context, flags);
  SetCollectDispatch(RunCollector, &registry_);
}

void CLocalProbe::RegisterSnmpCollector() {
  snmp_.community = community_;
  RegisterOne("snmp", CollectSnmp, &snmp_, 0);
  registry_.SetBatchCollector("snmp", CollectSnmpBatch);
}

void CLocalProbe::RegisterIcmpCollector() { RegisterOne("icmp", CollectIcmp, &icmp_, 0); }
void CLocalProbe::RegisterTcpCollector() { RegisterOne("tcp", CollectTcp, &tcp_.timeoutMs, 0); }

void CLocalProbe::RegisterWebCollectors() {
  RegisterOne("http", CollectHttp, &http_.timeoutMs, 0);
  RegisterOne("journey", CollectJourney, nullptr, 0);
  RegisterOne("ipmi", CollectIpmi, nullptr, 0);
}

void CLocalProbe::RegisterSqlCollector() { RegisterOne("sql", CollectSql, &sql_, 0); }
void CLocalProbe::RegisterSshCollector() { RegisterOne("ssh", CollectSsh, &ssh_, 0); }
void CLocalProbe::RegisterScriptCollector() { RegisterOne("script", CollectScript, &script_.timeoutMs, 0); }
void CLocalProbe::RegisterMailCollector() { RegisterOne("mail", CollectMail, &mail_.timeoutMs, 0); }

void CLocalProbe::RegisterIndustrialCollectors() {
  RegisterOne("modbus", CollectModbus, &modbus_.timeoutMs, 0);
  RegisterOne("mqtt", CollectMqtt, &mqtt_.timeoutMs, 0);
  RegisterOne("opcua", CollectOpcUa, &opcua_.timeoutMs, 0);
}

void CLocalProbe::RegisterPushCollector(RemoteResultsStore* results) {
  push_ = results;
  RegisterOne("push", CollectPush, &push_, 0);
}

void CLocalProbe::RegisterQosCollector() { RegisterOne("qos", CollectQos, &qos_.timeoutMs, 0); }

void CLocalProbe::RegisterDirectoryCollectors() {
  RegisterOne("ldap", CollectLdap, &directory_.timeoutMs, 0);
  RegisterOne("radius", CollectRadius, &directory_.timeoutMs, 0);
}

void CLocalProbe::RegisterStoreCollectors() {
  RegisterOne("redis", CollectRedis, &store_.timeoutMs, 0);
  RegisterOne("mongodb", CollectMongodb, &store_.timeoutMs, 0);
}

void CLocalProbe::RegisterFileCollector() { RegisterOne("file", CollectFile, &file_, 0); }

void CLocalProbe::RegisterCompositeCollector(CDBU* db) {
  composite_ = SourceResolverOverDb(db);
  RegisterOne("composite", CompositeCollector, &composite_, CollectorEntry::kLocalState);
}

void CLocalProbe::RegisterSipCollector() { RegisterOne("sip", CollectSip, &sip_.timeoutMs, 0); }
void CLocalProbe::RegisterPrometheusCollector() { RegisterOne("prometheus", CollectPrometheus, &prometheus_.timeoutMs, 0); }

void CLocalProbe::RegisterDomainCollectors() {
  RegisterOne("domain", CollectDomain, &domain_.timeoutMs, 0);
  RegisterOne("ct", CollectCt, &domain_.timeoutMs, 0);
}

void CLocalProbe::RegisterLlmCollector() { RegisterOne("llm", CollectLlm, &llm_.timeoutMs, 0); }
void CLocalProbe::RegisterVmwareCollector() { RegisterOne("vmware", CollectVmware, vmware_.get(), 0); }
void CLocalProbe::RegisterAwsCollector() { RegisterOne("aws", CollectAws, &aws_, 0); }

void CLocalProbe::RegisterCloudCollectors() {
  RegisterOne("azure", CollectAzure, &azure_, 0);
  RegisterOne("gcp", CollectGcp, &gcp_, 0);
}

void CLocalProbe::RegisterDnsCollector() { RegisterOne("dns", CollectDns, &dns_.timeoutMs, 0); }
void CLocalProbe::RegisterNtpCollector() { RegisterOne("ntp", CollectNtp, &ntp_.timeoutMs, 0); }

void CLocalProbe::RegisterWmiCollector() {
  wmi_.user = wmiUser_;
  wmi_.password = wmiPassword_;
  wmi_.timeout_ms = wmiWaitMs_;
  RegisterOne("wmi", CollectWmi, &wmi_, 0);
  registry_.SetBatchCollector("wmi", CollectWmiBatch);
}
