// The mail checks' line transport against a scripted line server on
// 127.0.0.1 and openssl s_server: line ends, several lines in one block,
// a line split across blocks, the 262,144-byte bound, TLS at connect and
// after a command, one TLS start per connection, SNI only for names, and
// servers that offer only old TLS versions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "collectors/net/mail/mail_io.h"
#include "tests/collectors/net/mail/mail_peers.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using mailtest::CLinePeer;
using mailtest::CLineServer;

// The lines the client reads from a server that sends pieces (each its own
// send, a pause between them) and then waits for the client to close. A
// read that fails ends the list with "<fail>".
std::vector<std::string> LinesFrom(const std::vector<std::string>& pieces, int reads, int timeoutMs = 1500) {
  CLineServer server([&](CLinePeer& peer) {
    for (const std::string& piece : pieces) {
      peer.Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    peer.WaitClose();
  });
  std::vector<std::string> lines;
  {
    CMailSock sock;
    if (!sock.Connect("127.0.0.1", server.Port(), false, "", timeoutMs)) return {"<no connection>"};
    for (int i = 0; i < reads; ++i) {
      std::string line;
      if (!sock.ReadLine(&line)) {
        lines.push_back("<fail>");
        break;
      }
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(MailSockTest, LinesAreFramedAsTheServerSentThem) {
  const std::string big(262143, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    int reads;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF and LF alone", {"220 a\r\n", "250 b\n"}, 2, {"220 a", "250 b"}},
      {"two lines in one block, read without a second receive", {"220-a\r\n220 b\r\n"}, 2, {"220-a", "220 b"}},
      {"a greeting split across reads", {"220 hel", "lo wor", "ld\r\n"}, 1, {"220 hello world"}},
      {"only the last CR is dropped", {"x\r\r\n"}, 1, {"x\r"}},
      {"an empty line", {"\r\n", "y\n"}, 2, {"", "y"}},
      {"262,144 bytes with the LF last", {big + "\n"}, 1, {big}},
      {"262,145 bytes without a newline", {big + "xy"}, 1, {"<fail>"}},
      {"a block that pushes the buffer past the bound, LF and all", {big + "xy\n"}, 1, {"<fail>"}},
      {"nothing more within the time-out", {"one\r\n"}, 2, {"one", "<fail>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, LinesFrom(c.pieces, c.reads)) << c.what;
}

TEST(MailSockTest, ClosedOrMissingPeersFailEveryStep) {
  CLineServer closer([](CLinePeer& peer) { peer.Send("220 bye\r\n"); });
  CMailSock sock;
  ASSERT_TRUE(sock.Connect("127.0.0.1", closer.Port(), false, "", 3000));
  std::string line;
  EXPECT_TRUE(sock.ReadLine(&line));
  EXPECT_EQ("220 bye", line);
  EXPECT_FALSE(sock.ReadLine(&line));
  EXPECT_EQ("", line);

  CMailSock none;
  EXPECT_FALSE(none.Connect("127.0.0.1", FreeLoopbackPort(), false, "", 2000));
  EXPECT_FALSE(none.Connected());
  EXPECT_FALSE(none.SendLine("x"));
  EXPECT_FALSE(none.ReadLine(&line));
  EXPECT_FALSE(none.StartTls("localhost"));
}

TEST(MailSockTest, SendLineAppendsCrLf) {
  CLineServer* self = nullptr;
  CLineServer server([&](CLinePeer& peer) {
    std::string line;
    while (peer.ReadLine(&line)) self->Note(line);
  });
  self = &server;
  {
    CMailSock sock;
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), false, "", 3000));
    EXPECT_TRUE(sock.SendLine("EHLO norvane"));
    EXPECT_TRUE(sock.SendLine(""));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Noted().size() == 2; }, 10000));
  EXPECT_EQ((std::vector<std::string>{"EHLO norvane", ""}), server.Noted());
}

// TLS from the first byte or after a command; the server notes the SNI
// name it was sent and each line it read over TLS.
TEST(MailSockTest, TlsStartsOnceAndSendsSniOnlyForNames) {
  CLineServer* self = nullptr;
  CLineServer server([&](CLinePeer& peer) {
    std::string line;
    if (!peer.ReadLine(&line)) return;
    if (line == "STARTTLS") peer.Send("220 go ahead\r\n");
    if (!peer.StartTls()) {
      self->Note("handshake failed");
      return;
    }
    self->Note("sni=" + peer.ServerName());
    peer.Send("220 over tls\r\n");
    while (peer.ReadLine(&line)) {
      self->Note(line);
      peer.Send("250 " + line + "\r\n");
    }
  });
  self = &server;
  struct Case {
    const char* what;
    std::string name;
    std::string sni;
  } cases[] = {{"a host name", "localhost", "sni=localhost"}, {"an IPv4 literal", "127.0.0.1", "sni="}};
  for (const Case& c : cases) {
    CMailSock sock;
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), false, c.name, 5000)) << c.what;
    ASSERT_TRUE(sock.SendLine("STARTTLS"));
    std::string line;
    ASSERT_TRUE(sock.ReadLine(&line));
    EXPECT_EQ("220 go ahead", line);
    ASSERT_TRUE(sock.StartTls(c.name)) << c.what;
    EXPECT_TRUE(sock.IsTls());
    // A second start does nothing: no second handshake disturbs the stream.
    EXPECT_TRUE(sock.StartTls(c.name)) << c.what;
    ASSERT_TRUE(sock.ReadLine(&line));
    EXPECT_EQ("220 over tls", line);
    ASSERT_TRUE(sock.SendLine("NOOP"));
    ASSERT_TRUE(sock.ReadLine(&line));
    EXPECT_EQ("250 NOOP", line) << c.what;
    sock.SendLine("QUIT");
    ASSERT_TRUE(WaitUntil([&] { return !server.Noted().empty() && server.Noted().back() == "QUIT"; }, 10000));
    const std::vector<std::string> noted = server.Noted();
    EXPECT_EQ(c.sni, noted[noted.size() - 3]) << c.what;
  }

  // Implicit TLS: the handshake comes before the first line.
  CLineServer implicit([](CLinePeer& peer) {
    if (peer.StartTls()) peer.Send("220 over tls\r\n");
    peer.WaitClose();
  });
  CMailSock sock;
  ASSERT_TRUE(sock.Connect("127.0.0.1", implicit.Port(), true, "localhost", 5000));
  std::string line;
  ASSERT_TRUE(sock.ReadLine(&line));
  EXPECT_EQ("220 over tls", line);
}

TEST(MailSockTest, CheckedTlsNeedsATrustedCertificateForTheName) {
  CLineServer server([](CLinePeer& peer) {
    if (peer.StartTls()) peer.Send("220 over tls\r\n");
    peer.WaitClose();
  });
  const char* old = getenv("SSL_CERT_FILE");
  const std::string saved = old ? old : "";
  struct Case {
    const char* what;
    std::string roots, name;
    bool ok;
  } cases[] = {
      {"trusted, right name", CTestCerts::Get().File("ca.pem"), "localhost", true},
      {"trusted, the address", CTestCerts::Get().File("ca.pem"), "127.0.0.1", true},
      {"trusted, another name", CTestCerts::Get().File("ca.pem"), "other.example", false},
      {"unknown issuer", CTestCerts::Get().File("stranger.pem"), "localhost", false},
  };
  for (const Case& c : cases) {
    setenv("SSL_CERT_FILE", c.roots.c_str(), 1);
    {
      CMailSock sock;
      sock.CheckServer(true);
      EXPECT_EQ(c.ok, sock.Connect("127.0.0.1", server.Port(), true, c.name, 30000)) << c.what;
    }
    // Generous limits: a handshake on a loaded machine can take seconds.
    CMailSock unchecked;
    EXPECT_TRUE(unchecked.Connect("127.0.0.1", server.Port(), true, c.name, 30000)) << c.what;
  }
  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

TEST(MailSockTest, ServersOfferingOnlyOldTlsFailTheHandshake) {
  for (const char* version : {"-tls1_1", "-tls1"}) {
    COpenSslServer server({version, "-cipher", "DEFAULT@SECLEVEL=0"});
    ASSERT_TRUE(server.ok) << version;
    CMailSock sock;
    EXPECT_FALSE(sock.Connect("127.0.0.1", server.port, true, "localhost", 5000)) << version;
    EXPECT_TRUE(sock.Connected()) << version;
  }
  COpenSslServer modern({"-tls1_2"});
  ASSERT_TRUE(modern.ok);
  CMailSock sock;
  EXPECT_TRUE(sock.Connect("127.0.0.1", modern.port, true, "localhost", 5000));
}

TEST(MailSockTest, TlsLinesKeepTheirFramingAndBound) {
  const std::string big(262143, 'y');
  CLineServer server([&](CLinePeer& peer) {
    if (!peer.StartTls()) return;
    peer.Send("220-a\r\n220 b\n");
    peer.Send(big + "\n");
    peer.Send(big + "zz");
    peer.WaitClose();
  });
  CMailSock sock;
  ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), true, "localhost", 3000));
  std::string line;
  ASSERT_TRUE(sock.ReadLine(&line));
  EXPECT_EQ("220-a", line);
  ASSERT_TRUE(sock.ReadLine(&line));
  EXPECT_EQ("220 b", line);
  ASSERT_TRUE(sock.ReadLine(&line));
  EXPECT_EQ(big, line);
  EXPECT_FALSE(sock.ReadLine(&line));
}

}  // namespace
