// WMI over WS-Management: the IWmiClient backend that asks Windows hosts
// WQL queries over WinRM's HTTPS listener (port 5986 unless the host text
// names another as "https://HOST:PORT"). Logins by Negotiate (Kerberos
// through GSS-API, NTLM) or Basic through libcurl; the certificate's chain
// and host name are checked unless the credential says tls_verify=0; an
// http:// target is refused, as WinRM's own message encryption is not
// spoken. Not the connection cache or the handshake jobs above the seam.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wmi/wmi_client.h"

extern const char kWinRmHttpRefusedText[];

// The backend (one for the process).
IWmiClient* WinRmWmiClient();
// Installs it as the process's client.
void InstallWinRmWmiClient();

// The endpoint of a host text: "https://HOST:5986/wsman" for a plain name
// or address, the given port for "https://HOST:PORT"; 1 for an http://
// target, -1 for a text that is no host, 0 otherwise.
int WinRmEndpointUrl(const std::string& host, std::string* url);

// The wait of the Enumerate that ExecQuery sends (rows that are not ready
// by then come with the following Pulls); for tests.
void SetWinRmEnumerateWaitMs(int64_t ms);
