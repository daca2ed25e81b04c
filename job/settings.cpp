/*
 * Moves the wizard's options between a ConversionJob and an INI file. Two places can hold that
 * file: beside the program, or in the user's configuration folder. Loading prefers the user's
 * file, while saving tries the program's folder first, so a successful save there also removes the
 * user's file. The overloads that take a path do the reading and writing; the others only choose
 * the path.
 */
#include "job/settings.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/profile.h"

namespace {

constexpr std::string_view kCommon = "Common";
constexpr std::string_view kProduct = "Varnholt";
constexpr std::string_view kDefaultLanguage = "General";

}  // namespace

// The dot is looked for in the file name only, so a dotted folder is never cut. For
// "/opt/v/varnholtwiz.bin" the name has 15 characters with its dot at 11, so 22 - (15 - 11) = 18
// characters stay before ".ini" is added. A name whose only dot comes first, such as ".wiz",
// counts as having no extension.
std::string settingsFilePathFor(std::string_view programPath) {
  if (programPath.empty()) return {};
  std::string_view name = platform::fileNamePart(programPath);
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0
                              ? programPath
                              : programPath.substr(0, programPath.size() - (name.size() - dot));
  return std::string(stem) + ".ini";
}

std::string settingsFilePath() {
  return settingsFilePathFor(platform::programPath());
}

std::string userSettingsFilePath() {
  const std::string folder = platform::userConfigFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / "varnholt" / "varnholtwiz.ini").string();
}

// The two files are not merged: once the user's file exists, a key missing from it takes its
// default, not the value in the program's file.
void loadSettings(ConversionJob& job) {
  std::error_code ignored;
  if (std::string user = userSettingsFilePath(); !user.empty() && std::filesystem::is_regular_file(user, ignored)) {
    loadSettings(job, user);
    return;
  }
  std::string file = settingsFilePath();
  if (!file.empty()) loadSettings(job, file);
}

std::string saveSettingsWhereWritable(const ConversionJob& job) {
  if (std::string file = settingsFilePath(); !file.empty() && saveSettings(job, file)) {
    // Settings saved beside the program are the newer ones from now on.
    std::error_code ignored;
    // loadSettings looks at the user's file first, so one left here would hide the settings just
    // saved.
    if (std::string user = userSettingsFilePath(); !user.empty()) std::filesystem::remove(user, ignored);
    return file;
  }
  const std::string user = userSettingsFilePath();
  if (user.empty()) return {};
  std::error_code failed;
  // An existing folder is no error here; saveSettings itself does not create folders.
  std::filesystem::create_directories(std::filesystem::path(user).parent_path(), failed);
  if (failed || !saveSettings(job, user)) return {};
  return user;
}

// Numbers fall back to the constants given here. Filter, Target and DBC pass the job's present
// text as the default, so what the job held before the call matters.
void loadSettings(ConversionJob& job, const std::string& file) {
  using platform::readProfileInt;
  using platform::readProfileString;
  job.logEnabled = readProfileInt(kCommon, "Log", 0, file);
  job.codePage = readProfileInt(kCommon, "CodePage", 0, file);
  job.overwriteFile = readProfileInt(kCommon, "OverWrite", 0, file);
  job.openWhenDone = readProfileInt(kCommon, "Open", 1, file);
  job.skipDeleted = readProfileInt(kCommon, "SkipDel", 0, file);
  readProfileString(kCommon, "Filter", job.filter, job.filter, file);
  readProfileString(kProduct, "Target", job.targetPath, job.targetPath, file);
  job.removeTrailingSpaces = readProfileInt(kProduct, "RemoveTrail", 1, file);
  job.removeCrLf = readProfileInt(kProduct, "RemoveCRLF", 1, file);
  job.logicalAsChar = readProfileInt(kProduct, "LogicalAsChar", 0, file);
  job.createIndexes = readProfileInt(kProduct, "Indexes", 0, file);
  job.overwriteTable = readProfileInt(kProduct, "OverWriteTable", 1, file);
  job.version = readProfileInt(kProduct, "Version", 0, file);
  readProfileString(kProduct, "DBC", job.dbcPath, job.dbcPath, file);
  // Read through a field-sized buffer like every other text setting.
  std::array<char, kTextFieldSize> language{};
  readProfileString(kProduct, "Language", kDefaultLanguage, language, file);
  job.languageName = language.data();
}

bool saveSettings(const ConversionJob& job) {
  std::string file = settingsFilePath();
  return !file.empty() && saveSettings(job, file);
}

bool saveSettings(const ConversionJob& job, const std::string& file) {
  auto number = [](int32_t value) { return std::to_string(value); };
  struct Entry {
    std::string_view section;
    std::string_view key;
    std::string value;
  };
  // Values are turned to text up front, in the order they are written; the save test compares a
  // new file with exactly this order.
  const Entry entries[] = {
      {kCommon, "Log", number(job.logEnabled)},
      {kCommon, "CodePage", number(job.codePage)},
      {kCommon, "OverWrite", number(job.overwriteFile)},
      {kCommon, "Open", number(job.openWhenDone)},
      {kCommon, "SkipDel", number(job.skipDeleted)},
      {kCommon, "Filter", std::string(textField(job.filter))},
      {kProduct, "Target", std::string(textField(job.targetPath))},
      {kProduct, "RemoveTrail", number(job.removeTrailingSpaces)},
      {kProduct, "RemoveCRLF", number(job.removeCrLf)},
      {kProduct, "LogicalAsChar", number(job.logicalAsChar)},
      {kProduct, "Indexes", number(job.createIndexes)},
      {kProduct, "OverWriteTable", number(job.overwriteTable)},
      {kProduct, "DBC", std::string(textField(job.dbcPath))},
      {kProduct, "Language", job.languageName},
      {kProduct, "Version", number(job.version)},
  };
  // The write stands left of "&& ok", so one failure does not stop the later entries from being
  // tried, yet the result stays false.
  bool ok = true;
  for (const Entry& entry : entries)
    ok = platform::writeProfileString(entry.section, entry.key, entry.value, file) && ok;
  return ok;
}
