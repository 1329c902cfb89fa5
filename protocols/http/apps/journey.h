// The steps of a web journey and the cookie jar between them: the parser of
// the sensor's "steps" text and the reader of an answer's Set-Cookie lines.
// Pure functions; the exchanges are the collector's.
#pragma once

#include <map>
#include <string>
#include <vector>

struct JourneyStep {
  std::string method = "GET";
  std::string path;
  std::string body;
  std::string match;
  int expect = -1;
};

using CookieJar = std::map<std::string, std::string>;

// Blank- and tab-separated tokens; a token opened by '"' runs to the next
// '"' (or the end), the quotes left out.
void SplitStepTokens(const std::string& step, std::vector<std::string>* tokens);

// True when at least one step parsed and the whole text is valid; else
// *error holds "no steps" or "step N: reason".
bool ParseJourneySteps(const std::string& text, std::vector<JourneyStep>* steps, std::string* error);

// Stores the cookies the response's Set-Cookie lines set, later names
// replacing earlier ones. Pairs holding a control byte are not stored.
void ApplySetCookies(const std::string& response, CookieJar* jar);

// "Cookie: a=1; b=2", or empty for an empty jar.
std::string CookieHeaderLine(const CookieJar& jar);
