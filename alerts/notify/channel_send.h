// The send function every notification pass and the sender are handed: the
// channel dispatcher (DispatchToChannel) in the service, a recording
// function in tests. Answers 0 or above delivered, below 0 failed, and a
// one-line text.
#pragma once

#include <string>

using ChannelSendFn = int (*)(const std::string& ntype, const std::string& nconfig, const std::string& subject,
                              const std::string& body, std::string* text);
