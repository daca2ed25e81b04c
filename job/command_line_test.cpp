/*
 * Checks the rendered command line by sending it through real shells and the argument parser. The
 * round-trip test changes a few options of a default job, renders it, lets each shell split the
 * text, parses the words into a second job and compares the two. The other tests pin the exact
 * text with its order of pieces, and the caption, text and icon that reach the report sink. The
 * round trip writes a temporary script and starts a process for each case and shell, so it needs
 * popen and /bin/sh.
 */
#include "job/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/arguments.h"
#include "tests/support/job_test_support.h"
#include "job/locales.h"
#include "tests/support/fixtures.h"

namespace {

// Splits `text` into words the way a shell does, by letting `shell` do it:
// the words come back NUL-separated from printf.
std::vector<std::string> shellWords(const std::string& shell, const std::string& text) {
  testsupport::TempDir dir;
  std::string script = dir / "words.sh";
  // printf repeats its format for each argument, so a NUL follows every word. The word "program"
  // takes the place of the program's name at the front of the list. The stream is a temporary that
  // closes at the end of this statement, so the script is complete before the shell reads it.
  std::ofstream(script) << "printf '%s\\0' program " << text << "\n";
  std::string command = shell + " " + script;
  // pclose runs on every way out of the function, but not for a null pipe, since unique_ptr skips
  // its deleter then.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_TRUE(pipe) << "cannot start " << shell;
  // EXPECT_TRUE records the failure but does not stop the function, so the null pipe has to be
  // caught here.
  if (!pipe) return {};
  // Starts with one empty word to append to, and each NUL opens the next. The bytes a, NUL, b, NUL
  // give "a", "b" and an empty word, which is removed at the end.
  std::vector<std::string> words(1);
  // An int, so that EOF stays distinct from a byte of value 0xFF.
  int c;
  while ((c = std::fgetc(pipe.get())) != EOF) {
    if (c == '\0')
      words.emplace_back();
    else
      words.back() += static_cast<char>(c);
  }
  words.pop_back();  // after the last NUL
  return words;
}

// The shells a user may paste the text into: the system shell, and bash,
// which also expands braces.
std::vector<std::string> shells() {
  std::vector<std::string> list = {"/bin/sh"};
  // Without bash at this path the round trip runs with /bin/sh alone.
  if (std::filesystem::exists("/bin/bash")) list.push_back("/bin/bash");
  return list;
}

// The locale a job creates its database with, once its language is resolved
// the way the output page resolves it.
std::string effectiveLocale(const ConversionJob& job) {
  int32_t index = job.languageIndex;
  // A name at index 0 is looked up in the language list. One that matches no entry gets the custom
  // index, for which localeStringFor returns the name itself, so a locale string comes through
  // unchanged.
  if (index == 0 && !job.languageName.empty()) index = resolveLanguageIndex(job.languageName);
  return std::string(localeStringFor(index, job.languageName));
}

// One round-trip case: `name` identifies it in a failure message, and `set` changes a job that
// starts at the defaults.
struct RoundTrip {
  const char* name;
  std::function<void(ConversionJob&)> set;
};

TEST(RenderCommandLine, ParsingTheRenderedTextGivesBackTheSameJob) {
  const RoundTrip cases[] = {
      {"defaults", [](ConversionJob&) {}},
      {"source", [](ConversionJob& j) { setTextField(j.sourcePath, "/data/in/a.dbf"); }},
      {"source with blanks and quote",
       [](ConversionJob& j) { setTextField(j.sourcePath, "/data/Bob's files/a b.dbf"); }},
      {"wildcard source", [](ConversionJob& j) { setTextField(j.sourcePath, "/data/*.dbf"); }},
      {"source OEM", [](ConversionJob& j) { j.sourceCharset = 2; }},
      {"source ANSI", [](ConversionJob& j) { j.sourceCharset = 1; }},
      {"target mdb", [](ConversionJob& j) { setTextField(j.targetPath, "/out/t.mdb"); }},
      {"target accdb", [](ConversionJob& j) { setTextField(j.targetPath, "t.accdb"); }},
      {"container", [](ConversionJob& j) { setTextField(j.dbcPath, "/x/names.dbc"); }},
      {"field map", [](ConversionJob& j) { setTextField(j.dbcPath, "map.ini"); }},
      {"overwrite file", [](ConversionJob& j) { j.overwriteFile = 1; }},
      {"overwrite file skip", [](ConversionJob& j) { j.overwriteFile = 2; }},
      {"keep table", [](ConversionJob& j) { j.overwriteTable = 0; }},
      {"skip table", [](ConversionJob& j) { j.overwriteTable = 2; }},
      {"day first", [](ConversionJob& j) { j.dateOrder = 1; }},
      {"year first", [](ConversionJob& j) { j.dateOrder = 3; }},
      {"as is", [](ConversionJob& j) { j.codePage = 0; }},
      {"OEM", [](ConversionJob& j) { j.codePage = 2; }},
      {"no records", [](ConversionJob& j) { j.importRecords = 0; }},
      {"limits",
       [](ConversionJob& j) {
         // Both limits are left out of the text at zero, so only other values exercise their
         // switches.
         j.maxLength = 120;
         j.autoLimit = 10;
       }},
      {"version 3.0", [](ConversionJob& j) { j.version = 1; }},
      {"version 12.0", [](ConversionJob& j) { j.version = 4; }},
      {"Cyrillic", [](ConversionJob& j) { j.languageIndex = 11; }},
      {"SwedFin (same string as Nordic)", [](ConversionJob& j) { j.languageIndex = 13; }},
      {"custom locale",
       [](ConversionJob& j) {
         // With the custom index the name below is itself the locale string, and it is rendered as
         // given.
         j.languageIndex = 21;
         j.languageName = ";LANGID=0x0419;CP=1251;COUNTRY=0";
       }},
      {"no trimming, keep line breaks",
       [](ConversionJob& j) { j.removeTrailingSpaces = j.removeCrLf = 0; }},
      {"skip deleted", [](ConversionJob& j) { j.skipDeleted = 1; }},
      {"filter with operators",
       [](ConversionJob& j) { setTextField(j.filter, "AGE>30&NAME<\"X\"|\"AB\"$CITY"); }},
      {"filter with blanks and quotes",
       [](ConversionJob& j) { setTextField(j.filter, "NAME = 'O''Brien' & $HOME>=1"); }},
      {"filter that a shell could brace-expand",
       [](ConversionJob& j) { setTextField(j.filter, "A<1,B>2"); }},
      {"order", [](ConversionJob& j) { setTextField(j.orderText, "NAME,CITY"); }},
      {"type changes",
       [](ConversionJob& j) {
         // The parentheses and the blank would break the shell command or split the word, so these
         // entries come back whole only if they were quoted.
         j.typeChanges = {"PRICE=N(10,2)", "NAME=TEXT (50)"};
       }},
      {"status", [](ConversionJob& j) { setTextField(j.statusPath, "/var/run/st.log"); }},
      {"do not open", [](ConversionJob& j) { j.openWhenDone = 0; }},
      {"logical as character", [](ConversionJob& j) { j.logicalAsChar = 1; }},
      {"columns by name", [](ConversionJob& j) { j.columnList = ",NAME,OK,"; }},
      {"columns by number",
       [](ConversionJob& j) {
         // Only the text "2-5" is rendered. The two numbers below must come back from parsing it,
         // because the compared description includes them.
         j.columnList = "2-5";
         j.firstColumn = 2;
         j.lastColumn = 5;
       }},
      {"batch and wait", [](ConversionJob& j) { j.batch = j.wait = 1; }},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionJob job;
    c.set(job);
    std::string text = renderCommandLine(job);
    for (const std::string& shell : shells()) {
      SCOPED_TRACE(shell);
      // Starts at the defaults, so a switch missing from the text passes only if its option still
      // has the default value.
      ConversionJob back;
      parseArguments(back, shellWords(shell, text));
      EXPECT_EQ(back.silent, 1) << text;
      // Compared as locale strings because the index can't always be recovered: entries 8 and 13,
      // "Nordic" and "SwedFin", share one string.
      EXPECT_EQ(effectiveLocale(back), effectiveLocale(job)) << text;
      // Language and the headless switch are compared above.
      back.silent = job.silent;
      back.languageIndex = job.languageIndex;
      back.languageName = job.languageName;
      EXPECT_EQ(jobtest::describeOptions(back), jobtest::describeOptions(job)) << text;
    }
  }
}

TEST(RenderCommandLine, PiecesInTheirOrder) {
  // The three leading blanks in the expected text come from the empty source, target and dbcPath
  // pieces, each of which adds only its space.
  ConversionJob job;
  EXPECT_EQ(renderCommandLine(job),
            "   /OVERWRITE=0 /OVERWRITETABLE=1 /MM.DD.YYYY /ANSI /VER=0 /REMTRAIL=1 /REMCRLF=1 "
            "/SKIPDEL=0 /BOOLASCHAR=0 /OPEN=1 \\\n/SILENT ");

  // Moves most options off their defaults so that the optional pieces appear too. dbcPath stays
  // empty, which leaves two blanks after the target.
  setTextField(job.sourcePath, "/d/a.dbf");
  job.sourceCharset = 2;
  setTextField(job.targetPath, "/d/a.mdb");
  job.overwriteTable = 2;
  job.dateOrder = 3;
  job.codePage = 0;
  job.importRecords = 0;
  job.maxLength = 50;
  job.autoLimit = 5;
  job.version = 2;
  job.languageIndex = 8;
  job.removeTrailingSpaces = 0;
  setTextField(job.filter, "AGE>30&A|B");
  setTextField(job.orderText, "NAME");
  job.typeChanges = {"A=N", "B=C"};
  setTextField(job.statusPath, "/d/s.log");
  job.batch = 1;
  job.wait = 1;
  job.createIndexes = 1;
  job.logicalAsChar = 1;
  job.columnList = ",A,";
  // Not rendered at all.
  setTextField(job.outputFolder, "/o/");
  job.logEnabled = 1;
  // The language piece is quoted for its ";", while the filter needs no quotes once its operators
  // are replaced. The list ",A," loses its outer commas.
  EXPECT_EQ(renderCommandLine(job),
            "/d/a.dbf /SOURCE=OEM /d/a.mdb  /OVERWRITE=0 /OVERWRITETABLE=SKIP /YYYY.MM.DD /ASIS "
            "/RECORDS=0 /MAXLEN=50 /AUTOLIMIT=5 /VER=2 '/LANG=;LANGID=0x041D;CP=1252;COUNTRY=0' "
            "/REMTRAIL=0 /REMCRLF=1 /SKIPDEL=0 /BOOLASCHAR=1 /INDEXES /FILTER=AGE}30.AND.A.OR.B "
            "/COLUMNS=A /ORDER=NAME /CT:A=N "
            "/CT:B=C /STATUS=/d/s.log /OPEN=1 /BATCH /WAIT \\\n/SILENT ");

  // Index 0 renders no language, whatever the name holds.
  ConversionJob general;
  general.languageName = "Cyrillic";
  EXPECT_EQ(renderCommandLine(general).find("/LANG"), std::string::npos);
}

TEST(RenderCommandLine, ShownWithItsCaptionAndIcon) {
  // Keeps what it is given instead of showing it. showCommandLine calls message, so these fields
  // are filled only when that call arrives at show.
  struct Recorder : platform::ReportSink {
    platform::ReportAnswer show(const platform::Report& r) override {
      caption = r.caption;
      text = r.text;
      icon = r.icon;
      return platform::ReportAnswer::Ok;
    }
    std::string caption, text;
    // Starts as None, so the check for Information can't pass unless show has run.
    platform::ReportIcon icon = platform::ReportIcon::None;
  } sink;
  ConversionJob job;
  showCommandLine(sink, job);
  EXPECT_EQ(sink.caption, "Press Ctrl-C to copy command line parameters to the clipboard");
  // The name is spelled out instead of using kProgramName, so a change to that constant makes this
  // test fail.
  EXPECT_EQ(sink.text, "varnholtwiz " + renderCommandLine(job));
  EXPECT_EQ(sink.icon, platform::ReportIcon::Information);
}

}  // namespace
