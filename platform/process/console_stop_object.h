// The named console stop object: a Unix datagram socket
// "<run folder>/NorvaneMonitor_event_" that another program (the control
// panel, "remove") signals to stop a console run. Only datagrams from root or
// from this process's own user count; others are dropped and counted.
// Not a command channel: the content of a datagram is not read. Beside it,
// the run's serving mark "<run folder>/console-serving" says that the run's
// start-up stages are done (its console serves); it goes with the object.
#pragma once

#include <string>

// The run folder of the instance whose data home the key file names now
// (RunFolderOf in platform/files/data_home_folder.h): for a program that
// knows no other data home. A run keyed by another folder (a probe's data
// home) names its own with RunFolderOf.
std::string RunFolder();

class CConsoleStopObject {
 public:
  static constexpr const char* kName = "NorvaneMonitor_event_";

  CConsoleStopObject() = default;
  ~CConsoleStopObject();
  CConsoleStopObject(const CConsoleStopObject&) = delete;
  CConsoleStopObject& operator=(const CConsoleStopObject&) = delete;

  // Creates the run folder (mode 0700) when missing and binds the socket
  // (mode 0600), replacing a stale one; 0, or -1 with a reason.
  int Create(const std::string& runFolder, std::string* reason);
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Reads every pending datagram; true when one came from an allowed sender.
  bool Drain();
  int Dropped() const { return dropped_; }
  // Writes the serving mark with this process's id once the run's start-up
  // stages are done; 0, or -1 with a reason. Removed with the object.
  int MarkServing(std::string* reason) const;

 private:
  int fd_ = -1;
  std::string path_, markPath_;
  mutable bool marked_ = false;
  int dropped_ = 0;
};

// Signals the console stop object in the run folder. 0 when a datagram was
// delivered, -1 when no console run listens there.
int SignalConsoleStopObject(const std::string& runFolder);
// True while a console run holds the object (a datagram can be delivered).
bool ConsoleStopObjectExists(const std::string& runFolder);
// The process id the serving mark names while that process lives (not a
// zombie); 0 without a mark, or for a mark its run left behind.
long ConsoleRunServingPid(const std::string& runFolder);
