#include "job/arguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job/job_test_support.h"
#include "platform/paths.h"

namespace {

ConversionJob parsed(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "varnholtwiz");
  ConversionJob job;
  parseArguments(job, arguments);
  return job;
}

struct Case {
  std::vector<std::string> arguments;
  std::function<void(ConversionJob&)> expect;  // what the arguments change on a fresh job
};

TEST(ParseArguments, EachRuleSetsItsFieldAndNothingElse) {
  const Case cases[] = {
      {{"-batch"}, [](ConversionJob& j) { j.batch = 1; }},
      {{"/BATCH", "/Batch=1"}, [](ConversionJob& j) { j.batch = 1; }},
      {{"/Batch=1", "/nonsense", "abc", ""}, [](ConversionJob&) {}},
      {{"/a.dbf", "/data/b.DBF", "/c.dbf"},
       [](ConversionJob& j) {
         setTextField(j.sourcePath, "/a.dbf");
         setTextField(j.outputFolder, "/data/b.DBF");
       }},
      {{"a.dbf", "b.dbf"},
       [](ConversionJob& j) {
         setTextField(j.sourcePath, "a.dbf");
         setTextField(j.outputFolder, "b.dbf");
       }},
      {{"x.MDB", "y.accdb"}, [](ConversionJob& j) { setTextField(j.targetPath, "y.accdb"); }},
      {{"names.dbc"}, [](ConversionJob& j) { setTextField(j.dbcPath, "names.dbc"); }},
      {{"map.INI"}, [](ConversionJob& j) { setTextField(j.dbcPath, "map.INI"); }},
      {{"/STATUS=/var/st.ini"},
       [](ConversionJob& j) { setTextField(j.dbcPath, "/STATUS=/var/st.ini"); }},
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
      {{"/LANG=Cyrillic"}, [](ConversionJob& j) { j.languageName = "Cyrillic"; }},
      {{"/VER=4"}, [](ConversionJob& j) { j.version = 4; }},
      {{"/VER=4", "/VER=x"}, [](ConversionJob&) {}},
      {{"/AUTOLIMIT=25abc", "/MAXLEN=-3"},
       [](ConversionJob& j) {
         j.autoLimit = 25;
         j.maxLength = -3;
       }},
      {{"/SKIPDEL"}, [](ConversionJob& j) { j.skipDeleted = 1; }},
      {{"/RECORDS=0", "/LOG", "/WAIT", "/SILENT", "/OPEN=0"},
       [](ConversionJob& j) {
         j.importRecords = 0;
         j.logEnabled = j.wait = j.silent = 1;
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
         j.firstColumn = j.lastColumn = 3;
       }},
      {{"/CT:PRICE=N(10,2)", "/CT:NOEQUALS", "/CHANGETYPE:name=C(5)"},
       [](ConversionJob& j) {
         j.typeChanges = {"PRICE=N(10,2)", "name=C(5)"};
       }},
      {{"/ORDER=NAME,CITY"}, [](ConversionJob& j) { setTextField(j.orderText, "NAME,CITY"); }},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.arguments) label += a + " ";
    SCOPED_TRACE(label);
    ConversionJob expected;
    c.expect(expected);
    EXPECT_EQ(jobtest::describeOptions(parsed(c.arguments)), jobtest::describeOptions(expected));
  }
}

TEST(ParseArguments, StatusWithoutValueNamesAFileBesideTheProgram) {
  ConversionJob job = parsed({"/status"});
  EXPECT_EQ(textField(job.statusPath), platform::programFolder() + "status.log");
  EXPECT_FALSE(platform::programFolder().empty());
}

TEST(ParseArguments, LongValuesAreCutAndTypeChangesStopAtTheirLimit) {
  std::vector<std::string> arguments = {
      std::string(300, 'f') + ".dbf", "/ORDER=" + std::string(150, 'o'),
      "/FILTER=" + std::string(150, 'a') + ".AND." + std::string(150, 'b')};
  for (size_t i = 0; i < kMaxTypeChanges + 5; ++i)
    arguments.push_back("/CT:F" + std::to_string(i) + "=N");
  ConversionJob job = parsed(arguments);
  EXPECT_EQ(textField(job.sourcePath), std::string(259, 'f'));
  EXPECT_EQ(textField(job.orderText), std::string(99, 'o'));
  // Rewritten first, then cut: "&" counts as one character.
  EXPECT_EQ(textField(job.filter), std::string(150, 'a') + "&" + std::string(108, 'b'));
  ASSERT_EQ(job.typeChanges.size(), kMaxTypeChanges);
  EXPECT_EQ(job.typeChanges.back(), "F2047=N");
}

TEST(ParseArguments, ArgvFormSkipsTheProgramAndNullEntries) {
  const char* argv[] = {"/SILENT", "/BATCH", nullptr, "a.dbf"};
  ConversionJob job;
  parseArguments(job, 4, argv);
  EXPECT_EQ(job.silent, 0);
  EXPECT_EQ(job.batch, 1);
  EXPECT_STREQ(job.sourcePath, "a.dbf");
  EXPECT_EQ(readLeadingInteger("99999999999"), 2147483647);
  EXPECT_EQ(readLeadingInteger("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(readLeadingInteger("+12x"), 12);
}

}  // namespace
