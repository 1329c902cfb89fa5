// The WMI capability queries over the platform's own client (which cannot
// reach WMI) and over a scripted one, and the retried-test sentence.
#include <gtest/gtest.h>

#include "protocols/wmi/wmi_capability_queries.h"
#include "protocols/wmi/wmi_retry_note.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "tests/protocols/wmi/scripted_wmi_client.h"

namespace {

TEST(WmiCapabilityQueries, ThePlatformClientSaysWmiIsNotAvailable) {
  std::vector<std::string> names = {"left over"};
  EXPECT_EQ(-1, ListWindowsServices("10.0.0.5", "u", "p", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ("WMI is not available on this platform", ThreadWmiOutcome().text);
  EXPECT_EQ(-1, ReadWmiTemperatures("10.0.0.5", "u", "p", "root\\cimv2", "Win32_Battery", "", true));
  EXPECT_EQ("WMI is not available on this platform (asked for Win32_Battery in root\\cimv2)", ThreadWmiOutcome().text);
  EXPECT_EQ(-1, ListWindowsServices("10.0.0.5", "u", "p", nullptr));
}

TEST(WmiCapabilityQueries, ClassProbeCountsAtMost64AndExplainsFailures) {
  wmitest::CScriptedWmiClient wmi;
  wmi.Instances("root\\cimv2", "SELECT * FROM Win32_Battery", 100);
  wmi.Instances("root\\WMI", "SELECT * FROM MSAcpi_ThermalZoneTemperature", 0);
  wmi.Answer("root\\LibreHardwareMonitor", "SELECT * FROM Sensor WHERE SensorType='Fan'", {},
             WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(64, ReadWmiTemperatures("h", "u", "p", "root\\cimv2", "Win32_Battery", "", false));
  EXPECT_EQ("", ThreadWmiOutcome().text);
  EXPECT_EQ(0, ReadWmiTemperatures("h", "u", "p", "root\\WMI", "MSAcpi_ThermalZoneTemperature", "", false));
  EXPECT_EQ(-1, ReadWmiTemperatures("h", "u", "p", "root\\LibreHardwareMonitor", "Sensor", "SensorType='Fan'", true));
  EXPECT_EQ("That WMI namespace does not exist on the target (WBEM_E_INVALID_NAMESPACE) - check the namespace name; "
            "a provider namespace also disappears when the tool that creates it is not installed or not running "
            "(asked for Sensor in "
            "root\\LibreHardwareMonitor) That namespace is created by LibreHardwareMonitor / OpenHardwareMonitor "
            "while it runs AS ADMINISTRATOR; install and start it, or use the ACPI thermal-zone sensor (root\\WMI) "
            "instead.",
            ThreadWmiOutcome().text);
  wmi.Answer("root\\WMI", "SELECT * FROM MSAcpi_ThermalZoneTemperature", {}, static_cast<int32_t>(0x8004100Cu));
  EXPECT_EQ(-1, ReadWmiTemperatures("h", "u", "p", "root\\WMI", "MSAcpi_ThermalZoneTemperature", "", true));
  EXPECT_NE(std::string::npos, ThreadWmiOutcome().text.find("ACPI thermal zones are commonly unavailable"));
  EXPECT_EQ(-1, ReadWmiTemperatures("h", "u", "p", "", "Win32_Battery", "", true));
  EXPECT_EQ("internal: the probe was asked for an empty class or namespace", ThreadWmiOutcome().text);
  EXPECT_EQ("h root\\cimv2 SELECT * FROM Win32_Battery as u", wmi.Asked()[0]);
}

// The class probe remembers an answer for its host, but only the answer of
// the client that gave it: once another is installed (here a second
// scripted server, then the platform's own), the host is asked again.
TEST(WmiCapabilityQueries, ARememberedProbeAnswerIsTheInstalledClientsOnly) {
  {
    wmitest::CScriptedWmiClient first;
    first.Instances("root\\cimv2", "SELECT * FROM Win32_Fan", 3);
    EXPECT_EQ(3, ReadWmiTemperatures("fans", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
    first.Instances("root\\cimv2", "SELECT * FROM Win32_Fan", 5);
    EXPECT_EQ(3, ReadWmiTemperatures("fans", "u", "p", "root\\cimv2", "Win32_Fan", "", false));  // remembered
    EXPECT_EQ(1u, WmiClassProbeEntriesHeld());
  }
  {
    wmitest::CScriptedWmiClient second;
    second.Instances("root\\cimv2", "SELECT * FROM Win32_Fan", 2);
    EXPECT_EQ(0u, WmiClassProbeEntriesHeld());
    EXPECT_EQ(2, ReadWmiTemperatures("fans", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
  }
  EXPECT_EQ(-1, ReadWmiTemperatures("fans", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
  EXPECT_EQ("WMI is not available on this platform (asked for Win32_Fan in root\\cimv2)", ThreadWmiOutcome().text);
}

TEST(WmiCapabilityQueries, ServiceListKeepsNonEmptyNames) {
  wmitest::CScriptedWmiClient wmi;
  wmi.Answer("root\\cimv2", "SELECT Name FROM Win32_Service",
             {{{"Name", "W3SVC"}}, {{"Name", ""}}, {}, {{"Name", "Dns"}}});
  std::vector<std::string> names;
  EXPECT_EQ(2, ListWindowsServices("h", "u", "p", &names));
  EXPECT_EQ((std::vector<std::string>{"W3SVC", "Dns"}), names);
}

TEST(WmiRetryNote, SaysWhatTheSecondAttemptShowed) {
  struct Case {
    const char* first;
    bool answered;
    const char* second;
    const char* note;
  } cases[] = {
      {"Access denied. ", true, "",
       "The first attempt failed: Access denied. A second attempt answered - the target is reachable but slow or "
       "intermittent."},
      {". ", true, "",
       "The first attempt did not reach the WMI collector on this server, so it says nothing about the target (a "
       "device a remote probe monitors is answered from that probe's last shipped sample, and there was no fresh "
       "one). A direct WMI query from this server then answered."},
      {"first", false, "second", "second"},
      {"first", false, "", "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.note, WmiRetryNote(c.first, c.answered, c.second));
}

}  // namespace
