/*
 * Checks the exact SQL and report lines that come from turning a table's index files into Access
 * indexes. Each test puts tables and index files in a temporary directory, then runs
 * CreateTableKeys with a callback that records statements, so no database engine is involved. The
 * keys returned by two such runs are then passed to PlanRelations, once the test has given them a
 * target path. Lists are compared whole, so a change in wording or order fails a test.
 */
#include "writer/table_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "dbf/dbf_table.h"
#include "job/conversion_job.h"
#include "tests/support/fixtures.h"
#include "tests/support/index_files.h"
#include "tests/support/test_dbf.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using namespace testindex;

const fs::path kKeys = fs::path(VARNHOLT_SOURCE_DIR) / "tests/fixtures/keys";

// Runs CreateTableKeys over `table` with every field a column of its own
// name; the statements it would execute are recorded, and those that
// `refused` names are rejected as an engine would reject duplicate keys.
struct KeysRun {
  // In the order sent, including those that `refused` rejects.
  std::vector<std::string> statements;
  KeysOutcome outcome;
};
// The table takes the file's stem as its name, so people.dbf yields statements on [people].
KeysRun createKeys(const fs::path& table, const std::set<std::string>& refused = {},
                   bool skipDeleted = false, const std::string& dbc = {}) {
  auto t = DbfTable::Open(table.string());
  EXPECT_TRUE(t) << table;
  std::vector<Column> columns;
  for (int i = 0; i < t->FieldCount(); ++i) {
    const bool memo = t->IsMemoField(i);
    // Dates and numbers become varchar(20) as well; no row is ever stored, so only the memo type
    // is told apart.
    columns.push_back({i, t->FieldName(i), memo ? "memo" : "varchar(20)", false});
  }
  ConversionJob job;
  job.skipDeleted = skipDeleted ? 1 : 0;
  setTextField(job.dbcPath, dbc);
  KeysRun run;
  // The last callback reports the transaction as still alive after an error, so a rejected unique
  // index can be followed by a second attempt.
  run.outcome = CreateTableKeys(
      job, *t, columns, table.stem().string(),
      [&](const std::string& s) {
        // Recorded before the throw, so that a rejected statement still shows up in the list ahead
        // of its replacement.
        run.statements.push_back(s);
        // The whole statement text must match: rejecting "CREATE UNIQUE INDEX ..." lets the same
        // index without UNIQUE through.
        if (refused.count(s)) throw EngineError(0x800A0BC6, "DAO.Database", "duplicate values");
      },
      [](const EngineError&) { return false; });
  return run;
}

testdbf::TableLayout people() {
  testdbf::TableLayout t;
  t.fields = {{"NAME", 'C', 10}, {"CITY", 'C', 10}, {"BORN", 'D', 8}, {"NOTES", 'M', 10}};
  t.records = {{"Ann", "Oslo", "19800101", ""}, {"Bob", "Rome", "19900202", ""}};
  return t;
}

// Single-index files beside a table: each tag is an index or a named refusal,
// and a damaged file is named without stopping the others.
TEST(TableKeys, EachTagIsAnIndexOrARefusalWithItsReason) {
  testsupport::TempDir dir;
  testdbf::write(dir / "people.dbf", people());
  // UPPER and DTOS vanish from the result: the key becomes the plain columns [CITY], [BORN].
  writeBytes(dir / "people_city.ndx", ndxHeader("UPPER(CITY)+DTOS(BORN)", true));
  writeBytes(dir / "people_expr.ndx", ndxHeader("SUBSTR(NAME,1,3)"));
  writeBytes(dir / "people_memo.ndx", ndxHeader("NOTES"));
  // Forty bytes are too few to hold the file header, which is the reason the message gives.
  writeBytes(dir / "people_zz.ndx", Bytes(40, 7));
  // LIVE has a plain field as its key and is refused for its filter alone.
  writeBytes(dir / "people.mdx", mdxFile({{"NAME", "NAME", "", false, true},
                                          {"LIVE", "NAME", "BORN > CTOD('01/01/85')"}}));
  const KeysRun run = createKeys(dir / "people.dbf");
  EXPECT_EQ(run.statements, (std::vector<std::string>{
                                "CREATE INDEX [NAME] ON [people] ([NAME] DESC)",
                                "CREATE INDEX [people_city] ON [people] ([CITY], [BORN])",
                            }));
  // The damaged file comes first although its name sorts last; the refused tags follow, those of
  // people.mdx before those of the .ndx files.
  const std::vector<std::string> expected = {
      "The index file \"" + (dir / "people_zz.ndx").string() +
          "\" is damaged or of an unknown kind: the file header lies past the end of the file.",
      "The index tag \"LIVE\" of \"people.mdx\" is not converted: it has a FOR filter (BORN > "
      "CTOD('01/01/85')), and an Access index holds every record.",
      "The index tag \"people_expr\" of \"people_expr.ndx\" is not converted: its key "
      "(SUBSTR(NAME,1,3)) is not a field or fields joined by \"+\".",
      "The index tag \"people_memo\" of \"people_memo.ndx\" is not converted: the field "
      "\"NOTES\" is a memo or binary column, which Access cannot index.",
  };
  EXPECT_EQ(run.outcome.problems, expected);
  EXPECT_EQ(run.outcome.created.size(), 2u);
}

// A candidate key over duplicate data: the index is kept without UNIQUE and the
// message says why. region.cdx's one tag, REGIONID, is a candidate key.
TEST(TableKeys, DuplicatesUnderACandidateKeyMakeAnOrdinaryIndex) {
  testsupport::TempDir dir;
  testdbf::TableLayout t;
  t.fields = {{"REGIONID", 'N', 4}, {"REGIONDESC", 'C', 20}};
  // Both records have REGIONID 1, but nothing here looks at them: the first run succeeds on the
  // same data, and only the `refused` set makes the second one fail.
  t.records = {{"1", "East"}, {"1", "West"}};
  testdbf::write(dir / "region.dbf", t);
  fs::copy_file(kKeys / "northwind/region.cdx", dir / "region.cdx");
  const std::string unique = "CREATE UNIQUE INDEX [REGIONID] ON [region] ([REGIONID])";
  const KeysRun clean = createKeys(dir / "region.dbf");
  EXPECT_EQ(clean.statements, std::vector<std::string>{unique});
  EXPECT_TRUE(clean.outcome.problems.empty());

  const KeysRun dup = createKeys(dir / "region.dbf", {unique});
  EXPECT_EQ(dup.statements, (std::vector<std::string>{
                                unique, "CREATE INDEX [REGIONID] ON [region] ([REGIONID])"}));
  ASSERT_EQ(dup.outcome.problems.size(), 1u);
  // The closing words about deleted records fit this run, which leaves skipDeleted off.
  EXPECT_EQ(dup.outcome.problems[0],
            "The index tag \"REGIONID\" of \"region.cdx\" is created as a non-unique index: the "
            "converted records break its unique key (duplicate values); deleted records were "
            "converted too.");
}

// The container names the primary key; its relations join tables of one run.
TEST(TableKeys, ContainerPrimaryKeysAndRelations) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const fs::path northwind = testsupport::sharedDir() / "fixtures/dbf/xsharp/northwind";
  for (const char* f : {"region.dbf", "territories.dbf", "northwind.dbc", "northwind.dct"})
    fs::copy_file(northwind / f, dir / f);
  for (const char* f : {"region.cdx", "territories.cdx"})
    fs::copy_file(kKeys / "northwind" / f, dir / f);

  // The same region.cdx gives a plain UNIQUE index in the test above; with the container beside
  // the table, the statement gains WITH PRIMARY.
  const KeysRun region = createKeys(dir / "region.dbf", {}, true);
  EXPECT_EQ(region.statements, std::vector<std::string>{
                                   "CREATE UNIQUE INDEX [REGIONID] ON [region] ([REGIONID]) "
                                   "WITH PRIMARY"});
  EXPECT_TRUE(region.outcome.problems.empty());
  const KeysRun territories = createKeys(dir / "territories.dbf", {}, true);

  std::vector<ConvertedKeys> converted = {region.outcome.keys, territories.outcome.keys};
  // Relations are planned only within one database, so both tables need the same path here.
  for (ConvertedKeys& k : converted) k.targetPath = "one.mdb";
  const std::vector<PlannedRelation> plans = PlanRelations(converted);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].statement,
            "ALTER TABLE [territories] ADD CONSTRAINT [territoriesregion] FOREIGN KEY "
            "([REGIONID]) REFERENCES [region] ([REGIONID])");
  converted[1].targetPath = "other.mdb";
  // A relation across two databases is still listed, with a refusal in place of a statement.
  EXPECT_EQ(PlanRelations(converted)[0].refusal, "the two tables went into different databases");
  converted.pop_back();
  // With territories gone, one side of the relation was not converted, and it is left out
  // altogether, not refused.
  EXPECT_TRUE(PlanRelations(converted).empty());
}

}  // namespace
}  // namespace writer
