// The DCOM disconnection codes.
#include "protocols/wmi/wmi_rpc_errors.h"

bool IsRpcDisconnectError(uint32_t hresult) {
  switch (hresult) {
    case 0x80010007u:  // RPC_E_SERVER_DIED
    case 0x80010012u:  // RPC_E_SERVER_DIED_DNE
    case 0x80010108u:  // RPC_E_DISCONNECTED
    case 0x800706BAu:  // RPC_S_SERVER_UNAVAILABLE
    case 0x800706BEu:  // RPC_S_CALL_FAILED
    case 0x800706BFu:  // RPC_S_CALL_FAILED_DNE
      return true;
    default:
      return false;
  }
}
