// The account store over the panel's CDBU.
#include "controlpanel/accounts/account_store.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "controlpanel/accounts/directory_page.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/platform/name_lookup.h"
#include "controlpanel/settings/database_access.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"
#include "web/access/accounts/password_hash.h"
#include "web/access/accounts/tiers.h"

namespace {

constexpr char kAccountSelect[] =
    "SELECT uid, username, display_name, email, password_hash, is_active, created_at, last_login_at, tier, is_ldap "
    "FROM nrvn_s_user ORDER BY username ASC";
constexpr int kAccountColumns = 10;

struct AccountRows {
  std::vector<AccountEntry> rows;
  bool refused = false;  // a row without exactly the selected columns
};

int ReadAccountRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<AccountRows*>(user);
  if (columns != kAccountColumns) {
    out->refused = true;
    return 1;
  }
  AccountEntry e;
  auto number = [&](int i) { return CDBU::ColumnIsNull(row, i) ? int64_t(0) : CDBU::ColumnInt64(row, i); };
  auto text = [&](int i) { return CDBU::ColumnIsNull(row, i) ? std::string() : CDBU::ColumnText(row, lengths, i); };
  e.uid = number(0);
  e.userName = text(1);
  e.displayName = text(2);
  e.email = text(3);
  e.passwordHash = text(4);
  e.isActive = static_cast<int32_t>(number(5));
  e.createdAt = number(6);
  e.lastLoginAt = number(7);
  e.tier = text(8);
  e.isLdap = static_cast<int32_t>(number(9));
  out->rows.push_back(std::move(e));
  return 0;
}

void ClearAccountRows(void* user) {
  auto* out = static_cast<AccountRows*>(user);
  out->rows.clear();
  out->refused = false;
}

void SetAccountList(AccountList* list, std::vector<AccountEntry> rows) {
  list->entries = std::move(rows);
  list->cache.clear();
  list->builtFor = size_t(-1);
  list->builtData = nullptr;
}

void BindAccountText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

void BindAccountInt32(CDBUBindList* values, int32_t v) {
  CDBUBindValue* value = values->AddValue();
  value->kind = CDBUBindValue::kInt32;
  value->value = v;
}

// The columns the panel writes that differ between the entry and its row.
std::string ChangedColumns(const AccountEntry& entry, const AccountEntry& row) {
  std::string out;
  auto add = [&](bool differs, const char* name) {
    if (!differs) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  add(entry.userName != row.userName, "username");
  add(entry.displayName != row.displayName, "display_name");
  add(entry.email != row.email, "email");
  add(entry.passwordHash != row.passwordHash, "password_hash");
  add(entry.isActive != row.isActive, "is_active");
  add(entry.tier != row.tier, "tier");
  return out;
}

int WriteAccountAudit(CDBUTransaction* tx, int64_t uid, const std::string& detail, int64_t now) {
  CDBUBindList values;
  BindAccountText(&values, "account.save");
  BindAccountText(&values, "user");
  BindAccountText(&values, std::to_string(uid));
  BindAccountText(&values, ClipAuditDetail(detail));
  values.AddInt64(now);
  return tx->InsertPrepared(
      "INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) VALUES (NULL, ?, ?, ?, ?, ?)",
      &values, nullptr, "the account audit row");
}

void CopyAccountField(char* out, const std::string& text) {
  memset(out, 0, kAccountFieldBytes);
  const size_t n = text.size() < size_t(kAccountFieldBytes - 1) ? text.size() : size_t(kAccountFieldBytes - 1);
  memcpy(out, text.data(), n);
}

void WipeAccountField(char* buffer, size_t size) {
  volatile char* v = buffer;
  while (size--) *v++ = 0;
}

}  // namespace

std::string PasswordNotSetText(const std::string& reason) {
  return "The password was not set: " + reason + ". Nothing was changed.";
}

int LoadUserAccounts(CDBU* db, AccountList* list) {
  SetAccountList(list, {});
  if (db == nullptr) return 1;
  AccountRows rows;
  if (CDBU::SelectWithRetry(db, kAccountSelect, static_cast<int32_t>(sizeof kAccountSelect - 1), ReadAccountRow, &rows,
                            ClearAccountRows) < 0 ||
      rows.refused)
    return 1;
  SetAccountList(list, std::move(rows.rows));
  return 0;
}

int SaveUserAccounts(CDBU* db, AccountList* list, const std::string& account, int64_t now, std::string* reason) {
  std::string local;
  std::string& why = reason != nullptr ? *reason : local;
  why.clear();
  if (db == nullptr) {
    why = "no database connection";
    return 1;
  }
  const std::string by = " in the control panel by account '" + (account.empty() ? "unknown" : account) + "'";
  CDBUSequenceHold hold(db);
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    why = tx.FailureText();
    return 1;
  }
  AccountRows current;
  if (tx.Select(kAccountSelect, ReadAccountRow, &current, ClearAccountRows, "the account read") < 0 ||
      current.refused) {
    why = current.refused ? "the account rows have other columns than expected" : tx.FailureText();
    tx.Rollback();
    return 1;
  }
  std::vector<std::pair<size_t, int64_t>> newIds;
  bool wrote = false;
  for (size_t i = 0; i < list->entries.size(); ++i) {
    const AccountEntry& e = list->entries[i];
    if (e.uid <= kLastStoredAccountUid) {
      const AccountEntry* row = nullptr;
      for (const AccountEntry& r : current.rows)
        if (r.uid == e.uid) row = &r;
      if (row == nullptr) continue;  // removed meanwhile
      const std::string changed = ChangedColumns(e, *row);
      if (changed.empty()) continue;
      CDBUBindList values;
      BindAccountText(&values, e.userName);
      BindAccountText(&values, e.displayName);
      BindAccountText(&values, e.email);
      BindAccountText(&values, e.passwordHash);
      BindAccountInt32(&values, e.isActive);
      values.AddInt64(row->createdAt);
      values.AddInt64(row->lastLoginAt);
      BindAccountText(&values, e.tier);
      BindAccountInt32(&values, row->isLdap);
      values.AddInt64(e.uid);
      if (tx.UpdatePrepared("UPDATE nrvn_s_user SET username=?, display_name=?, email=?, password_hash=?, "
                            "is_active=?, created_at=?, last_login_at=?, tier=?, is_ldap=? WHERE uid=?",
                            &values, "the account update") < 0 ||
          WriteAccountAudit(&tx, e.uid, "Account '" + e.userName + "' changed (" + changed + ")" + by, now) < 0) {
        why = tx.FailureText();
        tx.Rollback();
        return 1;
      }
      // A new password ends the account's console sessions, whether or not
      // the service runs now.
      if (e.passwordHash != row->passwordHash) {
        CDBUBindList owner;
        owner.AddInt64(e.uid);
        if (tx.UpdatePrepared("DELETE FROM nrvn_s_session WHERE uid=?", &owner, "the end of the account's sessions") <
            0) {
          why = tx.FailureText();
          tx.Rollback();
          return 1;
        }
      }
      wrote = true;
    } else {
      CDBUBindList values;
      BindAccountText(&values, e.userName);
      BindAccountText(&values, e.displayName);
      BindAccountText(&values, e.email);
      BindAccountText(&values, e.passwordHash);
      BindAccountInt32(&values, e.isActive);
      values.AddInt64(e.createdAt);
      values.AddInt64(e.lastLoginAt);
      BindAccountText(&values, e.tier);
      BindAccountInt32(&values, e.isLdap);
      int64_t id = 0;
      if (tx.InsertPrepared("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, "
                            "created_at, last_login_at, tier, is_ldap) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            &values, &id, "the account insert") < 1 ||
          id <= 0 || WriteAccountAudit(&tx, id, "Account '" + e.userName + "' created" + by, now) < 0) {
        why = tx.FailureText().empty() ? "the new account got no row id" : tx.FailureText();
        tx.Rollback();
        return 1;
      }
      newIds.emplace_back(i, id);
      wrote = true;
    }
  }
  if (!wrote) {
    tx.Rollback();
    return 0;
  }
  if (tx.Commit() != 0) {
    why = tx.FailureText();
    tx.Rollback();
    return 1;
  }
  for (const auto& [position, id] : newIds) list->entries[position].uid = id;
  return 0;
}

int OpenAccountsDatabase(CNVGUI& gui, int reloadDirectory) {
  nv_accounts_state_t& s = gui.accountsPage;
  s.loaded = false;
  nv_directory_page_t& d = s.directory;
  if (reloadDirectory) {
    d.stored = DirectorySignInSettings();
    DirectorySettingsToPage(gui, d.stored);
    d.readResult = -1;
    d.readReason = "the database could not be opened";
  }
  ApplyDatabaseSettings(gui);
  if (gui.Config() == nullptr || !gui.db || ConnectPanelDatabase(gui) != 0) return 1;
  CDBU* db = gui.db.get();
  int rc = 1;
  if (CreateAllTablesIfNeeded(db) != 0) {
    if (reloadDirectory) {
      d.stored = DirectorySignInSettings();
      DirectorySettingsToPage(gui, d.stored);
      d.readResult = -1;
      d.readReason = "the database tables could not be checked";
    }
  } else {
    CreateAllIndexesIfNeeded(db);
    AccountList read;
    if (LoadUserAccounts(db, &read) == 0) {
      gui.accounts = std::move(read);
      s.loaded = true;
      rc = 0;
    }
    if (reloadDirectory) {
      DirectorySignInSettings settings;
      std::string reason;
      d.readResult = LoadDirectorySignInSettings(db, &settings, &reason);
      d.readReason = reason;
      // With nothing stored yet a new directory set-up starts on LDAPS.
      if (d.readResult == 0) settings.tls = true;
      d.stored = settings;
      DirectorySettingsToPage(gui, settings);
    }
  }
  db->DisconnectFromDBServer();
  return rc;
}

int SaveAccessAccounts(CNVGUI& gui, int withDirectory) {
  nv_accounts_state_t& s = gui.accountsPage;
  nv_directory_page_t& d = s.directory;
  d.saved = false;
  d.failed = false;
  d.failReason.clear();
  if (!s.loaded || gui.Config() == nullptr) return 1;
  ApplyDatabaseSettings(gui);
  if (!gui.db || ConnectPanelDatabase(gui) != 0) return 1;
  CDBU* db = gui.db.get();
  int rc = 1;
  if (CreateAllTablesIfNeeded(db) == 0) {
    CreateAllIndexesIfNeeded(db);
    std::string reason;
    rc = SaveUserAccounts(db, &gui.accounts, PanelAccountText(), static_cast<int64_t>(time(nullptr)), &reason);
    if (rc == 0 && withDirectory && DirectorySettingsChanged(gui)) {
      if (SaveDirectoryFromPage(gui, &d.failReason) != 0) {
        d.failed = true;
        rc = 1;
      } else {
        d.saved = true;
      }
    }
  }
  db->DisconnectFromDBServer();
  return rc;
}

void BeginAccountEdit(CNVGUI& gui, const AccountEntry* entry) {
  nv_accounts_state_t& s = gui.accountsPage;
  const bool listEmpty = gui.accounts.entries.empty();
  if (entry != nullptr) {
    s.edit = *entry;
  } else {
    s.edit = AccountEntry();
    s.edit.uid = s.nextTemporaryUid--;
    s.edit.createdAt = static_cast<int64_t>(time(nullptr));
    s.edit.isActive = 1;
  }
  CopyAccountField(s.userName, s.edit.userName);
  CopyAccountField(s.fullName, s.edit.displayName);
  CopyAccountField(s.email, s.edit.email);
  WipeAccountField(s.password, sizeof s.password);
  s.tierUnknown = false;
  s.tierChosen = false;
  s.popupMessage.clear();
  if (entry != nullptr) {
    const int rank = TierRank(TrimLowerAscii(entry->tier));
    if (rank >= 1 && rank <= 3) {
      s.tierChoice = rank - 1;
    } else {
      s.tierUnknown = true;
      s.tierChoice = -1;
    }
  } else {
    s.tierChoice = listEmpty ? 2 : 1;
  }
}

int CommitAccountEdit(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  s.popupMessage.clear();
  if (s.userName[0] == 0) {
    s.popupMessage = kEmptySignInNameText;
    return 1;
  }
  AccountEntry e = s.edit;
  e.userName = s.userName;
  e.displayName = s.fullName;
  e.email = s.email;
  if (s.password[0] != 0) {
    std::string password(s.password, strnlen(s.password, sizeof s.password));
    std::string hash, reason;
    const int made = MakePasswordHash(password, kPasswordHashIterations, &hash, &reason);
    WipeAccountField(password.data(), password.size());
    WipeAccountField(s.password, sizeof s.password);
    if (made != 0 || hash.empty()) {
      s.popupMessage = PasswordNotSetText(reason.empty() ? "no hash was made" : reason);
      return 2;
    }
    e.passwordHash = hash;
  }
  if (!s.tierUnknown || s.tierChosen) {
    static const char* const kTiers[] = {"junior", "mid", "senior"};
    if (s.tierChoice >= 0 && s.tierChoice <= 2) e.tier = kTiers[s.tierChoice];
  }
  s.edit = e;
  AccountEntry* existing = FindAccountById(gui.accounts, e.uid);
  if (existing != nullptr)
    *existing = e;
  else
    gui.accounts.entries.push_back(e);
  return 0;
}

bool IsLastActiveSignIn(const AccountList& list, size_t position) {
  if (position >= list.entries.size()) return false;
  const AccountEntry& e = list.entries[position];
  if (e.isActive != 1 || e.passwordHash.empty()) return false;
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (i == position) continue;
    const AccountEntry& o = list.entries[i];
    if (o.isActive == 1 && !o.passwordHash.empty() && o.uid <= kLastStoredAccountUid) return false;
  }
  return true;
}
