/*
 * Runs argument lists through parseArguments on a new ConversionJob and checks the resulting
 * settings, the notes, or both. Most checks are tables: a row holds the arguments and what they
 * should lead to, and a loop below the table runs the rows with a trace label. The first test
 * compares descriptions of whole jobs, so a field changed by mistake can fail a row too. The
 * others cover the database format, the length limits, the wording of the notes, and the argv form
 * with its number reading.
 */
#include "job/arguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/job_test_support.h"
#include "platform/paths.h"

namespace {

// Puts a program name in front because parseArguments skips element 0; without it the first
// argument of each case would be lost. The notes are dropped here, so tests that look at them call
// parseArguments themselves.
ConversionJob parsed(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "varnholtwiz");
  ConversionJob job;
  parseArguments(job, arguments);
  return job;
}

// The function is applied to a second, untouched job, which then serves as the expected result. A
// row therefore states differences from the defaults and not the full settings.
struct Case {
  std::vector<std::string> arguments;
  std::function<void(ConversionJob&)> expect;  // what the arguments change on a fresh job
};

TEST(ParseArguments, EachRuleSetsItsFieldAndNothingElse) {
  // An empty function expects the defaults. That fits arguments that are ignored, as in the
  // "/nonsense" row, and also pairs whose last argument brings the default back, such as
  // "/OVERWRITE=2" followed by "/OVERWRITE=NO".
  const Case cases[] = {
      {{"-batch"}, [](ConversionJob& j) { j.batch = 1; }},
      {{"/BATCH", "/Batch=1"}, [](ConversionJob& j) { j.batch = 1; }},
      {{"/Batch=1", "/nonsense", "abc", ""}, [](ConversionJob&) {}},
      {{"/a.dbf", "/data/b.DBF", "/c.dbf"},
       [](ConversionJob& j) {
         // The first .dbf is the source although it starts with "/", because "a.dbf" is not an
         // option.
         setTextField(j.sourcePath, "/a.dbf");
         // The source is taken by now, and the second "/" makes this one a folder. "/c.dbf" has no
         // second "/" and changes nothing.
         setTextField(j.outputFolder, "/data/b.DBF");
       }},
      {{"a.dbf", "b.dbf"},
       [](ConversionJob& j) {
         setTextField(j.sourcePath, "a.dbf");
         // Without a leading mark a second .dbf needs no "/" to be read as the output folder.
         setTextField(j.outputFolder, "b.dbf");
       }},
      {{"x.MDB", "y.accdb"},
       [](ConversionJob& j) {
         // The later target replaces the earlier one, and the version follows the name that is
         // left at the end.
         setTextField(j.targetPath, "y.accdb");
         j.version = kVersion120;
       }},
      {{"names.dbc"}, [](ConversionJob& j) { setTextField(j.dbcPath, "names.dbc"); }},
      {{"map.INI"}, [](ConversionJob& j) { setTextField(j.dbcPath, "map.INI"); }},
      // An option is read as the option whatever its value ends with.
      {{"/STATUS=/var/st.ini"}, [](ConversionJob& j) { setTextField(j.statusPath, "/var/st.ini"); }},
      {{"-status=run.dbf"}, [](ConversionJob& j) { setTextField(j.statusPath, "run.dbf"); }},
      {{"/FILTER=NAME='x.dbf'"}, [](ConversionJob& j) { setTextField(j.filter, "NAME='x.dbf'"); }},
      {{"/ORDER=NAME.mdb"}, [](ConversionJob& j) { setTextField(j.orderText, "NAME.mdb"); }},
      {{"/COLUMNS=a.dbc"}, [](ConversionJob& j) { j.columnList = ",A.DBC,"; }},
      {{"/LANG=x.accdb"}, [](ConversionJob& j) { j.languageName = "x.accdb"; }},
      {{"/CT:A=m.ini"}, [](ConversionJob& j) { j.typeChanges = {"A=m.ini"}; }},
      {{"/STATUS=/var/st.log"},
       [](ConversionJob& j) { setTextField(j.statusPath, "/var/st.log"); }},
      {{"/srv/out/"}, [](ConversionJob& j) { setTextField(j.outputFolder, "/srv/out/"); }},
      {{"out/"}, [](ConversionJob&) {}},  // four characters or fewer
      {{"outs/"}, [](ConversionJob& j) { setTextField(j.outputFolder, "outs/"); }},
      {{"/REMTRAIL=0", "/remcrlf=0"},
       [](ConversionJob& j) { j.removeTrailingSpaces = j.removeCrLf = 0; }},
      {{"/OVERWRITETABLE=NO"}, [](ConversionJob& j) { j.overwriteTable = 0; }},
      {{"/overwritetable=skip"}, [](ConversionJob& j) { j.overwriteTable = 2; }},
      {{"/OVERWRITE=YES"}, [](ConversionJob& j) { j.overwriteFile = 1; }},
      {{"/OVERWRITE=SKIP"}, [](ConversionJob& j) { j.overwriteFile = 2; }},
      {{"/OVERWRITE=2", "/OVERWRITE=NO"}, [](ConversionJob&) {}},
      {{"/DD-MM-YYYY"}, [](ConversionJob& j) { j.dateOrder = 1; }},
      {{"/YYYY/MM/DD"}, [](ConversionJob& j) { j.dateOrder = 3; }},
      {{"/YYYY.MM.DD", "-mm/dd/yyyy"}, [](ConversionJob&) {}},
      {{"/BOOLASCHAR=1"}, [](ConversionJob& j) { j.logicalAsChar = 1; }},
      {{"/indexes"}, [](ConversionJob& j) { j.createIndexes = 1; }},
      {{"/INDEXES=1", "/INDEXES=0"}, [](ConversionJob&) {}},
      {{"/LANG=Cyrillic"}, [](ConversionJob& j) { j.languageName = "Cyrillic"; }},
      {{"/VER=4"}, [](ConversionJob& j) { j.version = 4; }},
      {{"/VER=1", "/VER=x"}, [](ConversionJob& j) { j.version = 1; }},  // x is refused
      {{"/AUTOLIMIT=25abc", "/MAXLEN=-3"},
       [](ConversionJob& j) {
         j.autoLimit = 25;
         // A negative number is stored as it is read; the parser sets no lower bound.
         j.maxLength = -3;
       }},
      {{"/SKIPDEL"}, [](ConversionJob& j) { j.skipDeleted = 1; }},
      {{"/RECORDS=0", "/LOG", "/WAIT", "/SILENT", "/OPEN=0"},
       [](ConversionJob& j) {
         j.importRecords = 0;
         j.logEnabled = j.wait = j.silent = 1;
         // Zero is set by the argument itself here, whatever the default may be.
         j.openWhenDone = 0;
       }},
      {{"/SOURCE=OEM"}, [](ConversionJob& j) { j.sourceCharset = 2; }},
      {{"/source=ansi"}, [](ConversionJob& j) { j.sourceCharset = 1; }},
      {{"/OEM"}, [](ConversionJob& j) { j.codePage = 2; }},
      {{"/OEM", "/ASIS"}, [](ConversionJob& j) { j.codePage = 0; }},
      {{"/FILTER=AGE}30.AND.NAME{X"},
       [](ConversionJob& j) { setTextField(j.filter, "AGE>30&NAME<X"); }},
      {{"/FILTER=A;B.or.C.OR.D"}, [](ConversionJob& j) { setTextField(j.filter, "A|B.or.C|D"); }},
      {{"/FILTER=A>1", "/FILTER="}, [](ConversionJob&) {}},
      {{"/COLUMNS=2-5"},
       [](ConversionJob& j) {
         j.columnList = "2-5";
         j.firstColumn = 2;
         j.lastColumn = 5;
       }},
      {{"/COLUMNS=7"},
       [](ConversionJob& j) {
         j.columnList = "7";
         j.firstColumn = j.lastColumn = 7;
       }},
      {{"/COLUMNS=3", "/COLUMNS=name,City"},
       [](ConversionJob& j) {
         j.columnList = ",NAME,CITY,";
         // The list of names replaces columnList, but the 3 from the earlier argument stays in
         // both numbers.
         j.firstColumn = j.lastColumn = 3;
       }},
      {{"/CT:PRICE=N(10,2)", "/CT:NOEQUALS", "/CHANGETYPE:name=C(5)"},
       [](ConversionJob& j) {
         // The entry without "=" is left out and the one after it still counts. The names keep
         // their case, unlike those of /COLUMNS=.
         j.typeChanges = {"PRICE=N(10,2)", "name=C(5)"};
       }},
      {{"/ORDER=NAME,CITY"}, [](ConversionJob& j) { setTextField(j.orderText, "NAME,CITY"); }},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.arguments) label += a + " ";
    // Names the failing row by its arguments, since the check below is shared by the whole table.
    SCOPED_TRACE(label);
    ConversionJob expected;
    c.expect(expected);
    EXPECT_EQ(jobtest::describeOptions(parsed(c.arguments)), jobtest::describeOptions(expected));
  }
}

// Covers who decides the format: the name, an accepted /VER=, or the version already in the job.
// In the "/VER=12" row the option is refused and so does not count as given; the .accdb name then
// sets 12.0, and the refusal is the only note.
TEST(ParseArguments, TheTargetsNameGivesTheFormatUnlessVerSaysOtherwise) {
  constexpr auto kProgram = ArgumentsFor::Program;
  constexpr auto kLibrary = ArgumentsFor::Library;
  // For the library the version number stays 4 while the note speaks of 4.0, so a row needs both
  // the number and the text to pin this down.
  const struct {
    ArgumentsFor face;
    std::vector<std::string> arguments;
    int32_t settingsVersion;  // what the job held before the arguments
    int32_t version;
    std::string note;  // empty: none
  } cases[] = {
      {kProgram, {"t.dbf", "a.accdb"}, kVersion40, kVersion120, ""},
      {kProgram, {"t.dbf", "a.ACCDB"}, kVersion30, kVersion120, ""},
      {kProgram, {"t.dbf", "a.mdb"}, kVersion120, kVersion40, ""},  // the settings give way
      {kProgram, {"t.dbf", "a.mdb"}, kVersion30, kVersion30, ""},
      {kProgram, {"t.dbf"}, kVersion120, kVersion120, ""},  // derived targets follow the version
      {kProgram, {"/VER=4", "t.dbf", "b.accdb"}, kVersion40, kVersion120, ""},
      {kProgram, {"/VER=1", "t.dbf", "b.mdb"}, kVersion40, kVersion30, ""},
      {kProgram, {"/VER=4", "t.dbf", "b.mdb"}, kVersion40, kVersion120,
       "note on argument: /VER=4 (a version 12.0 database is written into b.mdb, whose name says "
       "an .mdb format (1.0 to 4.0))"},
      {kProgram, {"t.dbf", "c.accdb", "/VER=0"}, kVersion40, kVersion40,
       "note on argument: /VER=0 (a version 4.0 database is written into c.accdb, whose name "
       "says version 12.0)"},
      {kProgram, {"/VER=12", "t.dbf", "d.accdb"}, kVersion40, kVersion120,
       "refused argument: /VER=12 (the format is 0 (version 4.0), 1 (3.0), 2 (2.0), 3 (1.0) or 4 "
       "(12.0, .accdb))"},
      // The library's version 4 is 4.0, so an .accdb name always disagrees.
      {kLibrary, {"/VER=4", "t.dbf", "e.mdb"}, kVersion40, kVersion120, ""},
      {kLibrary, {"t.dbf", "f.mdb"}, kVersion40, kVersion40, ""},
      {kLibrary, {"/VER=4", "t.dbf", "g.accdb"}, kVersion40, kVersion120,
       "note on argument: /VER=4 (a version 4.0 database is written into g.accdb, whose name says "
       "version 12.0; the library makes no version 12.0 databases)"},
      {kLibrary, {"t.dbf", "h.accdb"}, kVersion40, kVersion40,
       "note on argument: h.accdb (a version 4.0 database is written into h.accdb, whose name "
       "says version 12.0; the library makes no version 12.0 databases)"},
  };
  for (const auto& c : cases) {
    std::string label = c.face == kLibrary ? "library: " : "";
    for (const std::string& a : c.arguments) label += a + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "varnholtwiz");
    ConversionJob job;
    // Stands for a version loaded before the arguments are read, which an .mdb or .accdb name may
    // override in the program.
    job.version = c.settingsVersion;
    const std::vector<ArgumentNote> notes = parseArguments(job, arguments, c.face);
    EXPECT_EQ(job.version, c.version);
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      // This must be an ASSERT: with an empty list the next line would read an element that does
      // not exist.
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(describeNote(notes[0]), c.note);
    }
  }
  // Every value but the five digits is refused, and refused stops a run.
  for (const char* value : {"/VER=99", "/VER=4.0", "/VER=", "/VER=-1", "/ver= 1"}) {
    SCOPED_TRACE(value);
    ConversionJob job;
    const std::vector<std::string> arguments = {"varnholtwiz", value};
    // These values fail because none has exactly one character after the "="; in "/ver= 1" the
    // blank counts as well. A single wrong character is covered by the "/VER=x" row of the first
    // table.
    EXPECT_TRUE(anyRefused(parseArguments(job, arguments)));
  }
}

// The expected path is built from the same programFolder call, so the test holds wherever it is
// run from.
TEST(ParseArguments, StatusWithoutValueNamesAFileBesideTheProgram) {
  ConversionJob job = parsed({"/status"});
  EXPECT_EQ(textField(job.statusPath), platform::programFolder() + "status.log");
  // With an empty folder the check above would also pass for a bare "status.log", which would not
  // be beside the program.
  EXPECT_FALSE(platform::programFolder().empty());
}

TEST(ParseArguments, LongValuesAreRefusedNeverCutAndTypeChangesStopAtTheirLimit) {
  // A path as long as Linux allows fits; one byte more is refused.
  const std::string longest = "/" + std::string(kPathFieldSize - 6, 'p') + ".dbf";
  // One "/", kPathFieldSize - 6 letters and the four characters of ".dbf" add up to kPathFieldSize
  // - 1, which leaves just the byte for the closing null.
  ASSERT_EQ(longest.size(), kPathFieldSize - 1);
  // Apart from the first, these are chosen around the limits: a target of 4096 + 4 = 4100 bytes,
  // an order text of 100 where 99 fit, a filter of 305 that shrinks to 301, and a status path of
  // 304 that fits.
  std::vector<std::string> arguments = {
      longest, std::string(kPathFieldSize, 't') + ".mdb", "/ORDER=" + std::string(100, 'o'),
      "/FILTER=" + std::string(150, 'a') + ".AND." + std::string(150, 'b'),
      "/STATUS=" + std::string(300, 's') + ".log"};
  // Five more than the list holds, numbered from 0, so the entries F2048 to F2052 are the ones
  // turned away.
  for (size_t i = 0; i < kMaxTypeChanges + 5; ++i)
    arguments.push_back("/CT:F" + std::to_string(i) + "=N");
  arguments.insert(arguments.begin(), "varnholtwiz");
  ConversionJob job;
  const std::vector<ArgumentNote> notes = parseArguments(job, arguments);
  EXPECT_EQ(textField(job.sourcePath), longest);
  // A refused value leaves its field untouched, which on a new job means empty and not a shortened
  // text.
  EXPECT_EQ(textField(job.targetPath), "");
  EXPECT_EQ(textField(job.orderText), "");
  EXPECT_EQ(textField(job.filter), "");               // rewritten it still has 301 characters
  EXPECT_EQ(textField(job.statusPath).size(), 304u);  // a path: 259 is no limit
  ASSERT_EQ(job.typeChanges.size(), kMaxTypeChanges);
  EXPECT_EQ(job.typeChanges.back(), "F2047=N");

  EXPECT_TRUE(anyRefused(notes));
  // Three refusals, for the target, the order and the filter, and one note for each of the five
  // surplus type changes. The refused target leaves targetPath empty, so the check of the format
  // adds no note.
  ASSERT_EQ(notes.size(), 3u + 5u);
  // Notes keep the order of the arguments, so the refusals have indexes 0 to 2 and the first
  // surplus type change has 3.
  EXPECT_EQ(notes[0].kind, ArgumentNote::Kind::Refused);
  EXPECT_EQ(notes[0].reason, "a path may have at most 4095 bytes, it has 4100");
  EXPECT_EQ(notes[1].reason, "this value may have at most 99 bytes, it has 100");
  EXPECT_EQ(notes[2].reason, "this value may have at most 259 bytes, it has 301");
  EXPECT_EQ(notes[3].kind, ArgumentNote::Kind::Ignored);
  EXPECT_EQ(notes[3].argument, "/CT:F2048=N");
  // A long argument is shown by its start and end, not in full.
  const std::string line = describeNote(notes[0]);
  // rfind with position 0 can match only at the very start, so this tests how the line begins.
  EXPECT_EQ(line.rfind("refused argument: tttt", 0), 0u);
  // The last 40 bytes are 36 letters and ".mdb", so there are letters on both sides of the dots.
  EXPECT_NE(line.find("tttt...tttt"), std::string::npos);
  EXPECT_NE(line.find("tttt.mdb (a path may have"), std::string::npos);
  // The line comes to 191 characters: 18 for the opening words, 80 + 3 + 40 for the argument, and
  // 50 for the reason with its blank and brackets.
  EXPECT_LT(line.size(), 200u);
}

// Compares the full text of each note, so a change of wording in the parser has to be made here
// too.
TEST(ParseArguments, EachIgnoredArgumentIsNamedWithItsReason) {
  // "./db/" stands in the table because it is the spelling advised for "db/": following the advice
  // must give no further note.
  const struct {
    std::string argument;
    std::string line;  // empty: the argument is taken, no note
  } cases[] = {
      {"db/", "ignored argument: db/ (too short to classify; write ./db/)"},
      {"ab", "ignored argument: ab (too short to classify; write it as a longer path)"},
      {"", "ignored argument:  (empty)"},
      {"/Batch=1", "ignored argument: /Batch=1 (no such option; see varnholtwiz --help)"},
      {"-x", "ignored argument: -x (no such option; see varnholtwiz --help)"},
      {"/CT:AGE",
       "ignored argument: /CT:AGE (no \"=\" between the field and its type; write "
       "/CT:NAME=type)"},
      {"/srv/out/", ""},
      {"./db/", ""},
      {"/LANG=Cyrilic", ""},  // a language is judged when the run resolves it
      {"/SILENT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ConversionJob job;
    const std::vector<std::string> arguments = {"varnholtwiz", c.argument};
    const std::vector<ArgumentNote> notes = parseArguments(job, arguments);
    if (c.line.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(describeNote(notes[0]), c.line);
      // An ignored argument must not stop a run, in contrast to a refused one.
      EXPECT_FALSE(anyRefused(notes));
    }
  }
}

TEST(ParseArguments, ArgvFormSkipsTheProgramAndNullEntries) {
  // The first entry is a real option on purpose: if the parser read argv[0], silent would become
  // 1. The null in the middle shows that it is skipped and does not end the list, since "a.dbf"
  // after it is still taken.
  const char* argv[] = {"/SILENT", "/BATCH", nullptr, "a.dbf"};
  ConversionJob job;
  // The count includes the null entry; with 3 the source would be left out.
  parseArguments(job, 4, argv);
  EXPECT_EQ(job.silent, 0);
  EXPECT_EQ(job.batch, 1);
  EXPECT_STREQ(job.sourcePath, "a.dbf");
  EXPECT_EQ(readLeadingInteger("99999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the lowest value
  // cannot be written as a plain negative int literal.
  EXPECT_EQ(readLeadingInteger("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(readLeadingInteger("+12x"), 12);
}

}  // namespace
