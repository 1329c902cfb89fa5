// norvand-firstconfig's MariaDB form, as a node without a desktop uses it
// for a cluster's shared data home: the addresses, account and database as
// given, the password from standard input sealed under a credential key it
// makes in the data home (and opened with it again), HTTPS on 8443; a list
// that does not read, a missing password or an existing norvand.cnf is
// refused with its sentence and changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "tests/norvand/norvand_fixture.h"

namespace nvtest {
namespace {

namespace fs = std::filesystem;

class FirstConfigMariadbTest : public NorvandFixture {
 protected:
  std::string FirstConfig(const std::string& input, const std::string& args) {
    const std::string program = (fs::path(NV_NORVAND_PATH).parent_path() / "norvand-firstconfig").string();
    return Shell("printf '" + input + "' | NORVANE_ETC=" + (dir_ / "etc").string() + " NORVANE_VARLIB=" +
                 (dir_ / "varlib").string() + " timeout 60 " + program + " " + args + " 2>&1; echo rc=$?");
  }
};

TEST_F(FirstConfigMariadbTest, WritesTheListAndTheSealedPasswordOrRefusesWithItsSentence) {
  const struct {
    const char* input;
    const char* args;
    const char* said;
  } refused[] = {
      {"pw\\n", "--mariadb '10.0.0.11,,10.0.0.12' nv nvdb",
       "norvand-firstconfig: DBADDR: the list of database server addresses has an empty entry (two commas in a row, "
       "or a comma at an end)\nrc=2\n"},
      {"", "--mariadb 10.0.0.11 nv nvdb",
       "norvand-firstconfig: no database password on standard input (one line)\nrc=2\n"},
      {"pw\\n", "--mariadb 10.0.0.11 '' nvdb", "norvand-firstconfig: DBUSER and DBNAME must not be empty\nrc=2\n"},
      {"pw\\n", "--sqlite", "usage: norvand-firstconfig\n"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(0u, FirstConfig(c.input, c.args).find(c.said)) << c.args;
    EXPECT_FALSE(fs::exists(home_ / "norvand.cnf")) << c.args;
  }

  const std::string wrote = FirstConfig("s3cret pass\\n", "--mariadb 10.0.0.11,10.0.0.12:3307 nv nvdb");
  EXPECT_EQ("norvand-firstconfig: wrote " + (home_ / "norvand.cnf").string() +
                " (MariaDB database nvdb at 10.0.0.11,10.0.0.12:3307, its password sealed, HTTPS port 8443)\nrc=0\n",
            wrote);
  const std::string text = Slurp(home_ / "norvand.cnf");
  EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
  EXPECT_TRUE(fs::exists(home_ / "data" / "dat.bin"));
  // The sealed password opens with the key beside it, as the service's does.
  ASSERT_TRUE(CredentialKeyLoad((home_ / "data" / "dat.bin").string(), false));
  CNVConfig config;
  const std::string path = (home_ / "norvand.cnf").string();
  config.path.Assign(path.data(), static_cast<int32_t>(path.size()));
  ASSERT_EQ(0, config.Load()) << config.readError;
  EXPECT_EQ(2u, config.dbtype);
  EXPECT_STREQ("10.0.0.11,10.0.0.12:3307", config.dbaddr.CStr());
  EXPECT_STREQ("nv", config.dbuser.CStr());
  EXPECT_STREQ("nvdb", config.dbname.CStr());
  EXPECT_EQ(8443u, config.httpsport);
  EXPECT_EQ(0u, config.OpenSealedSecrets(false));
  EXPECT_STREQ("s3cret pass", config.dbpass.CStr());
  CredentialKeyWipe();

  // Written once: a second run changes nothing.
  EXPECT_EQ("norvand-firstconfig: " + path + " exists already and was not changed\nrc=1\n",
            FirstConfig("other\\n", "--mariadb 10.0.0.13 nv nvdb"));
  EXPECT_EQ(text, Slurp(home_ / "norvand.cnf"));
}

}  // namespace
}  // namespace nvtest
