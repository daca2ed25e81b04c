// Property blobs: Access's own blobs read and written back byte for byte;
// properties set through CREATE TABLE and setProperties read back in every
// format, by us and by mdbtools; other objects' blobs untouched by a change.
#include "jet/properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/inspect.h"
#include "tests/support/commands.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

// Only the last part of the fixture's path is used, so "V2000/test2V2000.mdb" becomes
// test2V2000.mdb directly in the temporary directory.
std::string copyFixture(const testsupport::TempDir& dir, const std::string& fixture) {
  const auto path = (dir / std::filesystem::path(fixture).filename()).string();
  std::filesystem::copy_file(testsupport::sharedDir() / "fixtures/access" / fixture, path);
  // The copy takes over the source's permissions; without write access added, a read-only fixture
  // could not be changed by the test.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  return path;
}

// Every stored blob of the file: the database's under "", each user table's under its name.
std::map<std::string, std::vector<uint8_t>> allBlobs(const std::string& path) {
  DatabaseReader db(path);
  std::map<std::string, std::vector<uint8_t>> out;
  out[""] = db.propertyBlob("");
  for (const auto& t : db.tables()) out[t.name] = db.propertyBlob(t.name);
  return out;
}

std::vector<std::string> accessFixtures() {
  std::vector<std::string> out;
  // Descends into subdirectories in no particular order, so a test must not depend on which file
  // comes first.
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(testsupport::sharedDir() / "fixtures/access"))
    if (e.path().extension() == ".mdb" || e.path().extension() == ".accdb")
      out.push_back(e.path().string());
  return out;
}

TEST(Properties, AccessBlobsReadAndWrittenBackUnchanged) {
  SKIP_WITHOUT_SHARED();
  size_t blobs = 0;
  size_t properties = 0;
  for (const auto& path : accessFixtures()) {
    DatabaseReader db(path);
    // The codec comes from the file itself, since a Jet 3 blob can only be decoded with that
    // file's code page.
    const PropertyText codec{db.format().kind, db.header().codePage};
    for (const auto& [name, stored] : allBlobs(path)) {
      // Serializing an empty blob still writes a signature and two blocks, so an object with
      // nothing stored could never compare equal.
      if (stored.empty()) continue;
      const PropertyBlob blob = parsePropertyBlob(stored, codec);
      for (const auto& m : blob.maps) properties += m.properties.size();
      // Comparing raw bytes also covers what the model could lose unnoticed, such as the order of
      // the name list, unused names and flag bytes.
      EXPECT_EQ(serializePropertyBlob(blob, codec), stored) << path << " " << name;
      ++blobs;
    }
  }
  // The fixtures are full of them; a reader that found none would pass the loop above.
  EXPECT_GT(blobs, 30u);
  EXPECT_GT(properties, 300u);
}

TEST(Properties, DamagedBlobsAreRefused) {
  const PropertyText j4{FormatKind::Jet4, 1252};
  PropertyBlob blob;
  // Only a column map is set, so the serialized form also gets an empty object map in front of it.
  blob.columnOrNew("a").set(makeProperty("Caption", ColumnType::Memo, Value::ofText("x"), j4));
  const std::vector<uint8_t> good = serializePropertyBlob(blob, j4);
  // If the intact blob were refused, the failures expected below would prove nothing.
  ASSERT_NO_THROW(parsePropertyBlob(good, j4));
  auto damaged = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  const PropertyText j3{FormatKind::Jet3, 1252};
  EXPECT_THROW(parsePropertyBlob(good, j3), EngineError);              // MR2 where KKD belongs
  // Offset 4 is the low byte of the name block's length. The single name "Caption" makes it 22 (6
  // head, 2 length, 14 text), and 255 reaches far beyond the end of the blob.
  EXPECT_THROW(parsePropertyBlob(damaged(4, 0xFF), j4), EngineError);  // name list too long
  // The last block still claims its full length while three of its bytes are gone.
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  EXPECT_THROW(parsePropertyBlob(cut, j4), EngineError);
  // 256 is one above the range of a Byte; the next line fails on the kind of the value instead.
  EXPECT_THROW(makeProperty("DecimalPlaces", ColumnType::Byte, Value::ofInt(256), j4), EngineError);
  EXPECT_THROW(makeProperty("Caption", ColumnType::Memo, Value::ofInt(1), j4), EngineError);
}

struct FormatCase {
  Version version;
  const char* file;
};

class PropertiesInFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PropertiesInFormat, WrittenAndReadBack) {
  testsupport::TempDir dir;
  const std::string path = (dir / GetParam().file).string();
  {
    // The writing handle lives in its own scope, so the checks after it read what reached the file
    // and not what this handle remembers.
    auto db = Database::create(path, GetParam().version, "");
    db->execute(
        "CREATE TABLE Orders (Id LONG NOT NULL, Note TEXT(40) DEFAULT \"none\", "
        "Amount DOUBLE DEFAULT -1.5, Placed DATETIME DEFAULT Date())");
    db->execute("CREATE TABLE Plain (x LONG)");
    // The first field names the column and is empty for the table itself. The lower-case "id"
    // checks that the column Id is found regardless of case.
    db->setProperties("Orders",
                      {{"", "Description", ColumnType::Memo, Value::ofText("Bestellungen")},
                       {"id", "Caption", ColumnType::Memo, Value::ofText("Nummer für Größe")},
                       {"Amount", "DecimalPlaces", ColumnType::Byte, Value::ofInt(2)}});
    db->setProperties("", {{"", "Title", ColumnType::Text, Value::ofText("Verkauf")}});
    db->execute("INSERT INTO Orders (Id, Note) VALUES (1, 'a')");
    // A later change replaces one property and keeps the rest.
    db->setProperties("Orders", {{"Id", "Caption", ColumnType::Memo, Value::ofText("Nr.")},
                                 {"Note", "DefaultValue", ColumnType::Memo, Value::null()}});
    EXPECT_THROW(
        db->setProperties("Orders", {{"Nope", "Caption", ColumnType::Memo, Value::ofText("x")}}),
        EngineError);
    // An unknown table is refused even when there is nothing to set.
    EXPECT_THROW(db->setProperties("Missing", {}), EngineError);
    db->close();
  }
  auto db = Database::open(path);
  std::vector<std::string> got;
  for (const auto& p : db->properties("Orders"))
    got.push_back(p.column + "." + p.name + "=" + p.text);
  // The order is part of the check. The table's own map leads although CREATE TABLE stored column
  // properties before it, Caption follows the Required that NOT NULL gave, and replacing Caption
  // did not move it. Note is absent because it has no property left.
  const std::vector<std::string> want = {
      ".Description=Bestellungen", "Id.Required=true",       "Id.Caption=Nr.",
      "Amount.DefaultValue=-1.5",  "Amount.DecimalPlaces=2", "Placed.DefaultValue=Date()"};
  EXPECT_EQ(got, want);
  // A column with neither NOT NULL nor DEFAULT gets no property.
  EXPECT_TRUE(db->properties("Plain").empty());
  ASSERT_EQ(db->properties("").size(), 1u);
  EXPECT_EQ(db->properties("")[0].text, "Verkauf");
  EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Orders", "Plain"}));
  db->close();

  // The skip comes this late so that the checks above still run where the tool is missing.
  if (!testsupport::haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  const std::string shown = testsupport::runCommand("mdb-prop '" + path + "' Orders");
  for (const char* line : {"name: Id", "Caption: Nr.", "Required: yes", "name: Amount",
                           "DecimalPlaces: 2", "DefaultValue: -1.5", "Description: Bestellungen"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " not in:\n" << shown;
  EXPECT_EQ(shown.find("name: Note"), std::string::npos) << shown;  // its only property removed
}

// Required refuses NULL as Access does: from CREATE TABLE, from a property set
// later, and after the file is opened again (the definition does not keep it).
TEST_P(PropertiesInFormat, RequiredRefusesNull) {
  testsupport::TempDir dir;
  const std::string path = (dir / GetParam().file).string();
  // True only for the error about NULL in a required field; another engine error gives false. A
  // statement that succeeds also gives false and has then really run, so the EXPECT_FALSE calls
  // below add rows.
  auto refuses = [](Database& db, const char* sql) {
    try {
      db.execute(sql);
    } catch (const EngineError& e) {
      return e.number() == ErrorNumber::NullInRequiredField;
    }
    return false;
  };
  {
    auto db = Database::create(path, GetParam().version, "");
    db->execute("CREATE TABLE t (a LONG NOT NULL, b LONG, c LONG DEFAULT 5, d TEXT(5))");
    // This row has NULL in b and c before they become required; it must survive the later change
    // and shows up as "1,null" at the end.
    db->execute("INSERT INTO t (a, b, c, d) VALUES (1, NULL, NULL, NULL)");
    EXPECT_TRUE(refuses(*db, "INSERT INTO t (a, b) VALUES (NULL, 1)"));
    db->setProperties("t", {{"b", "Required", ColumnType::Boolean, Value::ofInt(1)},
                            {"c", "Required", ColumnType::Boolean, Value::ofInt(1)}});
    EXPECT_TRUE(refuses(*db, "INSERT INTO t (a, b, c) VALUES (2, NULL, 3)"));
    // Uses a = 2 again, since the refused insert must not have left a row.
    db->execute("INSERT INTO t (a, b, c) VALUES (2, 3, 4)");
    db->close();
  }
  auto db = Database::open(path);
  EXPECT_TRUE(refuses(*db, "INSERT INTO t (a, b, c) VALUES (NULL, 1, 1)"));
  // Column c has a default of 5, but an explicit NULL is still refused: the default serves only a
  // column that is left out.
  EXPECT_TRUE(refuses(*db, "INSERT INTO t (a, b, c) VALUES (3, 1, NULL)"));
  // Left out of the statement: refused unless a DefaultValue fills it in Access.
  EXPECT_TRUE(refuses(*db, "INSERT INTO t (a, c) VALUES (3, 1)"));
  // Here c is the column left out, so its default applies and the row "3,1" is stored.
  EXPECT_FALSE(refuses(*db, "INSERT INTO t (a, b) VALUES (3, 1)"));
  // Setting Required to 0 lifts the rule again, which the next insert with NULL in b relies on.
  db->setProperties("t", {{"b", "Required", ColumnType::Boolean, Value::ofInt(0)}});
  EXPECT_FALSE(refuses(*db, "INSERT INTO t (a, b, c) VALUES (4, NULL, 1)"));

  // The rows as stored, read back by column.
  std::vector<std::string> rows;
  // The columns are asked for as "A" and "b"; the definition that comes back carries the stored
  // spelling "a".
  const auto defs = db->scanColumns("t", {"A", "b"}, [&](const auto&, std::vector<Value>& v) {
    rows.push_back(std::to_string(v[0].i) + "," + (v[1].isNull() ? "null" : std::to_string(v[1].i)));
  });
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "a");
  // Exactly the four accepted inserts are there, in order; none of the refused ones left a trace.
  EXPECT_EQ(rows, (std::vector<std::string>{"1,null", "2,3", "3,1", "4,null"}));
  EXPECT_THROW(db->scanColumns("t", {"zz"}, {}), EngineError);
  EXPECT_THROW(db->scanColumns("nope", {"a"}, {}), EngineError);
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertiesInFormat,
                         ::testing::Values(FormatCase{Version::V3_0, "p.mdb"},
                                           FormatCase{Version::V4_0, "p.mdb"},
                                           FormatCase{Version::V12_0, "p.accdb"}),
                         [](const auto& c) {
                           // Gives each case a readable suffix in place of an index, such as
                           // WrittenAndReadBack/Jet3.
                           return c.param.version == Version::V3_0   ? std::string("Jet3")
                                  : c.param.version == Version::V4_0 ? std::string("Jet4")
                                                                     : std::string("Ace12");
                         });

TEST(Properties, OtherObjectsKeepTheirBlobsInAccessFiles) {
  SKIP_WITHOUT_SHARED();
  for (const char* fixture :
       {"V1997/testV1997.mdb", "V2000/test2V2000.mdb", "V2007/testV2007.accdb"}) {
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, fixture);
    // Must be taken before the file is opened for writing, as it is the reference for the
    // comparisons below.
    const auto before = allBlobs(path);
    // Not each fixture has a Table1, so another table stands in where it is absent.
    const std::string changed = before.count("Table1") ? "Table1" : "MSP_PROJECTS";
    {
      auto db = Database::open(path);
      db->execute("CREATE TABLE Added (a TEXT(10) NOT NULL)");
      db->setProperties("Added", {{"a", "Caption", ColumnType::Memo, Value::ofText("Eins")}});
      db->setProperties(changed, {{"", "Description", ColumnType::Memo, Value::ofText("neu")}});
      db->close();
    }
    const auto after = allBlobs(path);
    for (const auto& [name, blob] : before)
      if (name != changed) {
        // Bytes are compared, so even a harmless reordering in an unrelated table would fail. A
        // table that vanished makes at() throw.
        EXPECT_EQ(after.at(name), blob) << fixture << " " << name;
      }
    // The changed table keeps every property it had, the new one added after them.
    DatabaseReader reader(path);
    const PropertyText codec{reader.format().kind, reader.header().codePage};
    const PropertyBlob old = parsePropertyBlob(before.at(changed), codec);
    const PropertyBlob now = parsePropertyBlob(after.at(changed), codec);
    // Holds only if the table already had a map of its own; otherwise setting Description would
    // have added one.
    ASSERT_EQ(now.maps.size(), old.maps.size()) << fixture;
    for (size_t i = 0; i < old.maps.size(); ++i) {
      EXPECT_EQ(now.maps[i].name, old.maps[i].name);
      // Runs over the old properties only, so a new one may follow them but not come between them.
      for (size_t k = 0; k < old.maps[i].properties.size(); ++k)
        EXPECT_EQ(now.maps[i].properties[k].data, old.maps[i].properties[k].data);
    }
    // Description was set without a column name, so it belongs to the object's map, which is
    // expected first.
    const Property* added = now.maps[0].find("Description");
    ASSERT_NE(added, nullptr) << fixture;
    EXPECT_EQ(propertyValueText(*added, codec), "neu");
    const bool known =
        std::find(old.names.begin(), old.names.end(), "Description") != old.names.end();
    // The name list grows by one only if the table did not list "Description" before; a name
    // already there is used again.
    EXPECT_EQ(now.names.size(), old.names.size() + (known ? 0 : 1));

    // Moves on to the next fixture instead of skipping the test, so the remaining files are still
    // checked.
    if (!testsupport::haveMdbTools()) continue;
    const std::string shown = testsupport::runCommand("mdb-prop '" + path + "' Added");
    EXPECT_NE(shown.find("Caption: Eins"), std::string::npos) << fixture << "\n" << shown;
    EXPECT_NE(shown.find("Required: yes"), std::string::npos) << fixture << "\n" << shown;
  }
}

}  // namespace
}  // namespace jet
