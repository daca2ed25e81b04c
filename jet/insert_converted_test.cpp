// Values converted away from the engine (Database::insertConverter) and then
// stored (insertConverted) give the file and the errors that insert() gives
// on the same literals, in every format; a value that does not convert goes
// as its literals, as the writer's reading thread sends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/database.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two heads: one that leaves the COUNTER out, and one with a value (NULL)
// for every column in order, which the engine takes in one piece.
const char* const kNamed = "INSERT INTO p (n, t, d, b, m, memo, s, r, f, y, bin, dec, req) VALUES (";
const char* const kEvery = "INSERT INTO p VALUES (NULL, ";

// Rows of every type, with values that storing rounds, NULLs, non-ASCII
// text, and every so often a value the column refuses: a text longer than
// TEXT(6) (in units of the database), a word that is no number, a number out
// of range, a NULL in the required column, a date that is none, too many bytes.
std::vector<std::string> rows(int count) {
  std::vector<std::string> out;
  const char* const texts[] = {"'abc'", "NULL", "'\xC3\xA4\xC3\xB6\xC3\xBC'", "'\xE6\x97\xA5\xE6\x9C\xAC'",
                               "'exactly'", "'\xE2\x82\xAC 5'", "''"};
  for (int i = 0; i < count; ++i) {
    std::string v = std::to_string(i * 7919 % 100000 - 50000);
    v += ", " + std::string(texts[i % 7]);
    v += i % 31 == 3 ? ", #2/30/2001#" : i % 13 == 0 ? ", NULL" : ", #" + std::to_string(i % 12 + 1) + "/" +
                                                               std::to_string(i % 28 + 1) + "/1999 10:" +
                                                               std::to_string(i % 60) + ":00#";
    v += i % 5 == 0 ? ", TRUE" : i % 5 == 1 ? ", 0" : i % 5 == 2 ? ", NULL" : ", -3";
    v += ", " + std::to_string(i % 400 - 200) + (i % 3 ? ".125049" : ".5");
    v += i % 17 == 0 ? ", NULL" : ", 'memo " + std::string(static_cast<size_t>(i % 9), 'x') +
                             (i % 3 == 0 ? " \xC3\xA9'" : i % 3 == 1 ? " \xE6\x97\xA5'" : "'");
    v += i % 29 == 7 ? ", 'seven'" : i % 23 == 4 ? ", 40000" : ", " + std::to_string(i % 600 - 300) + ".5";
    v += ", " + std::to_string(i) + ".1428571428571";
    v += ", " + std::to_string(-i * 0.0015);
    v += i % 37 == 9 ? ", 256" : ", " + std::to_string(i % 256);
    v += i % 19 == 0 ? ", 0x0102030405" : ", 0x00FF" + std::string(i % 2 ? "10" : "");
    v += ", " + std::to_string(i * 3 % 1000) + ".255";
    v += i % 41 == 5 ? ", NULL" : ", " + std::to_string(i);
    out.push_back(v + ")");
  }
  return out;
}

struct Outcome {
  std::vector<int> errors;
  std::string bytes;
};

Outcome convert(const std::string& path, Version version, std::string_view locale, bool converted) {
  Outcome out;
  auto db = Database::create(path, version, locale);
  db->begin();
  // Jet 3 has no DECIMAL.
  const std::string dec = version < Version::V4_0 ? "DOUBLE" : "DECIMAL(8, 2)";
  db->execute(
      "CREATE TABLE p (id COUNTER, n LONG, t TEXT(6), d DATETIME, b BIT, m CURRENCY, memo MEMO, "
      "s SHORT, r REAL, f DOUBLE, y BYTE, bin BINARY(4), dec " + dec + ", req LONG NOT NULL)");
  std::unique_ptr<Database::InsertConverter> converters[2];
  if (converted) {
    converters[0] = db->insertConverter(kNamed, 13);
    converters[1] = db->insertConverter("INSERT INTO p VALUES (", 14);
    EXPECT_NE(converters[0], nullptr);
    EXPECT_NE(converters[1], nullptr);
  }
  std::vector<Value> values;
  int fromLiterals = 0;
  int i = 0;
  for (const std::string& row : rows(1500)) {
    // Runs of rows under one head, and heads that change from row to row.
    const int which = i < 600 ? 0 : i < 1200 ? 1 : i % 2;
    ++i;
    const std::string text = (which == 0 ? kNamed : kEvery) + row;
    const std::string head = which == 0 ? kNamed : "INSERT INTO p VALUES (";
    Database::InsertConverter* converter = converters[which].get();
    const auto literals = [&] {
      std::vector<sql::Literal> list;
      sql::parseInsertValues(text, head.size(), which == 0 ? 13 : 0, list);
      return list;
    };
    int error = 0;
    try {
      std::vector<sql::Literal> list = literals();
      bool done = false;
      if (converter) {
        try {
          converter->convert(list, values);
          done = true;
        } catch (const EngineError&) {
          // Not converted: the literals again, and their error from the engine.
          ++fromLiterals;
          list = literals();
        }
        if (done) db->insertConverted(*converter, values);
      }
      if (!done) db->insert(head, list);
    } catch (const EngineError& e) {
      error = static_cast<int>(e.number());
    }
    out.errors.push_back(error);
  }
  if (converted) {
    EXPECT_GT(fromLiterals, 100) << "values the converter refuses go as literals";
    EXPECT_LT(fromLiterals, 1200) << "most values convert";
  }
  db->commit();
  db->close();
  out.bytes = fileBytes(path);
  return out;
}

struct Case {
  Version version;
  const char* locale;
  const char* name;
};

class InsertConverted : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { setenv("SOURCE_DATE_EPOCH", "1700000000", 1); }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST_P(InsertConverted, SameFileAndErrorsAsInsert) {
  testsupport::TempDir dir;
  const Outcome a = convert((dir / "insert.mdb").string(), GetParam().version, GetParam().locale, false);
  const Outcome b = convert((dir / "converted.mdb").string(), GetParam().version, GetParam().locale, true);
  EXPECT_EQ(a.errors, b.errors);
  EXPECT_TRUE(a.bytes == b.bytes) << "the files differ";
  size_t refused = 0;
  for (int e : a.errors) refused += e != 0 ? 1 : 0;
  EXPECT_GT(refused, 100u);
  EXPECT_LT(refused, 1200u) << "most rows are stored";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InsertConverted,
    ::testing::Values(Case{Version::V3_0, "", "Jet3"},
                      Case{Version::V3_0, ";LANGID=0x0411;CP=932;COUNTRY=0", "Jet3Cp932"},
                      Case{Version::V4_0, "", "Jet4"}, Case{Version::V12_0, "", "Ace12"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(InsertConverter, OnlyForAHeadItResolvesAndWhileItsColumnsStay) {
  testsupport::TempDir dir;
  auto db = Database::create((dir / "t.mdb").string(), Version::V4_0, "");
  db->execute("CREATE TABLE p (a LONG, b TEXT(5))");
  EXPECT_EQ(db->insertConverter("INSERT INTO nosuch (a) VALUES (", 1), nullptr);
  EXPECT_EQ(db->insertConverter("INSERT INTO p (zz) VALUES (", 1), nullptr);
  EXPECT_EQ(db->insertConverter("INSERT INTO p VALUES (", 3), nullptr) << "p has two columns";
  EXPECT_EQ(db->insertConverter("DROP TABLE p", 0), nullptr);
  auto converter = db->insertConverter("INSERT INTO p VALUES (", 2);
  ASSERT_NE(converter, nullptr);
  const auto converted = [&](const char* number) {
    std::vector<sql::Literal> literals(2);
    literals[0] = {sql::Literal::Kind::Number, number, std::nullopt, false};
    literals[1] = {sql::Literal::Kind::Text, "text", std::nullopt, true};
    std::vector<Value> values;
    converter->convert(literals, values);
    return values;
  };
  auto values = converted("7");
  db->insertConverted(*converter, values);
  // Other INSERTs in between change no column.
  db->execute("INSERT INTO p VALUES (8, 'eight')");
  values = converted("9");
  db->insertConverted(*converter, values);
  // Nor do other statements, or a failed one, that leave p as it was.
  db->execute("CREATE TABLE q (a LONG)");
  EXPECT_THROW(db->execute("INSERT INTO p VALUES ('x', 'y')"), EngineError);
  values = converted("10");
  db->insertConverted(*converter, values);
  // Once p has other columns, the values converted for the old ones are refused.
  db->execute("DROP TABLE p");
  db->execute("CREATE TABLE p (a LONG, b TEXT(9))");
  values = converted("11");
  try {
    db->insertConverted(*converter, values);
    ADD_FAILURE() << "a stale converter's values were stored";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::InvalidArgument);
  }
  std::vector<sql::Literal> literals(1);
  EXPECT_THROW(converter->convert(literals, values), EngineError) << "one value for two columns";
}

}  // namespace
}  // namespace jet
