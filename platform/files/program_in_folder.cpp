// The check that a named program lies inside its folder.
#include "platform/files/program_in_folder.h"

#include <filesystem>
#include <system_error>

bool ProgramInsideFolder(const std::string& folder, const std::string& program) {
  namespace fs = std::filesystem;
  if (folder.empty() || program.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path resolved = fs::canonical(program, ec);
  if (ec) return false;
  const fs::path rel = resolved.lexically_relative(root);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || rel == ".") return false;
  const fs::file_status st = fs::status(resolved, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::perms any = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (st.permissions() & any) != fs::perms::none;
}
