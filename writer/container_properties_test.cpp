/*
 * Exercises the conversion of container and dBase level 7 field properties into Access settings,
 * along with the translation of default values. Each larger test writes a small table to a
 * temporary folder, opens it, and describes the converted rows separately in a StoredColumns,
 * whose reader stands in for the engine. A rule is thus checked against the values given there and
 * not against the records of the table file. Results are looked up by column and property name,
 * and refusals by a part of their message. The tests change the stored values or the container
 * between calls, so within a test the order of the blocks matters.
 */
#include "writer/container_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "dbf/dbf_table.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_dbf.h"

namespace writer {
namespace {

TEST(ContainerProperties, DefaultValuesAccessReadsTheSame) {
  // The second text is the expected Access form, and an empty one means that the expression is
  // refused. The date cases come in pairs around one rule: 2000-02-29 exists and passes,
  // 2001-02-29 does not and is refused, and 2001-2-3 fails for its missing zeros alone.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {" -12.50 ", "-12.50"},
      {"+3", "3"},
      {".T.", "True"},
      {".f.", "False"},
      {"date()", "Date()"},
      {"DATETIME()", "Now()"},
      {"\"You said \"\"hi\"\"\"", ""},  // a doubled quote is no escape in the source
      {"'it''s'", ""},
      {"[a \"b\"]", "\"a \"\"b\"\"\""},
      {"'x'", "\"x\""},
      {"newid()", ""},
      {"1+1", ""},
      {"{^2001-02-03}", "#2001-02-03#"},
      {"{02/03/2001}", ""},
      {"{^2001-2-3}", ""},
      {"{^2001-02-29}", ""},
      {"{^2000-02-29}", "#2000-02-29#"},
      {"{^2001-13-01}", ""},
      {"", ""},
      {"-", ""},
      {"1.2.3", ""},
  };
  for (const auto& [source, access] : cases)
    EXPECT_EQ(TranslateDefaultValue(source), access) << source;
}

// The converted table as the engine would give it back: columns by name.
struct StoredColumns {
  // Keyed by the converted column's name; the values are in row order. Columns that are read
  // together need equally many values.
  std::map<std::string, std::pair<jet::ColumnDef, std::vector<jet::Value>>> columns;
  // When set, the reader throws, as a table that cannot be read would.
  bool fails = false;

  // The returned function keeps a pointer to this object, so the object must outlive it. Changes
  // made to the columns later are seen by the next read.
  ConvertedColumns reader() {
    return [this](const std::vector<std::string>& names, const auto& row) {
      if (fails) throw std::runtime_error("no rows");
      std::vector<jet::ColumnDef> defs;
      for (const auto& n : names) defs.push_back(columns.at(n).first);
      // Without a row callback only the definitions are wanted, and no value is touched.
      if (!row) return defs;
      // The first named column sets the number of rows. A later column with fewer values makes
      // at() throw instead of giving short rows.
      const size_t rows = columns.at(names.at(0)).second.size();
      for (size_t r = 0; r < rows; ++r) {
        std::vector<jet::Value> values;
        for (const auto& n : names) values.push_back(columns.at(n).second.at(r));
        row(defs, values);
      }
      return defs;
    };
  }
};

std::string settingText(const std::vector<jet::PropertySetting>& settings, const std::string& column,
                        const std::string& name) {
  // An empty column name finds the table's own settings. A value that is not text is given as its
  // integer in decimal, so a Required that is set reads "1". The "(none)" at the end tells a
  // missing setting from an empty text.
  for (const auto& s : settings)
    if (s.column == column && s.name == name)
      return s.value.kind == jet::Value::Kind::Text ? s.value.text : std::to_string(s.value.i);
  return "(none)";
}

bool named(const std::vector<std::string>& lines, const std::string& part) {
  // A part of the line is enough, so a test can pin down the reason without repeating the whole
  // message.
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Rules are set only where every converted record keeps them; Required only
// for a not-nullable field whose rule refuses its blank and that holds no NULL.
TEST(ContainerProperties, RulesCheckedAgainstTheConvertedRecords) {
  testsupport::TempDir dir;
  const auto path = dir / "t.dbf";
  testdbf::TableLayout layout;
  layout.version = 0x30;
  // The last value of NQTY, 0x02, is the flag that marks it nullable; the other fields lack it and
  // so can become Required.
  layout.fields = {{"QTY", 'N', 5}, {"PRICE", 'N', 8, 2}, {"BORN", 'D', 8}, {"NQTY", 'N', 5, 0, 0x02},
                   {"LEFT", 'N', 5}, {"SHIPPED", 'D', 8}};
  testdbf::write(path, layout);
  auto table = DbfTable::Open(path.string());
  ASSERT_TRUE(table);
  const jet::ColumnDef dbl{"", jet::ColumnType::Double};
  const jet::ColumnDef day{"", jet::ColumnType::DateTime};
  StoredColumns stored;
  // The rows are made to meet or break one rule each: QTY holds 1 and 4, which both keep qty>0,
  // while PRICE holds -1 in its second row, which breaks price=>0.
  stored.columns["QTY"] = {dbl, {jet::Value::ofDouble(1), jet::Value::ofDouble(4)}};
  stored.columns["PRICE"] = {dbl, {jet::Value::ofDouble(2), jet::Value::ofDouble(-1)}};
  stored.columns["BORN"] = {day, {jet::Value::null(), jet::Value::ofDouble(100)}};
  stored.columns["NQTY"] = {dbl, {jet::Value::ofDouble(1), jet::Value::ofDouble(2)}};
  stored.columns["LEFT"] = {dbl, {jet::Value::null(), jet::Value::ofDouble(2)}};
  stored.columns["SHIP"] = {day, {jet::Value::ofDouble(200), jet::Value::ofDouble(300)}};
  ContainerTable container;
  // The names are in lower case and SHIPPED is converted as SHIP, so fields have to be matched
  // without regard to case and by position, not by the column's name.
  container.fields = {"qty", "price", "born", "nqty", "left", "shipped"};
  container.fieldProperties.resize(6);
  // The fourth value is the rule and the fifth its message, still in the source's quotes. The
  // first three stay empty here.
  container.fieldProperties[0] = {"", "", "", "qty>0", "\"Must be positive.\""};
  container.fieldProperties[1] = {"", "", "", "price=>0", "\"No\""};
  container.fieldProperties[2] = {"", "", "", "born<DATE()", "MESSAGE()"};
  container.fieldProperties[3] = {"", "", "", "nqty>0"};
  container.fieldProperties[4] = {"", "", "", "left>0"};
  container.fieldProperties[1].defaultValue = "0";      // a number for a number
  container.fieldProperties[2].defaultValue = ".T.";    // a logical for a date
  container.fieldProperties[5].defaultValue = "DATE()";
  container.rule = "shipped >= born .AND. qty < 10";
  // Columns named otherwise than the container's fields (a shortened name).
  const std::vector<Column> columns = {{0, "QTY"}, {1, "PRICE"}, {2, "BORN"},
                                       {3, "NQTY"}, {4, "LEFT"}, {5, "SHIP"}};
  // One day number serves as both DATE() and DATETIME(). It is later than the 100 that BORN holds,
  // so born<DATE() is kept.
  const double today = 45000;
  const auto out = ContainerProperties(container, *table, columns, stored.reader(), today, today);

  // A field's own rule is written without the field, which Access takes as the left side.
  EXPECT_EQ(settingText(out.settings, "QTY", "ValidationRule"), ">0");
  EXPECT_EQ(settingText(out.settings, "QTY", "ValidationText"), "Must be positive.");
  EXPECT_EQ(settingText(out.settings, "PRICE", "DefaultValue"), "0");
  EXPECT_EQ(settingText(out.settings, "SHIP", "DefaultValue"), "Date()");
  EXPECT_EQ(settingText(out.settings, "BORN", "DefaultValue"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "The default value .T. of BORN is not converted: its type is not"));
  // The blank of QTY is 0, which qty>0 refuses, and neither row holds NULL: both conditions for
  // Required are met.
  EXPECT_EQ(settingText(out.settings, "QTY", "Required"), "1");
  // -1 breaks price=>0: nothing of the rule is set, and the run says so.
  EXPECT_EQ(settingText(out.settings, "PRICE", "ValidationRule"), "(none)");
  // The message goes with its rule: without the rule there is nothing for it to explain.
  EXPECT_EQ(settingText(out.settings, "PRICE", "ValidationText"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "The validation rule price=>0 of PRICE is not converted: 1 of the "
                                 "converted records break it (the first is record #2"));
  // A converted blank date is NULL: the rule keeps it; the message is an expression.
  EXPECT_EQ(settingText(out.settings, "BORN", "ValidationRule"), "Is Null Or <Date()");
  EXPECT_EQ(settingText(out.settings, "BORN", "Required"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "The validation text MESSAGE() of BORN is not converted"));
  // Nullable in the table's header: the blank is allowed there.
  EXPECT_EQ(settingText(out.settings, "NQTY", "ValidationRule"), ">0");
  EXPECT_EQ(settingText(out.settings, "NQTY", "Required"), "(none)");
  // Not nullable, but converted with a NULL: Required would refuse that record.
  EXPECT_EQ(settingText(out.settings, "LEFT", "ValidationRule"), "Is Null Or >0");
  EXPECT_EQ(settingText(out.settings, "LEFT", "Required"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "The field LEFT is not made Required"));
  // The record rule names the columns; a NULL it meets leaves it out.
  EXPECT_EQ(settingText(out.settings, "", "ValidationRule"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "The validation rule shipped >= born .AND. qty < 10 of the table is "
                                 "not converted: it is neither true nor false"));

  // With 150 in place of the NULL both rows keep the rule: 200>=150 with 1<10, and 300>=100 with
  // 4<10. The reader sees the change because it reads this same object.
  stored.columns["BORN"].second[0] = jet::Value::ofDouble(150);
  const auto again = ContainerProperties(container, *table, columns, stored.reader(), today, today);
  EXPECT_EQ(settingText(again.settings, "", "ValidationRule"), "[SHIP]>=[BORN] And [QTY]<10");

  // DATE() is checked on the last day Access keeps too: a rule that time
  // would break is not set.
  container.rule = "";
  // The single stored value is ten days after today, 45010 against 45000. The rule therefore holds
  // on the day of the run and fails only when it is checked with the later day.
  container.fieldProperties[2].rule = "born>DATE()";
  stored.columns["BORN"].second = {jet::Value::ofDouble(today + 10)};
  stored.columns["BORN"].second.resize(1);
  // Only BORN is passed as converted, so the other columns, which still have two rows, play no
  // part in this read.
  const auto later = ContainerProperties(container, *table, {columns[2]}, stored.reader(), today, today);
  EXPECT_EQ(settingText(later.settings, "BORN", "ValidationRule"), "(none)");
  EXPECT_TRUE(named(later.leftOut, "The validation rule born>DATE() of BORN is not converted: 1 of"));

  // A failed read must not end the conversion: the exception becomes the reason for which the rule
  // is left out.
  stored.fails = true;
  const auto unread = ContainerProperties(container, *table, {columns[2]}, stored.reader(), today, today);
  EXPECT_TRUE(named(unread.leftOut, "could not be read to check it"));
}

// A dBase level 7 table whose header keeps field properties, laid out byte by
// byte: 68-byte header, 48-byte descriptors, the terminator, the properties
// structure (16-byte head, 15-byte standard descriptors, their data).
void writeLevel7(const std::filesystem::path& path) {
  // One field of the table to write: its name, type letter and width in bytes.
  struct Field {
    const char* name;
    char type;
    int length;
  };
  const Field fields[] = {{"QTY", 'N', 5}, {"BORN", 'D', 8}, {"NAME", 'C', 10}, {"AMOUNT", 'I', 4}};
  // One property as stored: the field number counts from 1, and property 1 is required, 2 the
  // minimum, 3 the maximum and 4 the default value.
  struct Prop {
    int generation, field, property, typeCode;
    std::string data;
  };
  // QTY has two maximums, 100 in generation 0 and 10 in generation 1, and the test expects the 10.
  // Numbers and text are padded to the width of their field, while the required setting has no
  // data at all.
  const std::vector<Prop> props = {
      {1, 1, 2, 2, "    1"},          {0, 1, 3, 2, "  100"},  // an older maximum
      {1, 1, 3, 2, "   10"},          {1, 1, 4, 2, "    5"},  {1, 1, 1, 2, ""},
      {1, 2, 4, 5, "20010203"},       {1, 3, 2, 1, "a         "},
      {1, 4, 4, 11, std::string("\x80\x00\x00\x07", 4)},
      {1, 9, 4, 2, "    1"},  // no field 9
  };
  std::string structure(16, '\0');
  // Stores the low byte first.
  auto put16 = [](std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  // The data follow the last descriptor: nine properties give 16 + 15 * 9 = 151.
  const size_t dataStart = 16 + 15 * props.size();
  std::string data;
  structure.resize(dataStart, '\0');
  for (size_t k = 0; k < props.size(); ++k) {
    const size_t d = 16 + 15 * k;
    put16(structure, d, static_cast<unsigned>(props[k].generation));
    put16(structure, d + 2, static_cast<unsigned>(props[k].field));
    structure[d + 4] = static_cast<char>(props[k].property);
    structure[d + 5] = static_cast<char>(props[k].typeCode);
    // Offsets count from the beginning of the structure. The first value lies at 151 and is 5
    // bytes long, so the second lies at 156.
    put16(structure, d + 11, static_cast<unsigned>(dataStart + data.size()));
    put16(structure, d + 13, static_cast<unsigned>(props[k].data.size()));
    data += props[k].data;
  }
  structure += data;
  put16(structure, 0, static_cast<unsigned>(props.size()));
  put16(structure, 2, 16);
  put16(structure, 12, static_cast<unsigned>(dataStart));
  // The total length can be stored only now that the data have been appended.
  put16(structure, 14, static_cast<unsigned>(structure.size()));

  const size_t n = std::size(fields);
  // The properties belong to the header's length, so the first record begins after them, not after
  // the terminator.
  const size_t headerLength = 68 + 48 * n + 1 + structure.size();
  std::string header(68 + 48 * n, '\0');
  header[0] = 0x04;
  header[4] = 1;  // one record
  put16(header, 8, static_cast<unsigned>(headerLength));
  // The record is 28 bytes long: one for the deletion mark, then the widths of the four fields.
  put16(header, 10, 1 + 5 + 8 + 10 + 4);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&header[68 + 48 * i], fields[i].name, std::strlen(fields[i].name));
    // The name has the first 32 bytes of its descriptor, padded with zeros; type and width follow
    // it.
    header[68 + 48 * i + 32] = fields[i].type;
    header[68 + 48 * i + 33] = static_cast<char>(fields[i].length);
  }
  std::ofstream out(path, std::ios::binary);
  // The blank in front is the mark of a record that is not deleted. The integer's bytes are given
  // with their length because a plain literal would end at the first zero byte.
  out << header << '\x0D' << structure << " " << "    3" << "20010101" << "abc       " << std::string("\x80\0\0\1", 4)
      << '\x1A';
}

TEST(ContainerProperties, Level7FieldProperties) {
  testsupport::TempDir dir;
  const auto path = dir / "seven.dbf";
  writeLevel7(path);
  auto table = DbfTable::Open(path.string());
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->IsLevel7());
  ASSERT_EQ(table->FieldCount(), 4);
  const jet::ColumnDef dbl{"", jet::ColumnType::Double};
  StoredColumns stored;
  // 3 and 10 both lie within 1 to 10; the 10 shows that the maximum itself is allowed.
  stored.columns["QTY"] = {dbl, {jet::Value::ofDouble(3), jet::Value::ofDouble(10)}};
  stored.columns["BORN"] = {{"", jet::ColumnType::DateTime}, {jet::Value::null(), jet::Value::null()}};
  stored.columns["NAME"] = {{"", jet::ColumnType::Text}, {jet::Value::ofText("abc"), jet::Value::null()}};
  stored.columns["AMOUNT"] = {{"", jet::ColumnType::Long}, {jet::Value::ofInt(1), jet::Value::ofInt(2)}};
  const std::vector<Column> columns = {{0, "QTY"}, {1, "BORN"}, {2, "NAME"}, {3, "AMOUNT"}};
  const auto out = Level7FieldProperties(*table, columns, stored.reader(), 45000, 45000);
  EXPECT_EQ(settingText(out.settings, "QTY", "ValidationRule"), ">=1 And <=10");
  EXPECT_EQ(settingText(out.settings, "QTY", "DefaultValue"), "5");
  EXPECT_EQ(settingText(out.settings, "QTY", "Required"), "1");
  EXPECT_EQ(settingText(out.settings, "BORN", "DefaultValue"), "#2001-02-03#");
  // The four stored bytes are read as an integer, 7, and not copied as text.
  EXPECT_EQ(settingText(out.settings, "AMOUNT", "DefaultValue"), "7");
  EXPECT_EQ(settingText(out.settings, "NAME", "ValidationRule"), "(none)");
  EXPECT_TRUE(named(out.leftOut, "of NAME is not converted: it compares text"));
  EXPECT_TRUE(named(out.leftOut, "names field 9 with a type or width it does not have"));
  // The table's own record is still the one loaded before.
  ASSERT_TRUE(table->ReadRecord(0));
  EXPECT_EQ(table->FieldStoredBytes(0), "    3");

  // Records that break the limits, or hold NULL, keep them out.
  stored.columns["QTY"].second = {jet::Value::ofDouble(11), jet::Value::null()};
  // 11 is above the maximum and counts as the one break. The NULL is not counted against the rule,
  // but it keeps the field from becoming Required.
  const auto broken = Level7FieldProperties(*table, columns, stored.reader(), 45000, 45000);
  EXPECT_EQ(settingText(broken.settings, "QTY", "ValidationRule"), "(none)");
  EXPECT_EQ(settingText(broken.settings, "QTY", "Required"), "(none)");
  EXPECT_TRUE(named(broken.leftOut, "The validation rule QTY>=1 .AND. QTY<=10 of QTY is not "
                                    "converted: 1 of the converted records break it"));
  EXPECT_TRUE(named(broken.leftOut, "The field QTY is not made Required"));
}

}  // namespace
}  // namespace writer
