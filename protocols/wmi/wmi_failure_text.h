// The operator sentence for each WMI failure code, the connection layer's
// own codes (HRESULT-shaped, severity bit set) and the test for the codes
// that mean nothing was asked of the target. Not the DCOM disconnect test
// (wmi_rpc_errors.h).
#pragma once

#include <cstdint>
#include <string>

// The connection layer's codes; 0xA0490006 is the platform's own
// (kWmiNotAvailableCode, platform/wmi/wmi_client.h).
constexpr int32_t WMIHS_E_STOPPED = static_cast<int32_t>(0xA0490001u);
constexpr int32_t WMIHS_E_NO_ANSWER = static_cast<int32_t>(0xA0490002u);
constexpr int32_t WMIHS_E_TCP135_UNREACHABLE = static_cast<int32_t>(0xA0490003u);
constexpr int32_t WMIHS_E_NOT_ASKED = static_cast<int32_t>(0xA0490004u);
constexpr int32_t WMIHS_E_LIMIT = static_cast<int32_t>(0xA0490005u);

// The sentence of the code; any code not in the table gives
// "WMI error 0x" and its eight upper-case hexadecimal digits.
std::string WmiHresultText(uint32_t hresult);
// WMIHS_E_NOT_ASKED and WMIHS_E_LIMIT: the target was never asked.
bool IsWmiNotAskedCode(uint32_t hresult);
