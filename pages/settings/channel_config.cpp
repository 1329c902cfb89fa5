// The notification channel configuration text and its keep rules.
#include "pages/settings/channel_config.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "alerts/delivery/email_channel.h"
#include "collect/settings/settings_text.h"
#include "platform/files/program_in_folder.h"
#include "platform/process/child_process.h"
#include "service/config/sealed_value.h"
#include "storage/dbu/dbu.h"

namespace {

struct nv_stored_row_t {
  std::string ntype;
  std::string nconfig;
  bool found = false;
};

int ReadChannelTypeConfigRow(void* target, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<nv_stored_row_t*>(target);
  if (columns < 2) return 0;
  out->ntype = CDBU::ColumnText(row, lengths, 0);
  out->nconfig = CDBU::ColumnText(row, lengths, 1);
  out->found = true;
  return 0;
}

// -1 the read failed, else 0 (found says whether a row came).
int ReadStoredChannel(CDBU* db, int64_t ncid, nv_stored_row_t* out) {
  const std::string sql =
      "SELECT COALESCE(ntype,''), COALESCE(nconfig,'') FROM nrvn_s_notification_channel WHERE ncid=" +
      std::to_string(ncid);
  *out = nv_stored_row_t();
  if (db->Select(sql.data(), static_cast<int32_t>(sql.size()), ReadChannelTypeConfigRow, out) < 0) return -1;
  return 0;
}

void AppendKept(std::string* config, const char* key, const std::string& value) {
  if (!config->empty()) *config += ';';
  *config += key;
  *config += '=';
  *config += value;
}

}  // namespace

int KeepStoredSmtpPassword(CDBU* db, std::string* config, int64_t ncid) {
  if (!db || !config || ncid <= 0) return 0;
  nv_stored_row_t stored;
  if (ReadStoredChannel(db, ncid, &stored) < 0) return -1;
  if (!stored.found || stored.ntype != "email") return 0;
  const std::string storedPass = SettingGet(stored.nconfig, "smtp_pass", "");
  if (storedPass.empty()) return 0;
  EmailChannelConfig next;
  EmailChannelConfig before;
  EmailChannelConfigInit(&next);
  EmailChannelConfigInit(&before);
  ParseEmailChannelConfig(*config, &next);
  ParseEmailChannelConfig(stored.nconfig, &before);
  const bool same = next.smtp_host == before.smtp_host && next.smtp_port == before.smtp_port &&
                    next.smtp_user == before.smtp_user && next.encrypt == before.encrypt;
  WipeString(&next.smtp_pass);
  WipeString(&before.smtp_pass);
  if (!same) return 1;
  AppendKept(config, "smtp_pass", storedPass);
  return 0;
}

int KeepStoredChannelTarget(CDBU* db, const std::string& ntype, int64_t ncid, std::string* config) {
  if (!db || !config || ncid <= 0) return 0;
  const char* key = nullptr;
  if (ntype == "exec" || ntype == "script") key = "path";
  else if (ntype == "webhook") key = "url";
  else return 0;
  if (!SettingGet(*config, key, "").empty()) return 0;
  nv_stored_row_t stored;
  if (ReadStoredChannel(db, ncid, &stored) < 0) return -1;
  const std::string kept = SettingGet(stored.nconfig, key, "");
  if (!kept.empty()) AppendKept(config, key, kept);
  return 0;
}

bool SealChannelPassword(std::string* config) {
  std::string plain = SettingGet(*config, "smtp_pass", "");
  if (plain.empty() || IsSealedText(plain)) return true;
  std::string sealed;
  const bool ok = SealPayload(plain, &sealed);
  WipeString(&plain);
  if (!ok || sealed.empty()) return false;
  std::string next = ReplaceSettingValue(*config, "smtp_pass", sealed);
  WipeString(config);
  *config = std::move(next);
  return true;
}

std::string NotifyProgramsFolder(const std::string& dataHome) {
  return (std::filesystem::path(dataHome) / "notify-programs").string();
}

bool NotifyProgramAllowed(const std::string& dataHome, const std::string& pathValue, std::string* reason) {
  const std::string folderText = NotifyProgramsFolder(dataHome);
  if (reason)
    *reason = "The program must be an executable file in " + folderText +
              " (put the program there, then name it by its full path).";
  if (dataHome.empty()) return false;
  std::vector<std::string> words;
  if (!SplitCommandWords(pathValue, &words) || words.empty()) return false;
  if (!ProgramInsideFolder(folderText, words[0])) return false;
  if (reason) reason->clear();
  return true;
}
