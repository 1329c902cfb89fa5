// A raised sensor incident end to end: the state-change pass hands it to a
// webhook and a mail channel through the delivery queue, the sender
// delivers it with the channel dispatcher, and the receiver and the SMTP
// server get the golden texts.
#include <gtest/gtest.h>

#include <thread>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/delivery/webhook_channel.h"
#include "alerts/notify/delivery_queue.h"
#include "alerts/notify/passes/notification_passes.h"
#include "alerts/notify/notification_sender.h"
#include "tests/peers/smtp_sink.h"
#include "tests/alerts/delivery/webhook_receiver.h"
#include "tests/alerts/notify/golden_text.h"
#include "tests/alerts/notify/notify_test_support.h"
#include "tests/protocols/http/test_peers.h"

namespace {

class RaisedIncidentDeliveryTest : public notifytest::NotifyDbTest {};

TEST_P(RaisedIncidentDeliveryTest, ArrivesAtTheWebhookAndTheMailboxWithTheGoldenTexts) {
  webhooktest::CWebhookReceiver* receiver = webhooktest::CWebhookReceiver::Shared("");
  ASSERT_NE(nullptr, receiver);
  smtptest::CSmtpSink sink;
  smtptest::nv_sink_options_t plain;
  ASSERT_TRUE(sink.Start(plain));
  const int64_t did = AddDevice("web", "10.0.0.5");
  const int64_t dpid = AddSensor(did, "ok");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
       std::to_string(did) + ", " + std::to_string(dpid) + ", 'error', 'active', '?', 'error: connection refused', " +
       "1718270000)");
  const int64_t hook = AddChannel("webhook", "url=http://127.0.0.1:" + std::to_string(receiver->Port()) + "/hook");
  const int64_t mail = AddChannel("email", "to=ops@example.test;smtp_host=127.0.0.1;timeout_s=5;smtp_port=" +
                                               std::to_string(sink.Port()));
  AddRule(hook, "warning");
  AddRule(mail, "error");
  DeliveryQueue queue;
  std::thread sender([&] { RunNotificationSender(&queue, db(), NotifySenderOptions()); });
  EXPECT_EQ(2, NotifyAlertChanges(db(), "ok", did, dpid, "error", "10.0.0.5", "http_response_time", "1250",
                                  1718270000, DispatchToChannel, &queue, "ms", "connection refused",
                                  "http_response_time"));
  for (int i = 0; i < 12000 && Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='queued'") > 0; ++i)
    usleep(10000);
  queue.Stop();
  sender.join();
  EXPECT_EQ((std::vector<std::string>{std::to_string(hook) + "|sent|raised", std::to_string(mail) + "|sent|raised"}),
            Rows("SELECT ncid, nstatus, SUBSTR(ndetail, 1, 6) FROM nrvn_s_notification_log ORDER BY nlid"));
  const std::string subject = "[Norvane] RAISED error (collection failed) - 10.0.0.5";
  const auto posts = receiver->Controller().Posts();
  ASSERT_EQ(1u, posts.size());
  const size_t bodyAt = posts[0].body.find(",\"body\":\"");
  ASSERT_NE(std::string::npos, bodyAt);
  EXPECT_EQ("{\"subject\":\"" + JsonEscapeText(subject) + "\"", posts[0].body.substr(0, bodyAt));
  const auto messages = sink.Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].find("\r\nSubject: " + subject + "\r\n"));
  // The body as the channels got it: the golden text in both.
  std::string body = messages[0].substr(messages[0].find("\r\n\r\n") + 4);
  std::string unix;
  for (size_t i = 0; i < body.size(); ++i)
    if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) unix += body[i];
  if (!unix.empty() && unix.back() == '\n') unix.pop_back();
  notifytest::ExpectGolden("raised_sensor.txt", unix);
  EXPECT_EQ(",\"body\":\"" + JsonEscapeText(unix) + "\"}", posts[0].body.substr(bodyAt));
}

NV_ALERT_DIALECTS(RaisedIncidentDeliveryTest);

}  // namespace
