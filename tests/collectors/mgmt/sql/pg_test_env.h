// The throwaway PostgreSQL server of scripts/services.d/postgres.sh, as its
// export lines name it; a test skips (fails under CI) without one.
#pragma once

#include <cstdlib>
#include <string>

struct PgEnv {
  std::string host, password, db, ca, otherCa, dir;
  int port = 0;
};

inline bool GetPgEnv(PgEnv* env) {
  const char* port = getenv("NV_TEST_PG_PORT");
  const char* password = getenv("NV_TEST_PG_PASSWORD");
  if (!port || !password) return false;
  env->host = getenv("NV_TEST_PG_HOST") ? getenv("NV_TEST_PG_HOST") : "127.0.0.1";
  env->port = atoi(port);
  env->password = password;
  env->db = getenv("NV_TEST_PG_DB") ? getenv("NV_TEST_PG_DB") : "";
  env->ca = getenv("NV_TEST_PG_TLS_CA") ? getenv("NV_TEST_PG_TLS_CA") : "";
  env->otherCa = getenv("NV_TEST_PG_OTHER_CA") ? getenv("NV_TEST_PG_OTHER_CA") : "";
  env->dir = getenv("NV_PG_DIR") ? getenv("NV_PG_DIR") : "";
  return true;
}

#define NV_REQUIRE_PG(env)                                                                       \
  do {                                                                                           \
    if (!GetPgEnv(&(env))) {                                                                     \
      const char* ci = getenv("CI");                                                             \
      if (ci && std::string(ci) == "true") FAIL() << "NV_TEST_PG_* not set under CI";            \
      GTEST_SKIP() << "no PostgreSQL server (scripts/services.d/postgres.sh start)";             \
    }                                                                                            \
  } while (0)
