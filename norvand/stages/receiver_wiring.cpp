// The telemetry receivers of the "receivers" stage, by configuration.
#include <memory>
#include <string>
#include <vector>

#include "alerts/event_alert_sink.h"
#include "flows/flow_port_clash.h"
#include "flows/flow_store.h"
#include "collectors/net/qos_reflector.h"
#include "inventory/credentials/snmp_credential.h"
#include "service/config/config.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "norvand/startup/service_objects.h"
#include "storage/trap_community_setting.h"
#include "flows/listeners/netflow_receiver.h"
#include "flows/listeners/sflow_receiver.h"
#include "telemetry/listeners/syslog_receiver.h"
#include "telemetry/listeners/trap_event.h"
#include "telemetry/listeners/trap_receiver.h"
#include "telemetry/listeners/winevent_receiver.h"
#include "telemetry/receiver_set.h"

namespace {

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

void CServiceObjects::RefuseFlowListener(const char* name, uint32_t port, const std::string& why) {
  LogPrintf("[%s] WARNING: the listener on UDP %u is not started: %s -- give it its own port in Settings > Flow "
            "collection and restart the service\n", name, port, why.c_str());
  if (flowStore) flowStore->SetListenerState(name, static_cast<int>(port), false, why);
}

void CServiceObjects::AddReceivers(const CNVConfig& config, uint32_t netflowPort, uint32_t sflowPort,
                                   const std::string& bind) {
  ReceiverSet& set = *receivers;
  set.SetSink(alertSink.get());
  if (config.sysloglistenport != 0) {
    const int port = static_cast<int>(config.sysloglistenport);
    set.Add(std::make_unique<CSyslogReceiver>(port, port));
  }
  if (config.traplistenport != 0) {
    std::vector<std::string> configured =
        ParseTrapCommunities(config.trapcommunities.CStr(), config.snmpcommunity.CStr());
    std::string shown;
    for (const std::string& c : configured) shown += (shown.empty() ? "" : ", ") + c;
    SetConfiguredTrapCommunities(shown);
    auto trap = std::make_unique<CSnmpTrapReceiver>(static_cast<int>(config.traplistenport), std::move(configured));
    // A device sends its notifications with the community it is polled
    // with: the stored SNMP credentials are accepted too, and the list saved
    // on the settings page.
    trap->SetStoredCommunities([this] {
      std::vector<std::string> communities;
      if (CDBU* db = ConnectedDb(this)) {
        SnmpV2cCommunitiesStored(db, &communities);
        std::string saved = LoadSavedTrapCommunities(db);  // opened: stored sealed
        for (std::string& c : SplitTrapCommunities(saved)) communities.push_back(std::move(c));
        WipeString(&saved);
      }
      return communities;
    });
    set.Add(std::move(trap));
  }
  if (config.qos_reflector_port != 0)
    set.Add(std::make_unique<CQosReflector>(static_cast<int>(config.qos_reflector_port),
                                            config.qos_reflector_peers.CStr()));
  if (config.wineventenable) {
    const std::string channels = config.wineventchannels.Length() > 0 ? config.wineventchannels.CStr() : "System";
    const std::string query = config.wineventxpath.Length() > 0 ? config.wineventxpath.CStr() : "*";
    size_t start = 0;
    while (start <= channels.size()) {
      size_t comma = channels.find(',', start);
      if (comma == std::string::npos) comma = channels.size();
      const std::string name = Trimmed(channels.substr(start, comma - start));
      if (!name.empty()) {
        LogPrintf("[winevent] subscribing to channel '%s'\n", name.c_str());
        set.Add(std::make_unique<CWinEventReceiver>(name, config.wineventfromoldest != 0, query));
      }
      start = comma + 1;
    }
  }
  // A flow port another UDP listener takes is refused: both sockets would
  // bind, only one would receive.
  int field = 0;
  const std::vector<FlowUdpPortUse> others = OtherUdpListeners(config);
  std::string clash = FlowPortClash(netflowPort, 0, others, &field);
  if (!clash.empty()) {
    RefuseFlowListener("netflow", netflowPort, clash);
    netflowPort = 0;
  }
  clash = FlowPortClash(netflowPort, sflowPort, others, &field);
  if (!clash.empty()) {
    RefuseFlowListener("sflow", sflowPort, clash);
    sflowPort = 0;
  }
  if (netflowPort != 0) {
    auto netflow = std::make_unique<CNetflowReceiver>(static_cast<int>(netflowPort));
    SetReceiverFlowStore(netflow.get(), flowStore.get());
    netflow->SetBindAddress(bind);
    set.Add(std::move(netflow));
  }
  if (sflowPort != 0) {
    auto sflow = std::make_unique<CSflowReceiver>(static_cast<int>(sflowPort));
    SetReceiverFlowStore(sflow.get(), flowStore.get());
    sflow->SetBindAddress(bind);
    set.Add(std::move(sflow));
  }
}
