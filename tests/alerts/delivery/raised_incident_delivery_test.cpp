// A raised sensor incident end to end: the state-change pass hands it to a
// webhook and a mail channel through the delivery queue, the sender
// delivers it with the channel dispatcher, and the receiver and the SMTP
// server get the golden texts; a webhook that breaks its answer off is
// logged as failed with why, and its fallback channel delivers.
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

// A webhook that resets its connection inside the headers of its answer
// did not take the incident: the log row of the delivery reads failed with
// the sentence of the reset, and the channel's fallback delivers it.
TEST_P(RaisedIncidentDeliveryTest, AWebhookResetMidAnswerIsLoggedWithWhyAndTheFallbackDelivers) {
  webhooktest::CWebhookReceiver* receiver = webhooktest::CWebhookReceiver::Shared("");
  ASSERT_NE(nullptr, receiver);
  CScriptedServer cut([](const std::string&) { return std::vector<std::string>{"HTTP/1.1 200 OK\r\nServer: x\r\n"}; },
                      0, CScriptedServer::kReset);
  const int64_t did = AddDevice("web", "10.0.0.5");
  const int64_t dpid = AddSensor(did, "ok");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
       std::to_string(did) + ", " + std::to_string(dpid) + ", 'error', 'active', '?', 'error: connection refused', " +
       "1718270000)");
  const int64_t fallback = AddChannel("webhook", "url=http://127.0.0.1:" + std::to_string(receiver->Port()) + "/in");
  const int64_t hook = AddChannel("webhook", "url=http://127.0.0.1:" + std::to_string(cut.port) + "/hooks/t0ken", 1, 0,
                                  fallback);
  AddRule(hook, "warning");
  DeliveryQueue queue;
  std::thread sender([&] { RunNotificationSender(&queue, db(), NotifySenderOptions()); });
  EXPECT_EQ(1, NotifyAlertChanges(db(), "ok", did, dpid, "error", "10.0.0.5", "http_response_time", "1250",
                                  1718270000, DispatchToChannel, &queue, "ms", "connection refused",
                                  "http_response_time"));
  for (int i = 0; i < 12000 && Count("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE ncid=" +
                                     std::to_string(fallback)) == 0; ++i)
    usleep(10000);
  queue.Stop();
  sender.join();
  const std::string where = "the webhook at 127.0.0.1 (TCP port " + std::to_string(cut.port) + ")";
  EXPECT_EQ((std::vector<std::string>{
                std::to_string(hook) + "|failed|raised: Reset: the connection to " + where +
                    " was reset after 28 bytes of the answer, inside its headers",
                std::to_string(fallback) + "|sent|fallback"}),
            Rows("SELECT ncid, nstatus, ndetail FROM nrvn_s_notification_log ORDER BY nlid"));
  EXPECT_EQ(1, cut.Count());
  const auto posts = receiver->Controller().Posts();
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(0u, posts[0].body.find("{\"subject\":\"[fallback] [Norvane] RAISED error")) << posts[0].body;
}

NV_ALERT_DIALECTS(RaisedIncidentDeliveryTest);

}  // namespace
