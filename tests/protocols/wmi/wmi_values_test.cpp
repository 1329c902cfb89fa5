// The WMI failure sentences and code tests, and the conversions of property
// values to numbers and texts over every VARIANT kind the seam carries.
#include <gtest/gtest.h>

#include <memory>

#include "platform/wmi/scripted_wmi_server.h"
#include "protocols/wmi/wmi_convert.h"
#include "protocols/wmi/wmi_failure_text.h"

namespace {

TEST(WmiHresultText, EveryRowAndTheGenericForm) {
  struct Case {
    uint32_t code;
    const char* starts;
  } cases[] = {
      {0x00040004u, "The target accepted the query and then stopped answering (WBEM_S_TIMEDOUT)"},
      {0x80041003u, "WMI namespace access denied (WBEM_E_ACCESS_DENIED)"},
      {0x8004100Cu, "The target does not support that query (WBEM_E_NOT_SUPPORTED)"},
      {0x8004100Eu, "That WMI namespace does not exist on the target (WBEM_E_INVALID_NAMESPACE)"},
      {0x80041010u, "That WMI class does not exist in this namespace (WBEM_E_INVALID_CLASS)"},
      {0x80041017u, "That WQL query is not valid (WBEM_E_INVALID_QUERY)"},
      {0x80041064u, "Windows refuses explicit credentials for the LOCAL machine (WBEM_E_LOCAL_CREDENTIALS)"},
      {0x80070005u, "Access denied (E_ACCESSDENIED) - user or password wrong"},
      {0x80070035u, "Network path not found (0x80070035)"},
      {0x8007052Eu, "Sign-in failed (0x8007052E) - unknown user name or bad password"},
      {0x800706BAu, "RPC server unavailable (0x800706BA) - host offline"},
      {0xA0490001u, "Not answered: stopped by the service while the WMI connection was being set up"},
      {0xA0490002u, "No answer: the WMI connection was not set up within this sensor's poll interval"},
      {0xA0490003u, "TCP/135 unreachable - the host is off"},
      {0xA0490004u, "Not asked: this sensor's poll window ran out before the WMI connection was set up"},
      {0xA0490005u, "Not asked: too many WMI connection handshakes are already running"},
      {0xA0490006u, "WMI is not available on this platform"},
      {0x80004005u, "WMI error 0x80004005"},
      {0x00000001u, "WMI error 0x00000001"},
      {0xA0490007u, "WinRM over HTTP would send the WMI traffic unencrypted; configure an HTTPS listener"},
      {0xA0490008u, "The host's WinRM certificate was refused"},
      {0xA0490009u, "The host's WinRM HTTPS listener did not answer"},
      {0xA049000Au, "The host's WinRM answer was not a WS-Management message"},
      {0xA049000Bu, "The host's WinRM service refused the request with a fault"},
      {0xA049000Cu, "The host's WinRM listener answered with an unexpected HTTP status"},
      {0xA049000Du, "NTLM needs MD4 from OpenSSL's legacy provider, which could not be loaded"},
      {0xA04900FFu, "WMI error 0xA04900FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(0u, WmiHresultText(c.code).rfind(c.starts, 0)) << std::hex << c.code;
  EXPECT_EQ("Network path not found (0x80070035)", WmiHresultText(0x80070035u));
  EXPECT_EQ("WMI is not available on this platform", WmiHresultText(kWmiNotAvailableCode));
  EXPECT_EQ("WMI error 0x8004100A", WmiHresultText(0x8004100Au));
  EXPECT_EQ(
      "The target accepted the query and then stopped answering (WBEM_S_TIMEDOUT) - the WMI service on it is busy or "
      "wedged; 'winmgmt /verifyrepository' on the target is the usual next step",
      WmiHresultText(0x00040004u));
}

TEST(WmiHresultText, OnlyTheTwoNotAskedCodesMeanNothingWasAsked) {
  for (uint32_t code : {0xA0490004u, 0xA0490005u}) EXPECT_TRUE(IsWmiNotAskedCode(code)) << std::hex << code;
  for (uint32_t code : {0xA0490001u, 0xA0490002u, 0xA0490003u, 0xA0490006u, 0x80070005u, 0u})
    EXPECT_FALSE(IsWmiNotAskedCode(code)) << std::hex << code;
}

WmiVariant Text(const char* s) { return WmiVariant::Text(Utf8ToWide(s)); }

TEST(WmiValues, NumbersAndTextsOfEveryKind) {
  WmiVariant cy = WmiVariant::Signed(VT_CY, 123456);  // 12.3456
  WmiVariant array;
  array.vt = VT_ARRAY | VT_I4;
  array.elements = {WmiVariant::Signed(VT_I4, 1)};
  struct Case {
    const char* name;
    WmiVariant v;
    bool numberOk;
    double number;
    bool textOk;
    const char* text;
  } cases[] = {
      {"I2", WmiVariant::Signed(VT_I2, -5), true, -5, true, "-5"},
      {"I4 exact", WmiVariant::Signed(VT_I4, 123456789), true, 123456789, true, "123456789"},
      {"INT", WmiVariant::Signed(VT_INT, 7), true, 7, true, "7"},
      {"I8 past 2^53", WmiVariant::Signed(VT_I8, 9007199254740993LL), true, 9007199254740992.0, true,
       "9007199254740993"},
      {"UI1", WmiVariant::Unsigned(VT_UI1, 255), true, 255, true, "255"},
      {"UI2", WmiVariant::Unsigned(VT_UI2, 65535), true, 65535, true, "65535"},
      {"UI4", WmiVariant::Unsigned(VT_UI4, 4294967295u), true, 4294967295.0, true, "4294967295"},
      {"UINT", WmiVariant::Unsigned(VT_UINT, 3), true, 3, true, "3"},
      {"UI8", WmiVariant::Unsigned(VT_UI8, 18446744073709551615ull), true, 18446744073709551615.0, true,
       "18446744073709551615"},
      {"R4", WmiVariant::Real(VT_R4, 0.5), true, 0.5, true, "0.5"},
      {"R8 0.1", WmiVariant::Real(VT_R8, 0.1), true, 0.1, true, "0.10000000000000001"},
      {"R8 integral", WmiVariant::Real(VT_R8, 12345678), true, 12345678, true, "12345678"},
      {"BOOL true", WmiVariant::Bool(true), true, 1, true, "1"},
      {"BOOL false", WmiVariant::Bool(false), true, 0, true, "0"},
      {"BSTR TRUE", Text("TRUE"), true, 1, true, "TRUE"},
      {"BSTR false", Text("false"), true, 0, true, "false"},
      {"BSTR blanks", Text(" 42 "), true, 42, true, " 42 "},
      {"BSTR letters", Text("abc"), false, 0, true, "abc"},
      {"BSTR hex", Text("0x10"), false, 0, true, "0x10"},
      {"BSTR non-ASCII",
       Text("Gr\xc3\xbc\xc3\x9f"
            "e"),
       false, 0, true,
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
      {"null BSTR", WmiVariant::NullText(), false, 0, false, ""},
      {"EMPTY", WmiVariant{}, true, 0, true, "0"},
      {"NULL", WmiVariant::Null(), false, 0, false, ""},
      {"I1", WmiVariant::Signed(VT_I1, -3), true, -3, true, "-3"},
      {"CY", cy, true, 12.3456, true, "12.345599999999999"},
      {"DATE", WmiVariant::Real(VT_DATE, 45413.5), true, 45413.5, true, "45413.5"},
      {"DECIMAL", WmiVariant::Real(VT_DECIMAL, 2.25), true, 2.25, true, "2.25"},
      {"array", array, false, 0, false, ""},
  };
  for (const Case& c : cases) {
    double n = -99;
    EXPECT_EQ(c.numberOk, VariantToNumber(c.v, &n)) << c.name;
    if (c.numberOk)
      EXPECT_DOUBLE_EQ(c.number, n) << c.name;
    else
      EXPECT_EQ(-99, n) << c.name << ": untouched";
    std::string t = "untouched";
    EXPECT_EQ(c.textOk, VariantToText(c.v, &t)) << c.name;
    EXPECT_EQ(c.textOk ? std::string(c.text) : std::string("untouched"), t) << c.name;
  }
  // Distinct counters past a million keep distinct texts.
  std::string a, b;
  VariantToText(WmiVariant::Real(VT_R8, 12345678), &a);
  VariantToText(WmiVariant::Real(VT_R8, 12345679), &b);
  EXPECT_NE(a, b);
}

TEST(WmiValues, TypeChangeOfDatesNullAndText) {
  WmiVariant out;
  EXPECT_EQ(0, WmiVariantChangeType(WmiVariant::Real(VT_DATE, 45413.5), VT_BSTR, &out));
  std::string text;
  ASSERT_TRUE(WideToUtf8(out.text, &text));
  EXPECT_EQ("2024-05-01T12:00:00", text);
  EXPECT_EQ(kWmiTypeMismatch, WmiVariantChangeType(WmiVariant::Null(), VT_R8, &out));
  EXPECT_EQ(kWmiTypeMismatch, WmiVariantChangeType(WmiVariant::Text(u"12 apples"), VT_R8, &out));
  EXPECT_EQ(0, WmiVariantChangeType(WmiVariant::Text(u" 1.5 "), VT_R8, &out));
  EXPECT_EQ(1.5, out.r);
  EXPECT_EQ(0, WmiVariantChangeType(WmiVariant{}, VT_BSTR, &out));
  EXPECT_FALSE(out.textNull);
  EXPECT_TRUE(out.text.empty());
}

TEST(WmiValues, Utf8ToWideRefusesInvalidUtf8) {
  EXPECT_EQ(u"Gr\u00fc\u00dfe \U0001F600", Utf8ToWide("Gr\xc3\xbc\xc3\x9f"
                                                      "e \xf0\x9f\x98\x80"));
  EXPECT_EQ(u"ab", Utf8ToWide(std::string("ab\0cd", 5)));  // read up to the first NUL
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80"})
    EXPECT_TRUE(Utf8ToWide(bad).empty()) << bad;
  EXPECT_TRUE(Utf8ToWide("").empty());
  std::string out = "kept";
  EXPECT_FALSE(WideToUtf8(std::u16string(1, u'\xD800'), &out));
  EXPECT_EQ("kept", out);
}

TEST(WmiValues, VariantToUtf8ReadsStringPropertiesOnly) {
  wmiscript::Object o;
  o.properties = {{"Caption",
                   Text("Gr\xc3\xbc\xc3\x9f"
                        "e"),
                   CIM_STRING,
                   {}},
                  {"Count", WmiVariant::Signed(VT_I4, 7), CIM_SINT32, {}},
                  {"Empty", WmiVariant::Null(), CIM_STRING, {}}};
  wmiscript::CScriptedWmiServer server;
  server.Answer("root\\cimv2", "SELECT * FROM X", {o});
  std::shared_ptr<IWmiServices> services;
  ASSERT_EQ(0, server.ConnectServer({"h", "root\\cimv2", "", ""}, &services, nullptr));
  std::shared_ptr<IWmiEnumObjects> objects;
  ASSERT_EQ(0, services->ExecQuery(u"WQL", u"SELECT * FROM X", 0, &objects));
  std::vector<std::shared_ptr<IWmiObject>> got;
  objects->Next(WBEM_INFINITE, 1, &got);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(
      "Gr\xc3\xbc\xc3\x9f"
      "e",
      VariantToUtf8(*got[0], u"Caption"));
  EXPECT_EQ("", VariantToUtf8(*got[0], u"Count"));
  EXPECT_EQ("", VariantToUtf8(*got[0], u"Empty"));
  EXPECT_EQ("", VariantToUtf8(*got[0], u"Missing"));
}

}  // namespace
