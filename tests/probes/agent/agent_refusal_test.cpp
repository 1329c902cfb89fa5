// What the agent does after each session as the central refuses it and
// accepts it again: its hold on polling, the wait before its next connect,
// and one log line for each change, over a run of sessions.
#include <gtest/gtest.h>

#include <string>

#include "probes/agent/plan_sink.h"
#include "probes/agent/run/agent_sessions.h"
#include "probes/agent/session/probe_session.h"

namespace {

TEST(AgentRefusal, ARefusedProbeHoldsItsPollingSaysSoOnceAndResumesWhenGreetedAgain) {
  struct Session {
    bool greeted;
    const char* bye;
    int backoff;         // the wait it was given
    int next;            // the wait before the next connect
    bool held;           // polling held afterwards
    const char* line;    // what it logged; empty: nothing
  };
  const std::string disabled =
      "[agent] the central says this probe is disabled: it polls nothing until it is enabled again (it asks again "
      "every 5 minutes)\n";
  const std::string deleted =
      "[agent] the central says this probe was deleted there: it polls nothing and stops its sessions (it asks "
      "again once an hour; enrol it again with a new probe package)\n";
  const std::string resumes = "[agent] the central accepts this probe again: polling resumes\n";
  const Session sessions[] = {
      {true, "", 5, 5, false, ""},                  // an accepted session
      {false, "", 10, 10, false, ""},               // a Hello that got no answer
      {false, "disabled", 5, 300, true, disabled.c_str()},
      {false, "disabled", 300, 300, true, ""},      // said once
      {false, "", 300, 300, true, ""},              // a lost connection keeps the hold
      {false, "deleted", 300, 3600, true, deleted.c_str()},
      {true, "", 5, 5, false, resumes.c_str()},
      {true, "", 5, 5, false, ""},
      {false, "disabled", 5, 300, true, disabled.c_str()},  // a new refusal is said again
  };
  SAgentCfgSink plan(nullptr);
  std::string said;
  int i = 0;
  for (const Session& s : sessions) {
    probe_session_params_t session;
    session.greeted = s.greeted;
    session.byeReason = s.bye;
    testing::internal::CaptureStdout();
    const int next = RefusalBackoff(session, &plan, s.backoff, &said);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.next, next) << "session " << i;
    EXPECT_EQ(s.held, plan.Held()) << "session " << i;
    EXPECT_EQ(s.line, out) << "session " << i;
    ++i;
  }
}

}  // namespace
