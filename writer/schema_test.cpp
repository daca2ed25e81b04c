/*
 * Checks how source table fields become column names, type texts and SQL statement texts, and how
 * field maps and containers supply long names. Most tests write a small table to a temporary
 * directory, open it through DbfTable and compare whole strings from the schema functions, so
 * blanks and column order count too. Selected columns carry the field index, name and type that
 * the statement builders then join together. The container tests read shared fixture tables
 * instead of writing their own.
 */
#include "writer/schema.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "dbf/dbf_table.h"
#include "tests/support/fixtures.h"
#include "writer/container_names.h"
#include "tests/support/test_dbf.h"

namespace writer {
namespace {

// A failed open is recorded here but does not end the test: the caller still receives the null
// pointer, so it asserts on the result before using it.
std::unique_ptr<DbfTable> openTable(const testsupport::TempDir& dir, const std::string& name,
                                    const testdbf::TableLayout& layout) {
  testdbf::write(dir / name, layout);
  auto table = DbfTable::Open((dir / name).string());
  EXPECT_TRUE(table) << name;
  return table;
}

TEST(ColumnTypeText, MapsEveryTypeLetter) {
  struct Case {
    testdbf::FieldLayout field;
    bool logicalAsChar;
    const char* expected;
  };
  // The rows sit on both sides of each threshold. A numeric field without decimals stays int at 9
  // digits and turns float at 10, while N5_2 is float at 5 digits because it has decimals. Letters
  // without a case of their own, such as '+' and 'O', get the table's own type name if the letter
  // is known, and a varchar sized by the field if not, as for 'Z'.
  const Case cases[] = {
      {{"C254", 'C', 254}, false, "varchar(254)"},
      {{"C1", 'C', 1}, false, "varchar(1)"},
      {{"N9", 'N', 9, 0}, false, "int"},
      {{"N10", 'N', 10, 0}, false, "float"},
      {{"N5_2", 'N', 5, 2}, false, "float"},
      {{"F3", 'F', 3, 0}, false, "int"},
      {{"I", 'I', 4}, false, "int"},
      {{"Y", 'Y', 8, 4}, false, "float"},
      {{"B8", 'B', 8}, false, "float"},
      {{"B10", 'B', 10}, false, "memo"},
      {{"D", 'D', 8}, false, "DateTime"},
      {{"T", 'T', 8}, false, "DateTime"},
      {{"L", 'L', 1}, false, "logical"},
      {{"LC", 'L', 1}, true, "varchar(1)"},
      {{"M", 'M', 10}, false, "memo"},
      {{"G", 'G', 10}, false, "memo"},
      {{"PLUS", '+', 4}, false, "Integer"},
      {{"O8", 'O', 8}, false, "Double"},
      {{"AT", '@', 8}, false, "DateTime"},
      {{"Q", 'Q', 10}, false, "Varbinary"},
      // Types the engine has no such name for: the nearest Access type.
      {{"W", 'W', 4}, false, "longbinary"},
      {{"P", 'P', 4}, false, "longbinary"},
      {{"VBIN", 'V', 12, 0, kFieldBinary}, false, "varbinary(12)"},
      {{"V", 'V', 12, 0, kFieldNullable}, false, "varchar(12)"},
      {{"MBIN", 'M', 4, 0, kFieldBinary}, false, "longbinary"},
      {{"GBIN", 'G', 4, 0, kFieldBinary}, false, "longbinary"},
      {{"MODTIME", '=', 8}, false, "DateTime"},
      {{"ROWVER", '^', 8}, false, "float"},
      {{"Z", 'Z', 5}, false, "varchar(5)"},
      {{"Z0", 'Z', 0}, false, "varchar(1)"},
      // Width 0: Access has no column of size 0.
      {{"C0", 'C', 0}, false, "varchar(1)"},
      {{"V0", 'V', 0, 0, kFieldNullable}, false, "varchar(1)"},
      {{"VBIN0", 'V', 0, 0, kFieldBinary}, false, "varbinary(1)"},
  };
  testsupport::TempDir dir;
  testdbf::TableLayout layout;
  layout.version = 0x30;  // Visual FoxPro letters are valid there
  // Fields are added in the order of the cases, so field i of the table belongs to cases[i] in the
  // loop below.
  for (const Case& c : cases) layout.fields.push_back(c.field);
  auto table = openTable(dir, "types.dbf", layout);
  ASSERT_TRUE(table);
  // Stops here if the table holds another number of fields, since the loop indexes cases by field
  // number.
  ASSERT_EQ(table->FieldCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < table->FieldCount(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ColumnTypeText(c.logicalAsChar, *table, i), c.expected) << c.field.name;
  }
}

// The longest varchar is 254, so 255 is the first length that becomes memo. The second field has
// 44 + 1 * 256 = 300 bytes; judged by its length byte alone it would come out as varchar(44).
TEST(ColumnTypeText, LongCharacterFieldsBecomeMemo) {
  testsupport::TempDir dir;
  // A FoxPro character field of 300 bytes: length byte 44, high byte 1.
  testdbf::TableLayout layout{0x30, {{"C255", 'C', 255}, {"C300", 'C', 44, 1}}, {}, {}, {}};
  auto table = openTable(dir, "long.dbf", layout);
  ASSERT_TRUE(table);
  EXPECT_EQ(ColumnTypeText(false, *table, 0), "memo");
  EXPECT_EQ(table->FieldLength(1), 300);
  EXPECT_EQ(ColumnTypeText(false, *table, 1), "memo");
}

class PeopleTable : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so the tests use table_ without
  // checking it again.
  void SetUp() override {
    spec_.version = 0x83;
    spec_.fields = {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"PRICE", 'N', 10, 2},
                    {"BORN", 'D', 8},  {"OK", 'L', 1},  {"NOTES", 'M', 10}};
    table_ = openTable(dir_, "people.dbf", spec_);
    ASSERT_TRUE(table_);
  }
  // Members are destroyed in reverse order, so the table goes before the directory object that its
  // file was written under.
  testsupport::TempDir dir_;
  testdbf::TableLayout spec_;
  std::unique_ptr<DbfTable> table_;
};

TEST_F(PeopleTable, CreateAndInsertTexts) {
  // Default options select every field, and a default name source leaves the stored names in
  // place.
  const auto columns = SelectColumns({}, *table_, {});
  EXPECT_EQ(CreateTableStatement("people", columns),
            "CREATE TABLE [people] ([NAME] varchar(20), [AGE] int, [PRICE] float, "
            "[BORN] DateTime, [OK] logical, [NOTES] memo)");
  EXPECT_EQ(DropTableStatement("people"), "DROP TABLE [people] ");
  // The statement follows the vector it is given, not the table: fields 1 and 3 alone give AGE and
  // BORN.
  std::vector<Column> two{columns[1], columns[3]};
  EXPECT_EQ(InsertPrefix("people", two), "INSERT INTO [people]  ([AGE] , [BORN] ) VALUES (");
}

TEST_F(PeopleTable, ColumnsOptionSelectsByNameOrRange) {
  // Joins the selected names with a ";" after each, so one comparison shows both which fields were
  // taken and their order.
  auto names = [&](const SchemaOptions& options) {
    std::string out;
    for (const auto& c : SelectColumns(options, *table_, {})) out += c.name + ";";
    return out;
  };
  SchemaOptions byName;
  // The list names NOTES first, yet the result is in field order, because the fields are walked
  // and each is looked up in the list. The search is for ",AGE," with both commas, so a name that
  // is only part of a longer one does not match.
  byName.columnList = ",NOTES,AGE,";
  EXPECT_EQ(names(byName), "AGE;NOTES;");
  SchemaOptions range;
  // The leading digit only switches to range mode; the bounds come from the two numbers. Positions
  // count from 1, so 2 to 4 are the fields with indexes 1 to 3.
  range.columnList = "2-4";
  range.firstColumn = 2;
  range.lastColumn = 4;
  EXPECT_EQ(names(range), "AGE;PRICE;BORN;");
  SchemaOptions single;
  single.columnList = "5";
  single.firstColumn = single.lastColumn = 5;
  EXPECT_EQ(names(single), "OK;");
  SchemaOptions openEnded;
  openEnded.columnList = "5-";
  // lastColumn stays 0, which is below firstColumn, so the range runs to the field count:
  // positions 5 and 6.
  openEnded.firstColumn = 5;
  EXPECT_EQ(names(openEnded), "OK;NOTES;");
}

TEST_F(PeopleTable, ChangeTypeSetsTheColumnTypeAndRefusesOddTypeTexts) {
  SchemaOptions options;
  // Field names match in any case, so "age=float" and "AGE=text(5)" both address AGE and the later
  // one decides.
  options.typeChanges = {"age=float", "PRICE=decimal(10,2)", "AGE=text(5)"};
  const auto columns = SelectColumns(options, *table_, {});
  EXPECT_EQ(columns[1].type, "text(5)");  // the last entry for a field wins
  EXPECT_EQ(columns[2].type, "decimal(10,2)");
  EXPECT_FALSE(UnusableTypeText(columns));
  // The type text is everything after the first '='. The scan stops at ')' where only '(' may
  // follow the type name, so the text is refused and handed back unchanged.
  options.typeChanges = {"AGE=int) ; DROP TABLE [x"};
  EXPECT_EQ(UnusableTypeText(SelectColumns(options, *table_, {})), "int) ; DROP TABLE [x");
}

TEST_F(PeopleTable, NameWithClosingBracketIsRefused) {
  auto columns = SelectColumns({}, *table_, {});
  EXPECT_FALSE(UnusableName("people", columns));
  EXPECT_EQ(UnusableName("peo]ple", columns), "peo]ple");
  // The table name is tested before the columns; here it is acceptable, so the column's name is
  // what comes back.
  columns[2].name = "Price]";
  EXPECT_EQ(UnusableName("people", columns), "Price]");
}

TEST(SelectColumns, NullFlagsFieldIsLeftOut) {
  testsupport::TempDir dir;
  testdbf::TableLayout layout{0x30, {{"A", 'C', 2}, {"_NullFlags", '0', 1}, {"B", 'I', 4}}, {}, {}, {}};
  auto table = openTable(dir, "vfp.dbf", layout);
  ASSERT_TRUE(table);
  SchemaOptions options;
  options.hasNullFlags = true;
  EXPECT_EQ(CreateTableStatement("vfp", SelectColumns(options, *table, {})),
            "CREATE TABLE [vfp] ([A] varchar(2), [B] int)");
  // The field is dropped only when the option is set; without it, the same name is an ordinary
  // column and all three remain.
  options.hasNullFlags = false;
  EXPECT_EQ(SelectColumns(options, *table, {}).size(), 3u);
}

// Field maps: the lines read, the names stored and the fields selected.
class FieldMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testdbf::TableLayout layout{0x03, {{"CUSTNO", 'N', 5}, {"NAME", 'C', 10}, {"CITY", 'C', 10}},
                            {}, {}, {}};
    table_ = openTable(dir_, "cust.dbf", layout);
    ASSERT_TRUE(table_);
  }
  // Changes table_ as well as returning the source: the long names are stored in the table, and
  // SelectColumns reads them from there. The returned source must therefore be used with this same
  // table.
  LongNameSource load(const std::string& text) {
    const auto path = dir_ / "map.ini";
    {
      // The inner block closes the stream, so the text is completely written before the file is
      // opened for reading.
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    LongNameSource source;
    source.kind = LongNameSource::Kind::FieldMap;
    source.fieldMap = ReadFieldMap(f);
    std::fclose(f);
    table_->hasLongNames = true;
    source.matchCount = LoadFieldMap(source.fieldMap, *table_);
    return source;
  }
  std::string create(const LongNameSource& source) {
    return CreateTableStatement("cust", SelectColumns({}, *table_, source));
  }
  testsupport::TempDir dir_;
  std::unique_ptr<DbfTable> table_;
};

TEST_F(FieldMapTest, SelectsAndRenamesTheNamedFields) {
  // The line starting with ';' does not count, so CITY is left out, and the blank line does not
  // end the map, since NAME after it is still read.
  const auto source = load("CUSTNO=Customer number\r\n;CITY=Town\r\n\r\nNAME=Customer name\n");
  EXPECT_EQ(source.matchCount, 2);
  EXPECT_EQ(create(source),
            "CREATE TABLE [cust] ([Customer number] int, [Customer name] varchar(10))");
}

TEST_F(FieldMapTest, KeysNamingNoFieldSelectNothing) {
  const auto source = load("OTHER=Other\n");
  // With this count the map does not restrict the fields, so all three stay. Names still come from
  // the table's long names, which here equal the stored ones.
  EXPECT_EQ(source.matchCount, kNoFieldSelection);
  EXPECT_EQ(create(source), "CREATE TABLE [cust] ([CUSTNO] int, [NAME] varchar(10), "
                            "[CITY] varchar(10))");
}

TEST_F(FieldMapTest, KeysInAnyCaseRenameAndSelect) {
  const auto source = load("custno=Customer number\nCity=Town\n");
  EXPECT_EQ(source.matchCount, 2);
  EXPECT_STREQ(table_->FieldLongName(0), "Customer number");
  EXPECT_EQ(create(source), "CREATE TABLE [cust] ([Customer number] int, [Town] varchar(10))");
}

TEST_F(FieldMapTest, AnUnterminatedLastLineIsReadWholeAndLongNamesAreCut) {
  for (const char* last : {"CITY=Town", "CITY=Town\r", "CITY=Town\r\n"}) {
    SCOPED_TRACE(last);
    // Each pass overwrites the same map file and loads it into the same table. The 40-character
    // name is cut to 31, and the rest of its line must not disturb the CITY line after it.
    const auto source = load("NAME=" + std::string(40, 'x') + "\n" + last);
    EXPECT_EQ(std::string(table_->FieldLongName(1)), std::string(31, 'x'));
    EXPECT_STREQ(table_->FieldLongName(2), "Town");
    EXPECT_EQ(source.matchCount, 2);
  }
}

TEST(ContainerLongNames, NamesFromTheContainerOrStoredNames) {
  SKIP_WITHOUT_SHARED();
  const auto folder = testsupport::sharedDir() / "fixtures/dbf/infused-dbf/foxprodb";
  auto table = DbfTable::Open((folder / "calls.dbf").string());
  auto container = DbfTable::Open((folder / "FOXPRO-DB-TEST.DBC").string());
  ASSERT_TRUE(table && container);
  container->trimMode = 1;
  const auto names = ContainerLongNames(*table, *container, "calls");
  ASSERT_EQ(names.size(), static_cast<size_t>(table->FieldCount()));
  // The container lists the long names of calls.dbf's fields in field order.
  EXPECT_EQ(names[0], "call_id");
  EXPECT_EQ(names[1], "contact_id");
  // The single-field call takes a field index, and the table name matches in upper case as well as
  // in lower case.
  EXPECT_EQ(ContainerLongName(*table, 4, *container, "CALLS"), "subject");
  // A table the container does not describe keeps its stored names.
  const auto others = ContainerLongNames(*table, *container, "nosuchtable");
  EXPECT_EQ(others[0], table->FieldName(0));
  // A plain table as container: stored names.
  auto plain = DbfTable::Open((folder / "contacts.dbf").string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(ContainerLongNames(*table, *plain, "calls")[1], table->FieldName(1));
}

// A container that lists a table's indexes before its fields (as this one
// does for OrderDetails: productid, orderid and primarykey come first): the
// columns are named by the Field records only.
TEST(ContainerLongNames, IndexRecordsBeforeTheFieldsAreNotNames) {
  SKIP_WITHOUT_SHARED();
  const auto folder = testsupport::sharedDir() / "fixtures/dbf/xsharp/northwind";
  auto table = DbfTable::Open((folder / "orderdetails.dbf").string());
  auto container = DbfTable::Open((folder / "northwind.dbc").string());
  ASSERT_TRUE(table && container);
  container->trimMode = 1;
  // Comparing the whole list catches a shift as well as a wrong name: taking records by position
  // alone would name the first column productid.
  EXPECT_EQ(ContainerLongNames(*table, *container, "orderdetails"),
            (std::vector<std::string>{"orderid", "productid", "unitprice", "quantity", "discount"}));
}

}  // namespace
}  // namespace writer
