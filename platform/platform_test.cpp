// Paths, file search and the console report sink.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file_search.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "tests/support/fixtures.h"

namespace {

// Runs findFiles over a real folder whose names differ in case, dots and digits, so that one table
// covers the wildcard rules, the exact lookup and the order of the result.
TEST(FileSearch, MatchesLastComponentIgnoringCaseInNameOrder) {
  testsupport::TempDir dir;
  for (const char* name :
       {"b.dbf", "A.DBF", "c.dbf.bak", "data1.dbf", "data22.dbf", "noext", ".hidden.dbf"})
    std::ofstream(dir / name) << "x";
  const std::string folder = dir.path().string() + "/";
  struct Case {
    std::string pattern;
    std::vector<std::string> expected;
  };
  // Expected names stand in byte order: "." sorts before "A", and "A" before "b". "data?.DBF"
  // leaves out data22.dbf because "?" takes exactly one character, and "*.*" includes noext
  // through the rule for names without a dot.
  const Case cases[] = {
      {"*.dbf", {".hidden.dbf", "A.DBF", "b.dbf", "data1.dbf", "data22.dbf"}},
      {"data?.DBF", {"data1.dbf"}},
      {"*a*2*", {"data22.dbf"}},
      {"*.*", {".hidden.dbf", "A.DBF", "b.dbf", "c.dbf.bak", "data1.dbf", "data22.dbf", "noext"}},
      {"a.dbf", {"A.DBF"}},  // no exact entry: found ignoring case
      {"b.dbf", {"b.dbf"}},
      {"*.mdb", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::findFiles(folder + c.pattern), c.expected) << c.pattern;
  // The folder cannot be opened, which gives an empty list just as an unmatched pattern does.
  EXPECT_TRUE(platform::findFiles(folder + "missing/*.dbf").empty());
  EXPECT_TRUE(platform::hasWildcard("a?.dbf"));
  EXPECT_FALSE(platform::hasWildcard("/srv/a.dbf"));
}

TEST(Paths, ProgramAndUserFolders) {
  std::string exe = platform::programPath();
  // Holds only while the test executable is built under this name.
  EXPECT_EQ(platform::fileNamePart(exe), "platform_tests");
  EXPECT_EQ(platform::programFolder() + "platform_tests", exe);
  EXPECT_EQ(platform::folderPart("/a/b/c.dbf"), "/a/b/");
  EXPECT_EQ(platform::folderPart("c.dbf"), "");

  // The old values are copied into strings, since a later setenv may invalidate what getenv
  // returned. The checks below are EXPECTs, which do not leave the test, so a failed one still
  // reaches the lines that put the values back.
  std::optional<std::string> oldData, oldHome;
  if (const char* v = std::getenv("XDG_DATA_HOME")) oldData = v;
  if (const char* v = std::getenv("HOME")) oldHome = v;
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(platform::userDataFolder(), "/x/data");
  setenv("XDG_DATA_HOME", "relative", 1);  // ignored: not absolute
  setenv("HOME", "/home/u", 1);
  // The relative XDG_DATA_HOME is passed over, so the path is built from HOME, with the "/"
  // between them added by xdgFolder.
  EXPECT_EQ(platform::userDataFolder(), "/home/u/.local/share");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::userConfigFolder(), "/home/u/.config");
  oldData ? (void)setenv("XDG_DATA_HOME", oldData->c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
  oldHome ? (void)setenv("HOME", oldHome->c_str(), 1) : (void)unsetenv("HOME");
}

// Runs one report through a console sink over temporary streams.
struct ConsoleRun {
  platform::ReportAnswer answer;
  std::string output;
};
// The whole input is prepared before the sink runs, so a question never waits for a person; once
// the text is used up the sink sees the end of input.
ConsoleRun runConsole(const platform::Report& report, bool interactive, const std::string& input,
                      const std::string& charset = "UTF-8") {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(input.c_str(), in);
  // Goes back to the start so that the sink reads what was just written; a stream also needs
  // repositioning between writing and reading.
  std::rewind(in);
  platform::ConsoleReportSink sink(out, in, interactive, charset);
  ConsoleRun run{sink.show(report), {}};
  // show has finished by now, and rewinding flushes its output and allows it to be read from the
  // start.
  std::rewind(out);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  std::fclose(in);
  std::fclose(out);
  return run;
}

TEST(ConsoleReportSink, WritesCaptionAndTextAndAnswersQuestions) {
  using platform::ReportAnswer;
  using platform::ReportButtons;
  using platform::ReportIcon;
  // The text's own line break is dropped and one is added, so the output ends in a single "\n".
  // With only an OK button the empty input is never read.
  ConsoleRun box = runConsole({"COM Error", "Code = 80004003\n", ReportIcon::Error}, false, "");
  EXPECT_EQ(box.answer, ReportAnswer::Ok);
  EXPECT_EQ(box.output, "COM Error (error): Code = 80004003\n");

  platform::Report question{"Error", "Cancel?", ReportIcon::Error, ReportButtons::OkCancel,
                            ReportAnswer::Cancel};
  struct Case {
    bool interactive;
    std::string input;
    ReportAnswer expected;
  };
  // In the third case "what" is not an answer, so the sink asks again; " C " then loses its blanks
  // and becomes "c".
  const Case cases[] = {
      {false, "ok\n", ReportAnswer::Cancel},  // no terminal: the unattended answer
      {true, "ok\n", ReportAnswer::Ok},
      {true, "what\n C \n", ReportAnswer::Cancel},
      {true, "", ReportAnswer::Cancel},  // end of input
  };
  for (const Case& c : cases) {
    ConsoleRun run = runConsole(question, c.interactive, c.input);
    EXPECT_EQ(run.answer, c.expected) << c.input;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test; the prompt or the unattended notice follows the text.
    EXPECT_EQ(run.output.rfind("Error (error): Cancel?\n", 0), 0u) << run.output;
  }
  // With the other unattended answer the same empty input gives Ok, so the result comes from the
  // report and is not a fixed Cancel.
  question.unattendedAnswer = ReportAnswer::Ok;
  EXPECT_EQ(runConsole(question, true, "").answer, ReportAnswer::Ok);
}

// A statement in the ANSI code page beside an engine description in UTF-8:
// each is converted once, at the sink, to the terminal's encoding.
TEST(ConsoleReportSink, WritesEveryTextInTheTerminalsEncoding) {
  using platform::ReportIcon;
  const std::string cp1251 = "INSERT INTO [t] VALUES (\"\xC0\xED\xED\xE0\")";  // "Анна"
  const std::string utf8 = "INSERT INTO [t] VALUES (\"\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\")";
  platform::Report statement{"2", cp1251, ReportIcon::None};
  statement.textCodePage = 1251;
  // The four code page bytes become eight in UTF-8. Without an icon the caption is followed
  // directly by ": ", with no word in parentheses.
  EXPECT_EQ(runConsole(statement, false, "").output, "2: " + utf8 + "\n");
  // No code page is set here, and the text passes through as the UTF-8 it already is.
  platform::Report engine{"COM Error", "Description = '\xD0\x90'", ReportIcon::Error};
  EXPECT_EQ(runConsole(engine, false, "").output, "COM Error (error): Description = '\xD0\x90'\n");
  // A terminal in KOI8-R gets both in KOI8-R ("А" is 0xE1 there).
  EXPECT_EQ(runConsole(statement, false, "", "KOI8-R").output,
            "2: INSERT INTO [t] VALUES (\"\xE1\xCE\xCE\xC1\")\n");
  EXPECT_EQ(runConsole(engine, false, "", "KOI8-R").output,
            "COM Error (error): Description = '\xE1'\n");
  // A code page the system cannot convert loses nothing: the bytes stay.
  EXPECT_EQ(platform::reportTextAsUtf8("\xC0", 99999), "\xC0");
  // Byte 0xC0 in code page 1252 is U+00C0, which UTF-8 writes as C3 80.
  EXPECT_EQ(platform::reportTextAsUtf8("\xC0", 1252), "\xC3\x80");
}

}  // namespace
