// The link's fixed texts for socket and TLS errors, as a table.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cerrno>
#include <string>
#include <vector>

#include "probes/link/probe_connect.h"

namespace {

TEST(ProbeLinkTexts, SocketErrorsReadAsTheOperatorsSentences) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENETUNREACH, "network unreachable"},
      {ECONNRESET, "connection reset by the peer"},
      {ETIMEDOUT, "timed out (no answer: a firewall may drop it, or the host is down)"},
      {EAGAIN, "timed out (no answer: a firewall may drop it, or the host is down)"},
      {ECONNREFUSED, "connection refused (nothing listens on that address and port, or a firewall rejected it)"},
      {EHOSTUNREACH, "host unreachable"},
      {EPIPE, "socket error " + std::to_string(EPIPE)},
      {0, "socket error 0"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(text, SocketErrorText(error)) << error;
}

TEST(ProbeLinkTexts, TlsErrorsAreAppendedOnceAndTheQueueCleared) {
  ERR_clear_error();
  EXPECT_EQ("", TlsErrorText());
  EXPECT_EQ("the client key could not be used", TextWithTlsError("the client key could not be used"));
  ERR_raise(ERR_LIB_SSL, ERR_R_MALLOC_FAILURE);
  ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  std::string text = TextWithTlsError("the TLS context could not be created");
  EXPECT_EQ(0u, text.find("the TLS context could not be created: error:")) << text;
  EXPECT_LE(text.size(), std::string("the TLS context could not be created: ").size() + 256);
  EXPECT_EQ(0u, ERR_peek_error()) << "the queue is left empty";
}

}  // namespace
