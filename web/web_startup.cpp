// The web start stages. This first form serves plain HTTP only: the HTTPS
// certificate decision replaces WebCertificateStage.
#include "web/web_startup.h"

#include "service/config.h"
#include "service/live_status.h"
#include "service/log.h"
#include "web/server/web_server.h"

void WebCertificateStage(CNVConfig& config, const std::string& dataHome, CWebServer& server,
                         nv_https_start_t& https) {
  (void)dataHome;
  // HTTPS listens on 8443 when neither port is set, and is off when only the
  // plain HTTP port is.
  https.httpsPort = config.httpsport != 0 ? config.httpsport : (config.httpport == 0 ? 8443u : 0u);
  if (!PublishLiveStatus(https.httpsPort))
    LogPrintf("[web] live-status section unavailable (no SeCreateGlobalPrivilege?) -- cluster IsAlive will use its "
              "HealthCheckPort override or default port\n");
  if (https.httpsPort != 0) {
    LogPrintf("[web] HTTPS NOT started: no usable certificate (the lines above say why)%s\n",
              config.httpport == 0 ? " -- and plain HTTP is off (httpport=0), so the web console is UNREACHABLE" : "");
    https.httpsPort = 0;
    PublishLiveStatus(0);
  }
  WipeBuffer(&config.sslpassword);
  if (config.httpport != 0) server.ListeningPortsText(config.httpaddr.CStr(), static_cast<int>(config.httpport), false);
}

int WebServerStage(CWebServer& server, const nv_https_start_t& https) {
  if (https.certificateFatal) return -1;
  return server.Start() == 0 ? 0 : -1;
}
