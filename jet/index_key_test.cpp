// Keys computed by encodeIndexKey against the keys Access stored in real files:
// every leaf entry of every index we can decode is recomputed from its row.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "jet/index.h"
#include "jet/sort_order.h"
#include "tests/support/index_test_reader.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using testing::FixtureFile;

std::string hex(std::span<const uint8_t> b) {
  std::ostringstream s;
  for (uint8_t x : b) s << std::hex << (x < 16 ? "0" : "") << int(x) << ' ';
  return s.str();
}

struct Tally {
  int entries = 0;  // leaf entries compared
  int mismatches = 0;
  int textEntries = 0;     // of those, entries of indexes with a text column
  int catalogEntries = 0;  // of those, MSysObjects ParentIdName entries
  std::map<ColumnType, int> byType;
  std::vector<std::string> firstFailures;
};

// Recomputes every entry of every index of every table whose columns we can
// read back from the rows, and compares it with the stored entry.
void checkFile(const std::filesystem::path& path, Tally& tally) {
  FixtureFile f(path);
  auto tables = f.tables();
  tables.emplace_back("MSysObjects", 2);
  for (const auto& [name, tdef] : tables) {
    const auto t = f.readTable(tdef);
    for (const auto& x : t.indexes) {
      std::vector<IndexColumn> cols;
      bool readable = true;
      bool hasText = false;
      for (const auto& [num, asc] : x.columns) {
        const auto* c = t.column(num);
        // Long values, decimals, attachments and extended dates are not read back.
        static const std::set<ColumnType> kReadable = {
            ColumnType::Boolean, ColumnType::Byte,   ColumnType::Integer, ColumnType::Long,
            ColumnType::Money,   ColumnType::Single, ColumnType::Double,  ColumnType::DateTime,
            ColumnType::Binary,  ColumnType::Text,   ColumnType::Guid,    ColumnType::BigInt};
        if (!c || !kReadable.count(c->type)) readable = false;
        if (!c) continue;
        ColumnDef def;
        def.name = c->name;
        def.type = c->type;
        cols.push_back({def, asc});
        hasText = hasText || c->type == ColumnType::Text;
      }
      if (!readable || cols.empty()) continue;
      SortOrder order = SortOrder::GeneralLegacy;
      for (const auto& [num, asc] : x.columns) {
        const auto* c = t.column(num);
        if (c->type == ColumnType::Text)
          order = sortOrderFor(f.kind(), c->collation, c->sortVersion);
      }
      for (const auto& e : f.leafEntries(x.root)) {
        const auto row = f.row(e.row);
        ASSERT_TRUE(row) << path << " " << name << ": entry points to a missing row";
        std::vector<Value> values;
        for (const auto& [num, asc] : x.columns)
          values.push_back(*f.value(t, *t.column(num), *row));
        std::vector<uint8_t> key;
        ASSERT_TRUE(encodeIndexKey(cols, values, order, f.kind(), key));
        ++tally.entries;
        if (hasText) ++tally.textEntries;
        if (tdef == 2 && cols.size() == 2) ++tally.catalogEntries;
        for (const auto& c : cols) ++tally.byType[c.column.type];
        if (key != e.key) {
          ++tally.mismatches;
          if (tally.firstFailures.size() < 10) {
            std::string what = path.filename().string() + " " + name + " [";
            for (const auto& v : values) what += (v.isNull() ? "NULL" : v.text) + "|";
            tally.firstFailures.push_back(what + "]\n  stored:   " + hex(e.key) +
                                          "\n  computed: " + hex(key));
          }
        }
      }
    }
  }
}

std::filesystem::path accessDir() {
  return testsupport::sharedDir() / "fixtures" / "access";
}

TEST(IndexKeyFixtures, CatalogKeysOfEveryFixtureMatch) {
  SKIP_WITHOUT_SHARED();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(accessDir())) {
    const auto ext = entry.path().extension();
    if (ext != ".mdb" && ext != ".accdb") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Tally tally;
    ASSERT_NO_THROW(checkFile(entry.path(), tally));
    ++files;
    std::cout << entry.path().filename().string() << ": " << tally.entries << " entries ("
              << tally.catalogEntries << " catalog, " << tally.textEntries << " text;";
    for (const auto& [type, n] : tally.byType) std::cout << " type " << int(type) << ": " << n;
    std::cout << ")\n";
    EXPECT_GT(tally.catalogEntries, 0) << "no catalog entries read";
    EXPECT_EQ(tally.mismatches, 0) << [&] {
      std::string s;
      for (const auto& m : tally.firstFailures) s += m + "\n";
      return s;
    }();
  }
  EXPECT_GE(files, 20);
}

// Files whose user tables index text of every kind: all 8-bit characters and
// non-Latin text (General 97), compressed and plain Unicode (General Legacy),
// characters beyond the BMP (General).
TEST(IndexKeyFixtures, TextIndexesOfCharacterTestFiles) {
  SKIP_WITHOUT_SHARED();
  for (const char* file : {"V1997/testIndexCodesV1997.mdb", "V2003/testUnicodeCompV2003.mdb",
                           "V2010/testEmoticonsV2010.accdb"}) {
    SCOPED_TRACE(file);
    Tally tally;
    ASSERT_NO_THROW(checkFile(accessDir() / file, tally));
    EXPECT_GT(tally.textEntries - tally.catalogEntries, 0) << "no user text entries compared";
    EXPECT_EQ(tally.mismatches, 0) << [&] {
      std::string s;
      for (const auto& m : tally.firstFailures) s += m + "\n";
      return s;
    }();
  }
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

std::vector<uint8_t> keyOf(ColumnType type, bool ascending, const Value& v, SortOrder order,
                           FormatKind kind = FormatKind::Jet4) {
  ColumnDef def;
  def.type = type;
  const IndexColumn col{def, ascending};
  std::vector<uint8_t> key;
  EXPECT_TRUE(encodeIndexKey(std::span(&col, 1), std::span(&v, 1), order, kind, key));
  return key;
}

// Orders the fixtures do not hold: decimals in both directions and formats,
// and the byte order of keys against the numeric order of values.
TEST(IndexKey, KeysSortLikeTheirValues) {
  const std::vector<__int128> decimals = {-123456789012345678, -5, -1, 0, 1, 7, 123456789012345678};
  for (FormatKind kind : {FormatKind::Jet4, FormatKind::Ace12}) {
    for (bool asc : {true, false}) {
      for (size_t i = 1; i < decimals.size(); ++i) {
        // Jet 3/4 descending decimal keys keep negatives before positives (the
        // engine's old ordering, which ACE corrected); only compare within a sign there.
        const bool crossesSign = (decimals[i - 1] < 0) != (decimals[i] < 0);
        if (kind == FormatKind::Jet4 && !asc && crossesSign) continue;
        const auto a = keyOf(ColumnType::Numeric, asc, Value::ofDecimal(decimals[i - 1]),
                             SortOrder::GeneralLegacy, kind);
        const auto b = keyOf(ColumnType::Numeric, asc, Value::ofDecimal(decimals[i]),
                             SortOrder::GeneralLegacy, kind);
        ASSERT_EQ(a.size(), 18u);
        EXPECT_EQ(asc, a < b) << "decimal " << static_cast<long long>(decimals[i]);
      }
    }
  }
  const std::vector<double> doubles = {-1e300, -2.5, -0.0, 0.0, 1e-300, 3.0, 1e300};
  for (size_t i = 1; i < doubles.size(); ++i) {
    EXPECT_LE(keyOf(ColumnType::Double, true, Value::ofDouble(doubles[i - 1]), SortOrder::General),
              keyOf(ColumnType::Double, true, Value::ofDouble(doubles[i]), SortOrder::General));
  }
  // NULL sorts first ascending and last descending.
  EXPECT_EQ(keyOf(ColumnType::Long, true, Value::null(), SortOrder::General),
            (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(keyOf(ColumnType::Long, false, Value::null(), SortOrder::General),
            (std::vector<uint8_t>{0xFF}));
}

TEST(IndexKey, TextKeysOfKnownValues) {
  using B = std::vector<uint8_t>;
  // "Tables" under each order, ascending and descending.
  EXPECT_EQ(keyOf(ColumnType::Text, true, Value::ofText("Tables"), SortOrder::GeneralLegacy),
            (B{0x7F, 0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x6B, 0x01, 0x00}));
  EXPECT_EQ(keyOf(ColumnType::Text, false, Value::ofText("Tables"), SortOrder::GeneralLegacy),
            (B{0x80, 0x92, 0xB5, 0xB3, 0xA1, 0xAE, 0x94, 0xFE, 0xFF, 0x00}));
  EXPECT_EQ(keyOf(ColumnType::Text, true, Value::ofText("Tables  "), SortOrder::General97,
                  FormatKind::Jet3),
            (B{0x7F, 0x77, 0x60, 0x61, 0x6D, 0x66, 0x76, 0x00}));
  // Text of simple characters alone (letters, digits, spaces): their inline
  // codes and the end marks.
  EXPECT_EQ(keyOf(ColumnType::Text, true, Value::ofText("ANNA 1234"), SortOrder::GeneralLegacy),
            (B{0x7F, 0x4A, 0x62, 0x62, 0x4A, 0x07, 0x38, 0x3A, 0x3C, 0x3E, 0x01, 0x00}));
  EXPECT_EQ(keyOf(ColumnType::Text, true, Value::ofText("ANNA 1234"), SortOrder::General),
            (B{0x7F, 0x0E, 0x02, 0x0E, 0x70, 0x0E, 0x70, 0x0E, 0x02, 0x07, 0x02, 0x0D, 0x19,
               0x0D, 0x1A, 0x0D, 0x1B, 0x0D, 0x1C, 0x01, 0x00}));
  EXPECT_EQ(keyOf(ColumnType::Text, true, Value::ofText("hello world 42"), SortOrder::General),
            (B{0x7F, 0x0E, 0x2C, 0x0E, 0x21, 0x0E, 0x48, 0x0E, 0x48, 0x0E, 0x7C, 0x07, 0x02, 0x0E,
               0xA4, 0x0E, 0x7C, 0x0E, 0x8A, 0x0E, 0x48, 0x0E, 0x1A, 0x07, 0x02, 0x0D, 0x1C, 0x0D,
               0x1A, 0x01, 0x00}));
  // A collation without tables keys ASCII like General Legacy and refuses the rest.
  std::vector<uint8_t> out;
  EXPECT_TRUE(appendTextKey("Tables", SortOrder::Other, out));
  EXPECT_EQ(out, (B{0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x6B, 0x01, 0x00}));
  out.clear();
  EXPECT_FALSE(appendTextKey("T\xC3\xA4", SortOrder::Other, out));
  EXPECT_TRUE(out.empty());
  // Only the first 255 characters count.
  const std::string a(300, 'a');
  EXPECT_EQ(
      keyOf(ColumnType::Text, true, Value::ofText(a), SortOrder::General),
      keyOf(ColumnType::Text, true, Value::ofText(a.substr(0, 255) + "zzz"), SortOrder::General));
}

// Plain ASCII takes a shortcut to its key: the same bytes and answer as
// the way through the UTF-16 units, for every ASCII character (simple ones,
// and the rest, which leave the shortcut), at the ends and in the middle,
// past the 255 characters a key covers, with trailing spaces.
TEST(IndexKey, AsciiShortcutAgreesWithTheUnits) {
  std::vector<std::string> texts = {"", " ", "   ", std::string(300, 'a'),
                                    std::string(255, 'b') + "  c", std::string(254, 'd') + "  "};
  for (int c = 0; c < 0x80; ++c) {
    const std::string ch(1, static_cast<char>(c));
    for (const std::string& text : {ch, "Ab" + ch, ch + "9z", "x " + ch + " y  ", ch + ch + ch})
      texts.push_back(text);
  }
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 40, ' ');
    for (char& ch : text) ch = static_cast<char>(i % 2 ? 0x20 + random() % 0x5F : random() % 0x80);
    texts.push_back(text);
  }
  for (const SortOrder order : {SortOrder::General97, SortOrder::GeneralLegacy, SortOrder::General,
                                SortOrder::Other, SortOrder::Other97}) {
    for (const std::string& text : texts) {
      std::vector<uint8_t> shortcut{0xAA}, units{0xAA};  // after bytes already there
      const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      ASSERT_EQ(appendTextKey(text, order, shortcut), appendTextKeyByUnits(text, order, units))
          << hex(bytes);
      ASSERT_EQ(shortcut, units) << static_cast<int>(order) << ": " << hex(bytes);
    }
  }
}

}  // namespace
}  // namespace jet
