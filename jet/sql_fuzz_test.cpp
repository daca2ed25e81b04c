// No statement text may crash the SQL front end: random mutations of valid
// statements (and random bytes) either parse or raise an EngineError, and every
// parsed value converts or raises an EngineError for every column type. Run
// under the address and undefined-behaviour sanitizers to catch memory faults.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "jet/error.h"
#include "jet/sql.h"

namespace {

// The mutation test runs this many texts and the random-byte test a quarter of it, 10000.
constexpr int kIterations = 40000;

// Each seed reaches different parser paths: type names with arguments, a signed exponent, doubled
// quotes of both kinds, dates with and without a time. The mutation test cycles through them by
// index modulo the array's size, so adding one changes which texts the fixed random sequence
// produces.
const char* const kSeeds[] = {
    "CREATE TABLE [people] ([NAME] varchar(20), [AGE] int, [PRICE] float, [BORN] DateTime, "
    "[OK] logical, [NOTES] memo)",
    "CREATE TABLE t (a NATIONAL CHARACTER VARYING (9) NOT NULL, b DECIMAL(28,4), c COUNTER(1,1))",
    "INSERT INTO [people]  ([AGE] , [BORN] ) VALUES ( 42, #12/31/1970#)",
    "INSERT INTO t VALUES ('it''s', \"a \"\"b\"\"\", -1.5E+3, #10:05 PM#, True, NULL, .5)",
    "INSERT INTO t (g) VALUES ('{guid {00112233-4455-6677-8899-AABBCCDDEEFF}}')",
    "INSERT INTO t (d) VALUES (#31-Dec-2004 12:00:01 AM#, '2004/12/31')",
    "DROP TABLE [people];",
};

// Most pieces open or break a construct: a lone bracket or quote, an exponent without digits, a
// number too large for a double (1e400), the byte 0xFF that UTF-8 never uses, a lead byte without
// its continuation.
const char* const kFragments[] = {
    "[",         "]",      "(",      ")",          ",",
    ";",         "#",      "\"",     "'",          "-",
    "+",         ".",      "e",      "E+",         "99999999999999999999999999999999999999999",
    " NOT NULL", " TEXT(", "VALUES", "NULL",       ":",
    "/",         "\xff",   "\xC3",   "\0",         "Ж",
    "😀",         "  ",     "\t",     "12/31/2004", "1e400"};

// Makes one to four edits in a row, each on the result of the one before, so the text may become
// empty on the way.
std::string mutate(std::string text, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    // The position may equal the size, which lets an insertion append; the edits that need an
    // existing byte test for it themselves.
    const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (op(rng)) {
      case 0:  // delete a range
        if (!text.empty() && at < text.size()) text.erase(at, 1 + rng() % 8);
        break;
      case 1:  // insert a fragment
        text.insert(at, kFragments[rng() % std::size(kFragments)]);
        break;
      case 2:  // insert a random byte
        text.insert(at, 1, static_cast<char>(rng() & 0xFF));
        break;
      case 3:  // duplicate a range
        // substr returns a separate string, so the insertion does not read from the storage it is
        // moving.
        if (!text.empty() && at < text.size()) text.insert(at, text.substr(at, 1 + rng() % 16));
        break;
      case 4:  // cut the tail
        text.resize(at);
        break;
      default:  // replace a byte
        if (at < text.size()) text[at] = static_cast<char>(rng() & 0xFF);
        break;
    }
  }
  return text;
}

// Only EngineError is caught; another exception leaves this function and fails the test. The
// function returns void because ASSERT macros need that, and such a failure ends only this call,
// so the tests wrap it in ASSERT_NO_FATAL_FAILURE.
void exercise(const std::string& sql) {
  static const jet::ColumnType kTypes[] = {
      jet::ColumnType::Boolean, jet::ColumnType::Byte,     jet::ColumnType::Integer,
      jet::ColumnType::Long,    jet::ColumnType::Money,    jet::ColumnType::Single,
      jet::ColumnType::Double,  jet::ColumnType::DateTime, jet::ColumnType::Binary,
      jet::ColumnType::Text,    jet::ColumnType::Ole,      jet::ColumnType::Memo,
      jet::ColumnType::Guid,    jet::ColumnType::Numeric,  jet::ColumnType::BigInt};
  jet::sql::Statement statement;
  try {
    statement = jet::sql::parse(sql);
  } catch (const jet::EngineError& e) {
    ASSERT_FALSE(e.description().empty());
    return;
  }
  const auto* insert = std::get_if<jet::sql::Insert>(&statement);
  if (!insert) return;
  for (const auto& literal : insert->values) {
    for (const auto type : kTypes) {
      jet::ColumnDef column;
      column.name = "c";
      // Length, precision and scale are set for every type alike, so each literal meets each type
      // with the same plausible limits.
      column.type = type;
      column.length = 10;
      column.precision = 18;
      column.scale = 4;
      try {
        jet::sql::convert(literal, column);
      } catch (const jet::EngineError&) {
      }
    }
  }
}

TEST(SqlFuzz, MutatedStatementsParseOrFailWithAnEngineError) {
  std::mt19937 rng(20041231);  // fixed seed: every run tries the same texts
  for (int i = 0; i < kIterations; ++i) {
    const std::string sql = mutate(kSeeds[i % std::size(kSeeds)], rng);
    ASSERT_NO_FATAL_FAILURE(exercise(sql)) << sql;
  }
}

TEST(SqlFuzz, RandomBytesFailCleanly) {
  std::mt19937 rng(7);
  for (int i = 0; i < kIterations / 4; ++i) {
    std::string sql(rng() % 64, '\0');
    for (char& c : sql) c = static_cast<char>(rng() & 0xFF);
    // Even rounds stay raw bytes; round 1 gets the INSERT head, round 3 the CREATE head, round 5
    // INSERT again. Without a head, random bytes would hardly ever get past the first keyword.
    if (i % 2) sql = (i % 4 == 1 ? "INSERT INTO t VALUES (" : "CREATE TABLE t (") + sql;
    ASSERT_NO_FATAL_FAILURE(exercise(sql)) << sql;
  }
}

}  // namespace
