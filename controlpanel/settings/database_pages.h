// The "Database Setup" tab of General Settings and its "Database Access
// Test and Setup" popup: the database type, the server fields or the
// SQLite file (chosen in the folder browser), and the test that logs in to
// the server half a second after the click and creates or verifies the
// product tables half a second later. Window thread, inside a frame.
#pragma once

#include <cstdint>
#include <string>

class CNVConfig;
class CNVGUI;

constexpr int kDbFieldMax = 390;  // characters of each text field

// The page's fields; the keep-stored bits say which still hold the stored
// value (0x001 address, 0x002 user, 0x004 password, 0x008 name, 0x010 file).
struct nv_database_fields_t {
  int32_t type = 1;  // 1 SQLite, 2 MySQL, 3 MS SQL Server (dbtype)
  char address[kDbFieldMax + 1] = {};
  int32_t port = 3306;
  char user[kDbFieldMax + 1] = {};
  char password[kDbFieldMax + 1] = {};  // masked on screen, never logged
  char name[kDbFieldMax + 1] = {};
  char file[kDbFieldMax + 1] = {};
  uint32_t keepStored = 0x1f;
  bool pickOpen = false;  // the folder browser is open
};

// The test's progress, one for the program, reset by every click.
struct nv_db_test_progress_t {
  bool counting = false;
  int frames = 0;
  int threshold = 30;
  int connect = -1;  // -1 not yet, 0 failed, 1 logged in
  int tables = -1;   // -1 not yet, 0 failed, 1 done
  bool openPending = false;
  // Why the connect or the table step failed, in the server's (or the
  // client library's) own words; "" when it gave none.
  std::string reason;
};
nv_db_test_progress_t& DatabaseTestProgress();

void DatabaseFieldsFromConfig(const CNVConfig& config, nv_database_fields_t* fields);
// folder + "/mynv.db"; false when that is longer than 390 characters.
bool DatabaseFileInFolder(const std::string& folder, std::string* path);
// The reason in a database access object's error text: what follows the
// call's name ("mysql_real_connect() failed: Access denied ..." gives
// "Access denied ..."); the whole text when it names no call.
std::string DatabaseFailureReason(const std::string& errorText);
// The server address field's check for MySQL (one address or the nodes of
// a cluster separated by commas, storage/dialects/mysql_address_list.h):
// 0, or 1 with a sentence in text naming the entry at fault. A value kept
// as stored, and the other types, are not checked.
int ValidateDatabaseAddress(const nv_database_fields_t& fields, std::string* text);
// The hint under the server address field for MySQL.
extern const char kDatabaseAddressHint[];
// The hint, and the check's sentence in red when the address does not read.
void DrawDatabaseAddressNotes(const nv_database_fields_t& fields, float wrapAt);

// The texts of the test popup's two rows ("" for a row not shown); a
// failure ends with its reason after a colon.
std::string DatabaseTestRowText(const nv_db_test_progress_t& progress, int row);

void DrawDatabaseSetupPage(CNVGUI& gui, nv_database_fields_t& fields);
// mode 0 the button and, after a click, the popup; 1 only the button (the
// popup opens at the next mode 2 call); 2 only the popup.
void DrawDatabaseTestPage(CNVGUI& gui, nv_database_fields_t& fields, int mode);
