// The one entry point that delivers a message on a channel of any type
// ("webhook", "email", "exec"), and the check of a typed channel time-out.
// The send function of the notification passes and the sender thread.
#pragma once

#include <string>

// 0 or above delivered, below 0 failed; *text is the channel's one line.
int DispatchToChannel(const std::string& ntype, const std::string& nconfig, const std::string& subject,
                      const std::string& body, std::string* text);

// Empty, or one to three digits with a value from 5 to 120.
bool IsValidChannelTimeout(const std::string& text);
