// Settings, status file and activity log: the files the job layer writes.
#include "job/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "job/activity_log.h"
#include "job/arguments.h"
#include "job/status.h"
#include "platform/paths.h"
#include "tests/support/fixtures.h"

namespace {

// Binary mode keeps "\r\n" as it is on disk, which the log tests compare byte by byte.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Program start: defaults, then the settings file, then the arguments.
ConversionJob programStart(const std::string& settingsFile, std::vector<std::string> arguments) {
  // The order matters: each step overwrites what the one before it set, so arguments win over the
  // file and the file over the defaults.
  ConversionJob job;
  resetToDefaults(job);
  loadSettings(job, settingsFile);
  // The parser takes the first element as the program's name, so without this the first real
  // argument would be lost.
  arguments.insert(arguments.begin(), "varnholtwiz");
  parseArguments(job, arguments);
  return job;
}

TEST(Settings, FilePathIsTheProgramPathWithIni) {
  EXPECT_EQ(settingsFilePathFor("/opt/v/varnholtwiz"), "/opt/v/varnholtwiz.ini");
  EXPECT_EQ(settingsFilePathFor("/opt/v/varnholtwiz.bin"), "/opt/v/varnholtwiz.ini");
  // The dot in the folder "v.d" must not be taken for an extension.
  EXPECT_EQ(settingsFilePathFor("/opt/v.d/wiz"), "/opt/v.d/wiz.ini");
  // Holds as long as the test program's own file name has no extension; otherwise ".ini" would
  // replace it.
  EXPECT_EQ(settingsFilePath(), platform::programPath() + ".ini");
}

// Takes the three layers in turn: a missing file, a file whose numbers differ from their
// fallbacks, then the same file with arguments on top.
TEST(Settings, DefaultsThenSettingsFileThenArguments) {
  testsupport::TempDir dir;
  // No settings file: the settings defaults, not the job's own ones.
  ConversionJob bare = programStart(dir / "missing.ini", {"/data/a.dbf"});
  // The missing file still changes the job: loadSettings puts 0 over the 1 that resetToDefaults
  // gave, as the fresh job below shows.
  EXPECT_EQ(bare.codePage, 0);
  EXPECT_EQ(bare.overwriteFile, 0);
  EXPECT_EQ(bare.overwriteTable, 1);
  EXPECT_EQ(bare.removeTrailingSpaces, 1);
  EXPECT_EQ(bare.removeCrLf, 1);
  EXPECT_EQ(bare.openWhenDone, 1);
  EXPECT_EQ(bare.languageName, "General");
  EXPECT_STREQ(bare.sourcePath, "/data/a.dbf");
  // A job that reads no settings file (the library) keeps codePage 1.
  ConversionJob fresh;
  resetToDefaults(fresh);
  EXPECT_EQ(fresh.codePage, 1);

  std::string file = dir / "varnholtwiz.ini";
  std::ofstream(file) << "[Common]\nLog=1\nCodePage=2\nOverWrite=1\nOpen=0\nSkipDel=1\n"
                      << "Filter=" << std::string(300, 'f') << "\n"
                      << "[Varnholt]\nTarget=/out/all.mdb\nRemoveTrail=0\nRemoveCRLF=0\n"
                         "LogicalAsChar=1\nIndexes=1\nOverWriteTable=0\nVersion=1\nDBC=/x/names.dbc\n"
                         "Language=Cyrillic\n";
  ConversionJob fromFile = programStart(file, {});
  EXPECT_EQ(fromFile.logEnabled, 1);
  EXPECT_EQ(fromFile.codePage, 2);
  EXPECT_EQ(fromFile.overwriteFile, 1);
  EXPECT_EQ(fromFile.openWhenDone, 0);
  EXPECT_EQ(fromFile.skipDeleted, 1);
  // The file holds 300 characters, but the text field keeps the first 259; the rest is cut without
  // an error.
  EXPECT_EQ(textField(fromFile.filter), std::string(259, 'f'));
  EXPECT_STREQ(fromFile.targetPath, "/out/all.mdb");
  EXPECT_EQ(fromFile.removeTrailingSpaces, 0);
  EXPECT_EQ(fromFile.removeCrLf, 0);
  EXPECT_EQ(fromFile.logicalAsChar, 1);
  EXPECT_EQ(fromFile.createIndexes, 1);
  EXPECT_EQ(fromFile.overwriteTable, 0);
  EXPECT_EQ(fromFile.version, 1);
  EXPECT_STREQ(fromFile.dbcPath, "/x/names.dbc");
  EXPECT_EQ(fromFile.languageName, "Cyrillic");

  ConversionJob overridden =
      programStart(file, {"/ANSI", "/OVERWRITE=0", "/other.mdb", "/FILTER=A}1", "/LANG=Polish"});
  // The file said CodePage=2 and OverWrite=1; /ANSI gives 1 and /OVERWRITE=0 gives 0, so an
  // explicit zero also counts as given.
  EXPECT_EQ(overridden.codePage, 1);
  EXPECT_EQ(overridden.overwriteFile, 0);
  EXPECT_STREQ(overridden.targetPath, "/other.mdb");
  // In the argument a "}" stands for ">", which a shell would take as a redirection.
  EXPECT_STREQ(overridden.filter, "A>1");
  EXPECT_EQ(overridden.languageName, "Polish");
  EXPECT_EQ(overridden.version, 1);  // not given as an argument: the file's value stays
}

TEST(Settings, SaveWritesTheFifteenValuesAndReadsBack) {
  testsupport::TempDir dir;
  std::string file = dir / "varnholtwiz.ini";
  ConversionJob job;
  // "p" fills the program's place. /OVERWRITE=SKIP is stored as 2 and /OEM as code page 2, the
  // numbers expected in the file below.
  parseArguments(job, std::vector<std::string>{"p", "/OVERWRITE=SKIP", "/t.mdb", "/LOG",
                                               "/FILTER=A}1", "/OEM", "/VER=1", "/INDEXES"});
  job.languageName = "Dutch";
  ASSERT_TRUE(saveSettings(job, file));
  // Compares the whole file, so section order, key order and the empty "DBC=" line are all fixed.
  // The filter is saved in its converted form, "A>1".
  EXPECT_EQ(readAll(file),
            "[Common]\nLog=1\nCodePage=2\nOverWrite=2\nOpen=1\nSkipDel=0\nFilter=A>1\n"
            "[Varnholt]\nTarget=/t.mdb\nRemoveTrail=1\nRemoveCRLF=1\nLogicalAsChar=0\n"
            "Indexes=1\nOverWriteTable=1\nDBC=\nLanguage=Dutch\nVersion=1\n");
  ConversionJob back;
  loadSettings(back, file);
  EXPECT_EQ(back.overwriteFile, 2);
  EXPECT_EQ(back.codePage, 2);
  EXPECT_STREQ(back.filter, "A>1");
  EXPECT_EQ(back.languageName, "Dutch");
  EXPECT_EQ(back.createIndexes, 1);
  // A missing parent folder makes the save fail; it is not created on the way.
  EXPECT_FALSE(saveSettings(job, dir / "no-folder" / "x.ini"));
}

TEST(StatusFile, KeepsOnlyTheLatestResultAndNeedsAPath) {
  testsupport::TempDir dir;
  ConversionJob job;
  // With an empty statusPath, writeResult returns before it touches the disk.
  writeResult(kResultWelcome, job);  // no status path: nothing anywhere
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  setTextField(job.statusPath, (dir / "status.log").string());
  writeResult(kResultWelcome, job);
  writeResult(kResultInProgress, job);
  writeResult(kResultSuccessful, job);
  // Three writes leave a single Result line, because each one replaces the value of the same key.
  EXPECT_EQ(readAll(dir / "status.log"), "[Varnholt]\nResult=Successful\n");

  // A status file that cannot be written is skipped without a word.
  std::filesystem::create_directory(dir / "blocked");
  // A folder cannot be opened as a file for writing, whatever rights the test runs with, so this
  // failure is dependable.
  setTextField(job.statusPath, (dir / "blocked").string());
  writeResult(kResultFailed, job);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked"));
}

// std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
std::tm fixedTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ActivityLog, RecordsInTheirExactFormat) {
  testsupport::TempDir dir;
  std::string log = dir / "wizards.log";
  ConversionJob job;
  setTextField(job.sourcePath, "/data/a.dbf");
  setTextField(job.targetPath, "/data/a.mdb");
  job.importedCount = 120;
  // A fixed clock makes the time stamps predictable, so the full text can be compared.
  LogClock clock = [] { return fixedTime(2024, 3, 7, 9, 5, 1); };
  // The start record is built from the job's two paths; the text argument does not appear in it.
  writeLogLine(kLogSourceName, job, kLogStart, "ignored", log, clock);
  writeLogLine(kLogSourceName, job, kLogStop, "", log, clock);
  writeLogLine(kLogSourceName, job, kLogCannotOverwrite, "", log, clock);
  writeLogLine(kLogSourceName, job, kLogCannotCreate, "", log, clock);
  writeLogLine(kLogSourceName, job, kLogText, "Unable to insert a record #17.", log, clock);
  // Code 7 has no fixed wording, so the given text is written. The long source name is not cut to
  // the column width that pads "Varnholt".
  writeLogLine("LongerSourceName", job, 7, "free", log, clock);
  // Each record begins with its line break, so the file starts with an empty line and does not end
  // with a break.
  EXPECT_EQ(readAll(log),
            "\r\n2024.03.07 09:05:01 Varnholt   Start. /data/a.dbf -> /data/a.mdb"
            "\r\n2024.03.07 09:05:01 Varnholt   Stop. 120 records have been imported."
            "\r\n2024.03.07 09:05:01 Varnholt   Cannot overwrite an existing table."
            "\r\n2024.03.07 09:05:01 Varnholt   Cannot create a table. Try delete it."
            "\r\n2024.03.07 09:05:01 Varnholt   Unable to insert a record #17."
            "\r\n2024.03.07 09:05:01 LongerSourceName free");

  // A log that cannot be opened loses the record silently.
  std::filesystem::create_directory(dir / "blocked.log");
  writeLogLine(kLogSourceName, job, kLogStop, "", (dir / "blocked.log").string(), clock);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked.log"));
}

TEST(ActivityLog, GoesToTheUserDataFolderCreatingIt) {
  testsupport::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // Neither "fresh" nor "share" exists yet, so the log can only appear if the writer creates both
  // levels.
  std::string data = (dir / "fresh" / "share").string();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_EQ(activityLogPath(), data + "/wizards.log");
  ConversionJob job;
  writeLogLine(kLogSourceName, job, kLogText, "hello");
  std::string content = readAll(data + "/wizards.log");
  // This call uses the real clock, so only the parts around the time stamp are compared, and the
  // total length covers the rest.
  EXPECT_EQ(content.substr(0, 2), "\r\n");
  const std::string tail = " Varnholt   hello";
  ASSERT_GE(content.size(), tail.size());
  EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
  // The 19 is the length of a stamp such as "2024.03.07 09:05:01": 10 for the date, 1 space, 8 for
  // the time.
  EXPECT_EQ(content.size(), 2 + 19 + tail.size());  // line break, date and time, the rest
  // A variable that was unset is unset again rather than left empty, so later tests see the
  // environment as it was.
  old ? (void)setenv("XDG_DATA_HOME", saved.c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
}

// Settings saved in the per-user folder (the program's folder was not
// writable) are read back from there before the program's own file.
TEST(Settings, PerUserFileIsReadFirst) {
  testsupport::TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  const std::string config = (dir / "config").string();
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(userSettingsFilePath(), config + "/varnholt/varnholtwiz.ini");
  ConversionJob job;
  resetToDefaults(job);
  setTextField(job.filter, "AGE>30");
  // Version 4 differs from the fallback 0, so reading it back proves that the user's file was
  // used.
  job.version = 4;
  // The folder has to exist first, because saveSettings called with a path does not make it.
  std::filesystem::create_directories(config + "/varnholt");
  ASSERT_TRUE(saveSettings(job, userSettingsFilePath()));
  ConversionJob loaded;
  resetToDefaults(loaded);
  // The overload without a path is the one under test, since it chooses between the two files.
  loadSettings(loaded);
  EXPECT_EQ(std::string(textField(loaded.filter)), "AGE>30");
  EXPECT_EQ(loaded.version, 4);
  old ? (void)setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : (void)unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
