// What the start-up asks of notifications: the console links. Stand-ins
// until the notification texts are built.
#pragma once

#include <cstdint>
#include <string>

std::string BuildConsoleBaseUrl(const char* consoleurl, const char* hostName, uint32_t httpsPort);
void SetConsoleBaseUrl(const std::string& url);
