// mosquitto for the "mqtt" check's tests: one broker on 127.0.0.1 with a
// listener that wants a password (users in a password file written by
// mosquitto_passwd), an anonymous one, and a TLS one that wants a password
// and shows a self-signed certificate for 127.0.0.1 (cert.pem, also usable
// as the one trusted root). Retained messages are left with mosquitto_pub.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/collectors/net/industrial/tcp_script_peer.h"
#include "tests/collectors/net/peer_fixtures.h"

struct CMqttBroker {
  CScratchDir dir;
  CPeerProcess server;
  int authPort = 0, openPort = 0, tlsPort = 0;
  std::string why;

  // True once all three listeners accept (at most 30 s); else why says so.
  // The password listener takes authPortWanted when not 0.
  bool Start(const std::vector<std::pair<std::string, std::string>>& users, int authPortWanted = 0) {
    const std::string mosquitto = FindProgram("mosquitto");
    const std::string passwd = FindProgram("mosquitto_passwd");
    if (mosquitto.empty() || passwd.empty()) {
      why = "mosquitto is not installed";
      return false;
    }
    const std::string d = dir.Path();
    bool first = true;
    for (const auto& u : users) {
      const std::string cmd = passwd + (first ? " -c" : "") + " -b " + d + "/passwd '" + u.first + "' '" + u.second +
                              "' >/dev/null 2>&1";
      first = false;
      if (system(cmd.c_str()) != 0) {
        why = "mosquitto_passwd failed";
        return false;
      }
    }
    const std::string req = "cd " + d +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                            " -keyout key.pem -out cert.pem -days 2 -subj '/CN=127.0.0.1'"
                            " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (system(req.c_str()) != 0) {
      why = "openssl could not make the broker's certificate";
      return false;
    }
    authPort = authPortWanted ? authPortWanted : FreeLoopbackPort();
    openPort = FreeLoopbackPort();
    tlsPort = FreeLoopbackPort();
    std::string conf = "per_listener_settings true\npersistence false\nlog_dest stderr\n";
    if (geteuid() == 0) conf += "user root\n";
    conf += "listener " + std::to_string(authPort) + " 127.0.0.1\nallow_anonymous false\npassword_file " + d +
            "/passwd\n";
    conf += "listener " + std::to_string(openPort) + " 127.0.0.1\nallow_anonymous true\n";
    conf += "listener " + std::to_string(tlsPort) + " 127.0.0.1\nallow_anonymous false\npassword_file " + d +
            "/passwd\ncafile " + d + "/cert.pem\ncertfile " + d + "/cert.pem\nkeyfile " + d + "/key.pem\n";
    FILE* f = fopen((d + "/mosquitto.conf").c_str(), "w");
    if (!f) {
      why = "cannot write the broker's configuration";
      return false;
    }
    fputs(conf.c_str(), f);
    fclose(f);
    if (!server.Start({mosquitto, "-c", d + "/mosquitto.conf"}, d + "/mosquitto.log") ||
        !WaitUntil(
            [this] { return LoopbackAccepts(authPort) && LoopbackAccepts(openPort) && LoopbackAccepts(tlsPort); },
            30000)) {
      why = "mosquitto did not start: " + server.Log();
      return false;
    }
    return true;
  }

  // Publishes payload on topic over the anonymous listener (retained when
  // asked); true when mosquitto_pub succeeded.
  bool Publish(const std::string& topic, const std::string& payload, bool retain) {
    const std::string cmd = FindProgram("mosquitto_pub") + " -h 127.0.0.1 -p " + std::to_string(openPort) + " -t '" +
                            topic + "' -m '" + payload + "'" + (retain ? " -r" : "") + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }
};
