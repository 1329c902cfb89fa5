// What the start-up asks of notifications: the console links and the wait
// for mail deliveries. Stand-ins until notifications are built.
#pragma once

#include <cstdint>
#include <string>

std::string BuildConsoleBaseUrl(const char* consoleurl, const char* hostName, uint32_t httpsPort);
void SetConsoleBaseUrl(const std::string& url);
// Returns when no mail conversation thread runs.
void WaitSmtpThreadsDone(int a, int b);
