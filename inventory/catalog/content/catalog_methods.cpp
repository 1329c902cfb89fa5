// The 38 built-in collection methods and the settings form of each, in
// seeding order. A field is required only when its collector cannot work
// without it; a field the collector fills when it is left out shows that
// default (or says what a blank means), so that an API caller who leaves it
// out gets what the form shows.
#include "inventory/catalog/catalog_content.h"

namespace {

#define NV_FORM(name) name, static_cast<int>(sizeof name / sizeof name[0])

const catalog_form_field_t kSnmp[] = {
    {"oid", "OID", "text", "", "", true},
    {"snmp_index", "Index OID", "text", "", "", false},
    {"is_walk", "Walk (per-instance table)", "checkbox", "", "", false},
    {"parse", "Parse value", "select", "strict", "strict,number", false},
    {"scale_oid", "Scale column (RFC 3433, walks)", "text", "", "", false},
    {"prec_oid", "Precision column (RFC 3433, walks)", "text", "", "", false},
    {"filter_oid", "Filter column (walks)", "text", "", "", false},
    {"filter_val", "Filter value", "number", "", "", false},
    {"scale", "Multiply value by (e.g. 0.1 for tenths)", "text", "", "", false},
    {"mult_oid", "Multiplier column (walks, e.g. allocation units)", "text", "", "", false},
    {"offset", "Add to value (after scale)", "text", "", "", false},
};
const catalog_form_field_t kWmi[] = {
    {"wmi_namespace", "Namespace", "text", "", "", false},
    {"wmi_class", "Class", "text", "", "", true},
    {"wmi_property", "Property", "text", "", "", false},
    {"wmi_filter", "Filter (WHERE ...)", "text", "", "", false},
    {"wql", "WQL (optional)", "text", "", "", false},
    {"wmi_key", "Instance key property", "text", "", "", false},
    {"wmi_pct_of", "Percent of property", "text", "", "", false},
    {"wmi_count", "Row count (presence)", "checkbox", "", "", false},
    {"scale", "Multiply value by (e.g. 0.1 for tenths)", "text", "", "", false},
    {"offset", "Add to value (after scale)", "text", "", "", false},
};
const catalog_form_field_t kIcmp[] = {
    {"metric", "Metric", "select", "rtt_avg", "rtt_avg,rtt_min,rtt_max,loss", false},
};
const catalog_form_field_t kTcp[] = {
    {"port", "Port", "number", "", "", true},
    {"metric", "Metric", "select", "connect", "connect,latency,banner", false},
    {"send", "Line to send (optional)", "text", "", "", false},
    {"expect", "Expect in reply", "text", "", "", false},
};
const catalog_form_field_t kHttp[] = {
    {"host", "Host", "text", "", "", false},
    {"port", "Port", "number", "80", "", false},
    {"tls", "Use HTTPS / TLS", "checkbox", "", "", false},
    {"path", "Path", "text", "/", "", false},
    {"metric", "Metric", "select", "status",
     "status,up,latency,cert_days,tls_min_version,weak_cipher,security_headers,json,json_count,text", false},
    {"expect", "Expected status code", "number", "", "", false},
    {"match", "Expect in body (optional)", "text", "", "", false},
    {"jsonpath", "JSON path (for json)", "text", "", "", false},
    {"find", "Find key / metric name (for text)", "text", "", "", false},
    {"where", "Line must contain (optional, for text)", "text", "", "", false},
    {"by", "Walk: one instance per value (text label, or json field with a [*] path)", "text", "", "", false},
    {"map", "Map string to number (json; e.g. running:1,*:0)", "text", "", "", false},
    {"header", "Custom header (e.g. Authorization: Bearer ...)", "text", "", "", false},
};
const catalog_form_field_t kDns[] = {
    {"qname", "Name to resolve", "text", "", "", true},
    {"qtype", "Record type", "select", "a", "a,aaaa", false},
    {"port", "Port", "number", "53", "", false},
    {"metric", "Metric", "select", "rtt", "rtt,answers,match", false},
    {"expect", "Expected answer (IP, for match)", "text", "", "", false},
};
const catalog_form_field_t kNtp[] = {
    {"port", "Port", "number", "123", "", false},
    {"metric", "Metric", "select", "offset", "offset,stratum,root_dispersion", false},
};
const catalog_form_field_t kIpmi[] = {
    {"metric", "Metric", "select", "reading", "reading,power", false},
    {"sensor", "Sensor name (for reading; see ipmitool sdr list)", "text", "", "", false},
    {"timeout", "Timeout s", "number", "10", "", false},
    {"ipmitool", "Program (blank = ipmitool from PATH; else an executable in the data home's collector-programs folder)",
     "text", "", "", false},
};
const catalog_form_field_t kJourney[] = {
    {"timeout", "Per-step timeout s", "number", "10", "", false},
    {"tls", "TLS", "checkbox", "0", "", false},
    {"port", "Port (blank = 80/443 by TLS)", "number", "", "", false},
    {"steps",
     "Steps, pipe-separated: [GET or POST] /path [body a=1&b=2] [expect 302] [match \"text\"] -- must be the LAST "
     "field",
     "text", "", "", true},
};
const catalog_form_field_t kExpr[] = {
    {"expr",
     "Expression over this device's sensor codes; walk sensors make the result a walk, one value per shared instance",
     "text", "", "", true},
    {"fresh", "Freshness ceiling seconds for walk inputs", "number", "900", "", false},
};
const catalog_form_field_t kFlow[] = {
    {"metric", "Metric", "select", "iface_in_bps", "iface_in_bps,iface_out_bps,iface_in_util,iface_out_util", true},
    {"window", "Window seconds", "number", "300", "", false},
    {"exporter", "Exporter address (blank = this device)", "text", "", "", false},
};
const catalog_form_field_t kSelf[] = {
    {"metric", "Metric", "select", "poll_err_pct",
     "poll_due,poll_ok,poll_err,poll_err_pct,poll_samples,poll_cycle_s,poll_spacing_s,poll_collect_s,poll_late_s,"
     "collect_timeouts,probe_silence,alerts_active,event_rate,events_dropped",
     true},
    {"window", "Window seconds (event_rate)", "number", "300", "", false},
};
const catalog_form_field_t kProbeHealth[] = {
    {"metric", "Metric", "select", "silence", "silence,up,cpu,mem_pct,spool", true},
};
const catalog_form_field_t kAws[] = {
    {"metric", "Metric name", "text", "", "", true},
    {"namespace", "Namespace (AWS/EC2, AWS/RDS...)", "text", "", "", true},
    {"region", "Region (blank = credential default)", "text", "", "", false},
    {"dimname", "Dimension name", "text", "", "", false},
    {"dimvalue", "Dimension value", "text", "", "", false},
    {"stat", "Statistic", "select", "Average", "Average,Sum,Maximum,Minimum,SampleCount", false},
    {"period", "Period seconds", "number", "300", "", false},
};
const catalog_form_field_t kGcp[] = {
    {"gmetric", "Metric type (compute.googleapis.com/instance/cpu/utilization)", "text", "", "", true},
    {"filter", "Extra filter clause (ANDed)", "text", "", "", false},
    {"align", "Aligner", "select", "ALIGN_MEAN", "ALIGN_MEAN,ALIGN_MAX,ALIGN_MIN,ALIGN_SUM,ALIGN_RATE", false},
    {"period", "Alignment period s", "number", "300", "", false},
    {"lookback", "Lookback s", "number", "900", "", false},
    {"scale", "Multiply values by", "number", "1", "", false},
};
const catalog_form_field_t kAzure[] = {
    {"resource", "Resource id (relative ids use the credential's subscription)", "text", "", "", true},
    {"metric", "Metric name", "text", "", "", true},
    {"aggregation", "Aggregation", "select", "average", "average,total,maximum,minimum,count", false},
    {"interval", "Grain", "select", "PT5M", "PT1M,PT5M,PT15M,PT30M,PT1H", false},
};
const catalog_form_field_t kEvents[] = {
    {"mode", "Mode", "select", "count", "count,silence,availability", false},
    {"kind", "Source", "select", "any", "any,syslog,trap,winevent,availability,flow", false},
    {"severity", "Worst severity to count (0=emerg .. 7=debug)", "number", "7", "", false},
    {"contains", "Message / OID contains", "text", "", "", false},
    {"window", "Window seconds (count mode)", "number", "300", "", false},
};
const catalog_form_field_t kVmware[] = {
    {"metric", "Metric", "select", "vm_power",
     "vm_power,vm_cpu_count,vm_mem_mib,host_conn,host_power,ds_free_pct,vm_count,vm_on_count", true},
    {"moid", "Managed object id (vm-16 / host-9)", "text", "", "", false},
    {"port", "Port", "number", "443", "", false},
};
const catalog_form_field_t kSsh[] = {
    {"command", "Command", "text", "", "", true},
    {"port", "Port", "number", "22", "", false},
    {"keyfile", "Private key file (optional)", "text", "", "", false},
    {"metric", "Metric", "select", "value", "value,exit_code,latency", false},
};
const catalog_form_field_t kPush[] = {
    {"token", "Ingest token (shared secret)", "text", "", "", true},
    {"stale_s", "Value stays valid (s)", "number", "900", "", false},
    {"require", "Alert when silent (heartbeat)", "select", "0", "0,1", false},
};
const catalog_form_field_t kLlm[] = {
    {"api", "API dialect (openai covers Grok/xAI, Groq, Mistral, Together, vLLM, Ollama via host=)", "select",
     "openai", "openai,anthropic,gemini", false},
    {"tls", "TLS", "select", "1", "0,1", false},
    {"port", "Port", "number", "443", "", false},
    {"path", "Path (blank=per-API default)", "text", "", "", false},
    {"model", "Model (blank = per-API default)", "text", "", "", false},
    {"metric", "Metric", "select", "latency_ms",
     "latency_ms,total_tokens,completion_tokens,prompt_tokens,tokens_per_sec,up", false},
    {"max_tokens", "Max tokens", "number", "8", "", false},
    {"prompt", "Probe prompt", "text", "ping", "", false},
    {"host", "Host header", "text", "", "", false},
    {"api_key", "API key (Claude/Gemini header auth; blank=use credential)", "secret", "", "", false},
};
const catalog_form_field_t kDomain[] = {
    {"check", "Check", "select", "spf", "spf,dmarc,dnssec,txt_present", false},
    {"domain", "Domain (blank = the device's address)", "text", "", "", false},
    {"server", "Resolver IP", "text", "9.9.9.9", "", false},
    {"contains", "Needle (txt_present)", "text", "", "", false},
};
const catalog_form_field_t kCt[] = {
    {"domain", "Domain (blank = the device's address)", "text", "", "", false},
    {"api_host", "CT log API host", "text", "crt.sh", "", false},
    {"tls", "TLS", "select", "1", "0,1", false},
    {"port", "Port", "number", "443", "", false},
};
const catalog_form_field_t kPrometheus[] = {
    {"tls", "TLS", "select", "0", "0,1", false},
    {"port", "Port (blank=9100)", "number", "9100", "", false},
    {"path", "Path", "text", "/metrics", "", false},
    {"metric", "Metric name", "text", "", "", true},
    {"labels", "Label filter k=v,k=v (optional)", "text", "", "", false},
    {"host", "Host header", "text", "", "", false},
};
const catalog_form_field_t kSip[] = {
    {"transport", "Transport", "select", "udp", "udp,tcp", false},
    {"port", "Port", "number", "5060", "", false},
    {"expect", "Expect", "select", "2xx", "2xx,any", false},
    {"ruri", "Request-URI (blank = sip:<address>)", "text", "", "", false},
};
const catalog_form_field_t kComposite[] = {
    {"stale", "Source freshness limit (s)", "number", "600", "", false},
    {"missing", "Missing source", "select", "error", "error,skip", false},
    {"formula",
     "Formula: ch(id), up(id), avg/sum/min/max/count/upcount/percent_up(...), atleast(n,...); raw key - keep last",
     "text", "", "", true},
};
const catalog_form_field_t kRedis[] = {
    {"field", "INFO field (connected_clients, used_memory, ...)", "text", "", "", true},
    {"user", "ACL user (Redis 6+, optional)", "text", "", "", false},
    {"pass", "Password", "secret", "", "", false},
    {"port", "Port", "number", "6379", "", false},
};
const catalog_form_field_t kMongodb[] = {
    {"field", "Dotted field (connections.current, mem.resident, ...)", "text", "", "", true},
    {"user", "User (SCRAM-SHA-256; blank = no auth)", "text", "", "", false},
    {"pass", "Password", "secret", "", "", false},
    {"port", "Port", "number", "27017", "", false},
};
const catalog_form_field_t kFile[] = {
    {"metric", "Metric", "select", "exists", "exists,age_s,size,count", false},
    {"pattern", "Pattern for count (*.log)", "text", "*", "", false},
    {"path", "Path as the probe sees it (another server's share: its mount point, e.g. /mnt/share; raw key - keep last)",
     "text", "", "", true},
};
const catalog_form_field_t kLdap[] = {
    {"tls", "TLS", "select", "none", "none,starttls,implicit", false},
    {"port", "Port (blank = 389/636)", "number", "", "", false},
    {"binddn", "Bind DN (blank = anonymous)", "text", "", "", false},
    {"pass", "Bind password", "secret", "", "", false},
    {"tls_verify", "Check the server certificate when a password goes over TLS", "select", "1", "1,0", false},
};
const catalog_form_field_t kRadius[] = {
    {"secret", "Shared secret", "secret", "", "", true},
    {"user", "Username", "text", "", "", false},
    {"pass", "Password", "secret", "", "", false},
    {"expect", "Expect", "select", "any", "any,accept,reject", false},
    {"port", "Port", "number", "1812", "", false},
};
const catalog_form_field_t kQos[] = {
    {"metric", "Metric", "select", "jitter_ms", "jitter_ms,loss_pct,rtt_avg_ms,rtt_max_ms,reorder_pct", false},
    {"port", "Reflector port", "number", "5088", "", false},
    {"count", "Packets", "number", "20", "", false},
    {"gap_ms", "Gap (ms)", "number", "20", "", false},
    {"size", "Packet bytes", "number", "64", "", false},
};
const catalog_form_field_t kModbus[] = {
    {"unit", "Unit id", "number", "1", "", false},
    {"fc", "Function", "select", "3", "3,4,1,2", false},
    {"addr", "Address", "number", "0", "", false},
    {"count", "Count", "number", "", "", false},
    {"type", "Decode", "select", "uint16", "uint16,int16,uint32,int32,float32", false},
    {"word_order", "Word order (32-bit)", "select", "big", "big,swap", false},
    {"scale", "Scale", "number", "1", "", false},
    {"port", "Port", "number", "502", "", false},
};
const catalog_form_field_t kMqtt[] = {
    {"topic", "Topic", "text", "", "", true},
    {"mode", "Mode", "select", "subscribe", "subscribe,roundtrip", false},
    {"tls", "TLS", "select", "none", "none,implicit", false},
    {"user", "Username", "text", "", "", false},
    {"pass", "Password", "secret", "", "", false},
    {"wait_s", "Wait for message (s)", "number", "10", "", false},
    {"port", "Port", "number", "", "", false},
};
const catalog_form_field_t kOpcua[] = {
    {"port", "Port", "number", "4840", "", false},
    {"node", "Node to read (blank = handshake liveness; ns=0;i=2259 or ns=2;s=Tag); raw key - keep last", "text", "",
     "", false},
};
const catalog_form_field_t kMail[] = {
    {"mode", "Mode", "select", "smtp", "smtp,imap,pop3,roundtrip", false},
    {"tls", "TLS (send)", "select", "starttls", "none,starttls,implicit", false},
    {"smtp_host", "Server (blank = device; SMTP, IMAP or POP3 by mode)", "text", "", "", false},
    {"port", "Port (send; blank = by mode)", "number", "", "", false},
    {"user", "Mailbox user (SMTP login too in the smtp mode)", "text", "", "", false},
    {"pass", "Mailbox password", "secret", "", "", false},
    {"smtp_user", "SMTP login user (blank = none; round trip: the mailbox's on its own host)", "text", "", "", false},
    {"smtp_pass", "SMTP login password", "secret", "", "", false},
    {"smtp_login", "Round trip: the mailbox login for SMTP on another host too", "select", "auto", "auto,mailbox",
     false},
    {"from", "From address (blank = norvane-probe@ this host)", "text", "", "", false},
    {"to", "To address (probe mailbox)", "text", "", "", false},
    {"helo", "EHLO name", "text", "norvane", "", false},
    {"imap_host", "IMAP host (blank = device)", "text", "", "", false},
    {"imap_tls", "TLS (mailbox)", "select", "implicit", "none,starttls,implicit", false},
    {"imap_port", "IMAP port (blank = by TLS)", "number", "", "", false},
    {"budget_s", "Delivery budget (s)", "number", "60", "", false},
    {"poll_gap_s", "Seconds between mailbox searches", "number", "5", "", false},
    {"tls_verify", "Check the server certificate when a password goes over TLS", "select", "1", "1,0", false},
};
const catalog_form_field_t kScript[] = {
    {"metric", "Metric", "select", "value", "value,exit_code,latency", false},
    {"lines", "Per-line labels (label value)", "select", "0", "0,1", false},
    {"ignore_exit", "Read the output even when the command exits non-zero", "select", "0", "0,1", false},
    {"command",
     "Command: a program and its words, run without a shell (for pipes or redirections write /bin/sh -c '...'); "
     "%addr% = device address; runs on the probe; raw key - keep last",
     "text", "", "", true},
};
const catalog_form_field_t kSql[] = {
    {"driver", "Driver", "select", "mysql", "mysql,mssql,sqlite,postgres", false},
    {"port", "Port", "number", "3306", "", false},
    {"db", "Database (or sqlite file path)", "text", "", "", false},
    {"query", "Query (single statement, no ';')", "text", "", "", true},
    {"metric", "Metric", "select", "value", "value,rows,latency", false},
};

const catalog_method_t kMethods[] = {
    {"snmp", "SNMP", "snmp", "snmp_community", NV_FORM(kSnmp)},
    {"wmi", "WMI", "wmi", "windows", NV_FORM(kWmi)},
    {"icmp", "Ping (ICMP)", "config", "", NV_FORM(kIcmp)},
    {"tcp", "TCP port", "config", "", NV_FORM(kTcp)},
    {"http", "HTTP", "config", "", NV_FORM(kHttp)},
    {"dns", "DNS query", "config", "", NV_FORM(kDns)},
    {"ntp", "NTP (clock)", "config", "", NV_FORM(kNtp)},
    {"ipmi", "IPMI (BMC via ipmitool)", "config", "ipmi", NV_FORM(kIpmi)},
    {"journey", "Web journey (multi-step)", "config", "", NV_FORM(kJourney)},
    {"expr", "Calculated (expression)", "config", "", NV_FORM(kExpr)},
    {"flow", "Flow volume (NetFlow/sFlow)", "config", "", NV_FORM(kFlow)},
    {"self", "Norvane health", "config", "", NV_FORM(kSelf)},
    {"probehealth", "Remote probe health", "config", "", NV_FORM(kProbeHealth)},
    {"aws", "AWS CloudWatch", "config", "aws", NV_FORM(kAws)},
    {"gcp", "Google Cloud Monitoring", "config", "gcp", NV_FORM(kGcp)},
    {"azure", "Azure Monitor", "config", "azure", NV_FORM(kAzure)},
    {"events", "Log & trap match", "config", "", NV_FORM(kEvents)},
    {"vmware", "VMware vCenter", "config", "vmware", NV_FORM(kVmware)},
    {"ssh", "SSH command", "config", "ssh", NV_FORM(kSsh)},
    {"push", "Passive push (device POSTs readings)", "config", "push", NV_FORM(kPush)},
    {"llm", "LLM / AI endpoint (OpenAI / Claude / Gemini)", "config", "llm", NV_FORM(kLlm)},
    {"domain", "Domain hygiene (SPF/DMARC/DNSSEC)", "config", "domain", NV_FORM(kDomain)},
    {"ct", "Certificate Transparency issuance", "config", "ct", NV_FORM(kCt)},
    {"prometheus", "Prometheus / OpenMetrics scrape", "config", "prometheus", NV_FORM(kPrometheus)},
    {"sip", "SIP OPTIONS (VoIP reachability)", "config", "sip", NV_FORM(kSip)},
    {"composite", "Composite (formula over sensors)", "config", "composite", NV_FORM(kComposite)},
    {"redis", "Redis (INFO field)", "config", "redis", NV_FORM(kRedis)},
    {"mongodb", "MongoDB (serverStatus field)", "config", "mongodb", NV_FORM(kMongodb)},
    {"file", "File / folder (probe-local path)", "config", "file", NV_FORM(kFile)},
    {"ldap", "LDAP bind (directory auth)", "config", "ldap", NV_FORM(kLdap)},
    {"radius", "RADIUS auth (Access-Request)", "config", "radius", NV_FORM(kRadius)},
    {"qos", "QoS packet train (probe reflector)", "config", "qos", NV_FORM(kQos)},
    {"modbus", "Modbus TCP register", "config", "modbus", NV_FORM(kModbus)},
    {"mqtt", "MQTT topic (subscribe / round trip)", "config", "mqtt", NV_FORM(kMqtt)},
    {"opcua", "OPC UA endpoint", "config", "opcua", NV_FORM(kOpcua)},
    {"mail", "Mail flow (SMTP / IMAP / POP3 / round trip)", "config", "mail", NV_FORM(kMail)},
    {"script", "Script / program (probe-local)", "config", "script", NV_FORM(kScript)},
    {"sql", "Database query", "config", "sql", NV_FORM(kSql)},
};

}  // namespace

int CatalogMethodCount() { return static_cast<int>(sizeof kMethods / sizeof kMethods[0]); }
const catalog_method_t& CatalogMethodAt(int index) { return kMethods[index]; }

std::string CatalogMethodForm(const catalog_method_t& method) {
  std::string form;
  for (int i = 0; i < method.fieldCount; ++i) {
    const catalog_form_field_t& f = method.fields[i];
    if (i) form += ';';
    form += std::string(f.key) + "|" + f.label + "|" + f.type + "|" + f.def + "|" + f.options + "|" +
            (f.required ? "1" : "");
  }
  return form;
}
