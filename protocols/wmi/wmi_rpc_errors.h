// The HRESULTs that say a DCOM connection to a WMI host is gone (the server
// died, the call failed, the RPC server is unavailable). Not the WMI
// collector's own outcome codes.
#pragma once

#include <cstdint>

bool IsRpcDisconnectError(uint32_t hresult);
