// Notification channels as the delivery side reads them: one enabled row of
// nrvn_s_notification_channel. Not the channel types themselves
// (alerts/delivery/) nor the console's channel pages.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

struct NotificationChannel {
  std::string ntype;
  std::string nconfig;
  int64_t digest_min = 0;
  int64_t fallback_ncid = 0;
  bool found = false;
};

void NotificationChannelInit(NotificationChannel* c);
// 1 an enabled row was copied, 0 no enabled row, -1 the query failed (the
// record is then empty).
int ReadNotificationChannel(CDBU* db, NotificationChannel* c, int64_t ncid);
// True exactly when ReadNotificationChannel answers 1.
bool LoadNotificationChannel(CDBU* db, NotificationChannel* c, int64_t ncid);
