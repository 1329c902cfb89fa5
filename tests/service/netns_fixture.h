// Runs a test body inside a network namespace of its own: only loopback is
// up, and the documentation net 192.0.2.0/24 is routed into loopback, where
// no host owns it, so a TCP SYN there is dropped and a connect stays pending.
// Nothing leaves the namespace; it ends with the body's thread.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* kBlackholeAddress = "192.0.2.2";

// Runs body on a new thread inside the namespace after running the shell
// commands in extraSetup there. false with *why when namespaces are not
// permitted here (the body did not run).
bool RunInPrivateNetns(const std::string& extraSetup, const std::function<void()>& body, std::string* why);

// Skips locally, fails when CI is "true".
#define NV_SKIP_OR_FAIL(why)                                        \
  do {                                                              \
    const char* ci = getenv("CI");                                  \
    if (ci && std::string(ci) == "true") FAIL() << (why);           \
    GTEST_SKIP() << (why);                                          \
  } while (0)
