/*
 * Checks container reading against sample files, in both directions. One test loads a container's
 * keys, then looks up tables by path and searches the relations; the other opens tables and
 * follows each header's backlink to the container file. A failed load ends the test at its ASSERT,
 * before the empty result would be dereferenced.
 */
#include "dbf/container_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbf/dbf_table.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

fs::path fixture(const char* path) { return testsupport::sharedDir() / "fixtures/dbf" / path; }

// The northwind container: thirteen tables, their primary keys and thirteen
// relations, among them a table related to itself.
TEST(ContainerKeys, ReadsPrimaryKeysAndRelations) {
  SKIP_WITHOUT_SHARED();
  const auto keys = ReadContainerKeys(fixture("xsharp/northwind/northwind.dbc").string());
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->tables.size(), 13u);
  EXPECT_EQ(keys->relations.size(), 13u);
  // The folder is made up and the case differs from the container's name, so this lookup passes
  // only if folders and case are both ignored.
  const ContainerTable* details = keys->TableForPath("/any/where/ORDERDETAILS.DBF");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->name, "OrderDetails");
  EXPECT_EQ(details->primaryTag, "primarykey");
  // Vector equality also pins the count and the order of the fields.
  EXPECT_EQ(details->fields, (std::vector<std::string>{"orderid", "productid", "unitprice",
                                                       "quantity", "discount"}));
  const ContainerTable* pairs = keys->TableForPath("employeeterritories.dbf");
  ASSERT_NE(pairs, nullptr);
  // An empty tag means the table was found but has no primary key; an unknown table gives a null
  // pointer instead.
  EXPECT_EQ(pairs->primaryTag, "");
  EXPECT_EQ(keys->TableForPath("nothere.dbf"), nullptr);

  // Compares all four names, as ContainerRelation has no equality operator, and accepts the
  // relation at any place in the list.
  auto has = [&](ContainerRelation r) {
    return std::any_of(keys->relations.begin(), keys->relations.end(), [&](const auto& x) {
      return x.childTable == r.childTable && x.childTag == r.childTag &&
             x.parentTable == r.parentTable && x.parentTag == r.parentTag;
    });
  };
  EXPECT_TRUE(has({"OrderDetails", "orderid", "Orders", "orderid"}));
  EXPECT_TRUE(has({"Orders", "shipperid", "Shippers", "shipperid"}));
  EXPECT_TRUE(has({"Employees", "reportsto", "Employees", "employeeid"}));
}

TEST(ContainerKeys, TablesNameTheirContainer) {
  SKIP_WITHOUT_SHARED();
  // The header names "foxpro-db-test.dbc"; the file is FOXPRO-DB-TEST.DBC.
  auto calls = DbfTable::Open(fixture("infused-dbf/foxprodb/calls.dbf").string());
  ASSERT_TRUE(calls);
  // Only the file name is compared, case included, so the fixtures may lie in any folder.
  EXPECT_EQ(fs::path(ContainerPathOfTable(*calls)).filename(), "FOXPRO-DB-TEST.DBC");
  auto employees = DbfTable::Open(fixture("go-dbase/database/employees.dbf").string());
  ASSERT_TRUE(employees);
  EXPECT_EQ(fs::path(ContainerPathOfTable(*employees)).filename(), "EXPENSES.DBC");
  // A table without a backlink names none; a table that is not a container
  // reads as no container.
  auto free = DbfTable::Open(fixture("dbfread/people.dbf").string());
  ASSERT_TRUE(free);
  EXPECT_EQ(ContainerPathOfTable(*free), "");
  // The employees table names a container but is not one itself, so its own path must give no
  // keys.
  EXPECT_FALSE(ReadContainerKeys(employees->Path()));
}

}  // namespace
