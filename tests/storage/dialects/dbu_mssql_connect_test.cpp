// Connecting the MS SQL Server dialect without a server: a closed loopback
// port gives the specified failure, bad targets are refused before the client
// library is asked, statements on an unconnected object fail cleanly, and a
// listener on loopback that reads the client's first (pre-login) packet shows
// whether encryption was required.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/owned_fd.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

// A socket bound to 127.0.0.1 on an ephemeral port, listening when asked.
int BoundLoopbackSocket(COwnedFd* fd, bool listening) {
  fd->Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd->Get() < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd->Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (listening && listen(fd->Get(), 4) != 0) return -1;
  if (getsockname(fd->Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// Accepts one client, reads its pre-login packet and closes: the value of the
// encryption option (-1 when none arrived), read after join().
class CPreloginListener {
 public:
  CPreloginListener() { port_ = BoundLoopbackSocket(&listen_, true); }
  ~CPreloginListener() {
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return port_; }
  void Start() { thread_ = std::thread([this] { Serve(); }); }
  int Encryption() {
    if (thread_.joinable()) thread_.join();
    return encryption_;
  }

 private:
  void Serve() {
    pollfd p{listen_.Get(), POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return;
    COwnedFd client(accept(listen_.Get(), nullptr, nullptr));
    listen_.Close();
    if (client.Get() < 0) return;
    std::vector<unsigned char> packet;
    unsigned char buf[4096];
    size_t want = 8;
    while (packet.size() < want) {
      pollfd c{client.Get(), POLLIN, 0};
      if (poll(&c, 1, 60000) != 1) return;
      const ssize_t n = recv(client.Get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      packet.insert(packet.end(), buf, buf + n);
      if (packet.size() >= 8) want = (static_cast<size_t>(packet[2]) << 8) | packet[3];
    }
    if (packet[0] != 0x12) return;  // not a pre-login packet
    const unsigned char* payload = packet.data() + 8;
    const size_t size = want - 8;
    for (size_t i = 0; i + 5 <= size && payload[i] != 0xFF; i += 5) {
      const size_t offset = (static_cast<size_t>(payload[i + 1]) << 8) | payload[i + 2];
      const size_t length = (static_cast<size_t>(payload[i + 3]) << 8) | payload[i + 4];
      if (payload[i] == 0x01 && length >= 1 && offset < size) encryption_ = payload[offset];
    }
  }

  COwnedFd listen_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<int> encryption_{-1};
};

TEST(MssqlConnect, AClosedLoopbackPortGivesTheDbopenFailureText) {
  int port = -1;
  {
    COwnedFd probe;
    port = BoundLoopbackSocket(&probe, false);
  }
  ASSERT_GT(port, 0);
  for (const int utf8 : {0, 1}) {
    CDBU::PrintMessages();
    CDBU db(CDBU::kMssql);
    db.SetPort(port);
    db.SetCredentials("monitor", "secret");
    db.SetDatabaseName("nvdb");
    db.SetLoginTimeout(10);
    db.SetUtf8Mode(utf8);
    EXPECT_EQ(-1, db.ConnectToDBServer("127.0.0.1"));
    EXPECT_EQ(-1, db.LastErrorCode());
    // db-library's own report goes to the message list, and its words
    // follow the call's text in the object: why the login failed.
    EXPECT_EQ(std::string(db.LastErrorText()).rfind("dbopen() call failed and null dbproc structure returned: ", 0), 0u)
        << db.LastErrorText();
    EXPECT_NE(nullptr, strstr(db.LastErrorText(), "(OS 111: Connection refused)")) << db.LastErrorText();
    EXPECT_NE(nullptr, strstr(CDBU::NewestMessageText(""), "(OS 111: ")) << CDBU::NewestMessageText("");
    EXPECT_EQ(0, CDBU::LostOnThisThread(&db));
  }
}

TEST(MssqlConnect, AMissingOrOverlongTargetIsRefusedInTheObjectOnly) {
  CDBU db(CDBU::kMssql);
  CDBU::PrintMessages();
  const std::string overlong(391, 'h');
  for (const char* target : {static_cast<const char*>(nullptr), overlong.c_str()}) {
    EXPECT_EQ(-1, db.ConnectToDBServer(target));
    EXPECT_STREQ("database server address is missing or longer than the supported maximum", db.LastErrorText());
  }
  EXPECT_EQ(0, CDBU::MessageCount());
}

TEST(MssqlConnect, StatementsOnAnUnconnectedObjectFailWithoutMarkingItLost) {
  CDBU db(CDBU::kMssql);
  CDBUBindList values;
  values.AddInt64(1);
  int64_t id = 5;
  std::vector<int> results = {db.Update("UPDATE t SET a = 1", -1), db.Insert("INSERT INTO t (a) VALUES (1)", -1, &id),
                              db.UpdatePrepared("UPDATE t SET a = ?", -1, &values),
                              db.Select("SELECT 1", -1, nullptr, nullptr)};
  for (const int r : results) EXPECT_EQ(-1, r);
  EXPECT_EQ(0, id) << "the new id is cleared before sending";
  EXPECT_STREQ("mssql: not connected", db.LastErrorText());
  EXPECT_EQ(0, CDBU::LostOnThisThread(&db));
  EXPECT_EQ(0, CDBU::RetryKind(&db));
  EXPECT_EQ(1, db.CreateTable("CREATE TABLE t (a INT)", -1, "SELECT 1", -1));
  EXPECT_EQ(0, db.DisconnectFromDBServer());
}

TEST(MssqlConnect, RequiredEncryptionIsAskedForInThePreloginAndOnlyForThatObject) {
  struct Case {
    int32_t require;
    bool encrypted;
  };
  for (const Case c : {Case{1, true}, Case{0, false}, Case{1, true}}) {
    CPreloginListener listener;
    ASSERT_GT(listener.Port(), 0);
    listener.Start();
    CDBU db(CDBU::kMssql);
    db.SetPort(listener.Port());
    db.SetCredentials("monitor", "secret");
    db.SetLoginTimeout(10);
    db.SetUtf8Mode(1);
    db.SetMssqlEncryption(c.require);
    EXPECT_EQ(-1, db.ConnectToDBServer("127.0.0.1"));
    EXPECT_EQ(std::string(db.LastErrorText()).rfind("dbopen() call failed and null dbproc structure returned: ", 0), 0u)
        << db.LastErrorText();
    const int encryption = listener.Encryption();
    ASSERT_NE(-1, encryption) << "no pre-login packet arrived";
    // ENCRYPT_ON (1) asks the server to encrypt the whole connection.
    EXPECT_EQ(c.encrypted, encryption == 1) << "require " << c.require << " sent " << encryption;
  }
}

TEST(MssqlConnect, RequiredEncryptionRefusesAnAddressThatCannotBeWrittenSafely) {
  for (const char* target : {"db1\nencryption = off", "db1;x", "db1 # x", "db1\\inst name"}) {
    CDBU db(CDBU::kMssql);
    db.SetMssqlEncryption(1);  // the default port keeps a named instance
    EXPECT_EQ(-1, db.ConnectToDBServer(target)) << target;
    EXPECT_NE(nullptr, strstr(db.LastErrorText(), "cannot be used with required encryption")) << target;
  }
}

}  // namespace
