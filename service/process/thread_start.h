// Starting a thread without letting a refusal end the process: the system
// may refuse a new thread (out of threads, memory or address space), and a
// std::thread constructor then throws. Callers count the refusal, say it in
// one log line and go on with the threads they have.
#pragma once

#include <string>
#include <thread>
#include <utility>

// True with *thread running body; false (and *thread untouched) when the
// system refused the thread, with the reason in *why.
template <typename Body>
bool TryStartThread(std::thread* thread, Body&& body, std::string* why) {
  try {
    *thread = std::thread(std::forward<Body>(body));
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}
