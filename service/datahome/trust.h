// Ownership and permissions of what the service keeps in its data home, on
// the owner/mode model: root and the account the service runs as are
// trusted, nobody else. The private kind is mode 0700 for folders and 0600
// for files, the shared kind 0755 / 0644; POSIX ACL entries count as extra
// access. Judges read the open node (never a followed link); the fixers take
// ownership, drop ACLs and set the mode through a descriptor. Sentences for
// the operator go into the caller's reason or note texts. Moving an untrusted
// folder aside is SetAside of safe_files.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_node_info_t;
struct nv_acl_entry_t;

constexpr int kAccessPrivate = 1;  // trusted accounts only
constexpr int kAccessShared = 2;   // plus read (and folder search) for everyone

// Judgement flags; several may be set together.
constexpr int kJudgeOwner = 1;       // the owner is not trusted
constexpr int kJudgeAccess = 2;      // someone untrusted may write
constexpr int kJudgeUnreadable = 4;  // owner, mode or ACL could not be read

// The accounts this process trusts, taken afresh by every operation.
struct TrustedAccounts {
  uint32_t processUid = 0;
  bool processIsRoot = false;
  bool ownAccountTrusted = false;  // false while the administrator mode is on

  static TrustedAccounts Current();
  bool IsTrusted(uint32_t uid) const;
  uint32_t NewOwner() const;  // who owns what is made or taken over
};

// "uid N": the form in which an owner appears in sentences.
std::string OwnerText(uint32_t uid);
// One shell word that stands for the path whatever it contains.
std::string ShellQuote(const std::string& path);

// Process-wide flags: a console run leaves untrusted folders for the service;
// the administrator mode makes root the only trusted account and new owner.
void SetConsoleRun(bool consoleRun);
bool IsConsoleRun();
void SetAdministratorMode(bool on);
bool IsAdministratorMode();
// A console run as root counts as elevated.
bool IsAdministratorsMember();

uint32_t RestrictedMode(int kind, bool folder);
std::string DescribeRestriction(int kind);
// A command line for root that brings the path into line ("inherited" is
// passed for folders and selects the folder mode).
std::string RepairCommandText(const std::string& path, int kind, bool inherited);

// The lenient judge: could anyone untrusted have written there?
int JudgeOwnerAndMode(const TrustedAccounts& accounts, const nv_node_info_t& info,
                      const std::vector<nv_acl_entry_t>& acl, std::string* reason);
int JudgePathSecurity(const std::string& path, std::string* reason, int* error = nullptr);
int JudgeHandleSecurity(int fd, std::string* reason);

// The strict judge on an open node: the first way in which it differs from
// the wanted owner and mode, or false when it matches (error 0) or cannot be
// read (*error set).
bool FindRestrictionProblem(const TrustedAccounts& accounts, int fd, int kind,
                            std::string* problem, int* error);
// True when the path does not carry the wanted protection (or cannot be
// checked); the reason says why.
bool CheckRestriction(const std::string& path, int kind, std::string* reason = nullptr);
// True when the path could not be brought into line; the note tells.
bool RestrictPath(const std::string& path, int kind, bool inherited, std::string* note = nullptr);
bool CreateRestrictedFolder(const std::string& path, int kind, std::string* reason = nullptr);
// 1 absent (or now set aside), 0 present and trusted, -1 refused.
int VetExistingFolder(const std::string& path, std::string* reason, std::string* setAsidePath,
                      std::string* securityReason, bool fromControlPanel);
// -1 failed, 0 trusted folder already there, 1 created, 2 created after
// setting an untrusted folder aside.
int EnsureTrustedFolder(const std::string& path, int kind, std::string* reason,
                        std::string* setAsidePath, std::string* securityReason,
                        bool fromControlPanel);
bool TakeOwnership(const std::string& path, std::string* reason = nullptr);
