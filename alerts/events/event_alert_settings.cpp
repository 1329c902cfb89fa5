// Reading the saved floor and kinds-off switches.
#include "alerts/events/event_alert_settings.h"

#include <string>

#include "alerts/event_alert_sink.h"
#include "alerts/events/event_alert_rules.h"
#include "alerts/incidents/severity_words.h"
#include "storage/dbu/dbu.h"

int LoadEventAlertSettings(CDBU* db, CEventAlertSink* sink, bool* restored) {
  if (restored) *restored = false;
  if (!db || !sink) return -1;
  std::string floorWord, kindsOff;
  if (CDBU::SelectFirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='evalert_floor'", &floorWord) < 0) return -1;
  if (CDBU::SelectFirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='evalert_kinds_off'", &kindsOff) < 0) return -1;
  if (!floorWord.empty()) {
    const int level = SeverityToSyslogLevel(floorWord);
    if (level >= 0) {
      sink->SetFloor(level);
      if (restored) *restored = true;
    }
  }
  sink->SetKindsMask(ParseKindsOffMask(kindsOff));
  return 0;
}
