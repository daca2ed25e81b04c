#include "dbf/index_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/index_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testindex;

const fs::path kKeys = fs::path(VARNHOLT_SOURCE_DIR) / "tests/fixtures/keys";

// "name|key|for|flags" with flags from u (unique), c (candidate), d (descending).
std::string describe(const IndexTag& t) {
  std::string flags;
  if (t.unique) flags += 'u';
  if (t.candidate) flags += 'c';
  if (t.descending) flags += 'd';
  return t.name + "|" + t.keyExpression + "|" + t.forExpression + "|" + flags;
}

std::vector<std::string> describeFile(const fs::path& path, IndexFormat format) {
  std::string reason;
  const auto file = ReadIndexFile(path.string(), format, reason);
  if (!file) return {"unread: " + reason};
  std::vector<std::string> out;
  for (const IndexTag& t : file->tags) out.push_back(describe(t));
  return out;
}

// Real index files from public xBase projects (tests/fixtures/keys/SOURCES.tsv).
TEST(IndexFile, ReadsTheTagsOfRealIndexFiles) {
  struct Case {
    const char* file;
    IndexFormat format;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      // Visual FoxPro: candidate keys, UPPER() keys, a key of two STR() terms.
      {"northwind/Customers.CDX", IndexFormat::Cdx,
       {"CITY|UPPER(city)||", "COMPANYNAM|UPPER(companyname)||", "CUSTOMERID|customerid||c",
        "POSTALCODE|UPPER(postalcode)||", "REGION|UPPER(region)||"}},
      {"northwind/orderdetails.cdx", IndexFormat::Cdx,
       {"ORDERID|orderid||", "PRIMARYKEY|STR(orderid)+STR(productid)||c",
        "PRODUCTID|productid||"}},
      {"foxprodb/calls.CDX", IndexFormat::Cdx, {"CALL_ID|call_id||c", "CONTACT_ID|contact_id||"}},
      {"expenses/expense reports.CDX", IndexFormat::Cdx,
       {"DATESUBMIT|datesubmitted||", "EMPLOYEEID|employeeid||",
        "PRIMARYKEY|expensereportid||c"}},
      // Harbour: a key whose fields carry the table's alias.
      {"harbour/cotacao.cdx", IndexFormat::Cdx,
       {"COTACAO1|COTACAO->CDINDX+DTOS(COTACAO->DTCOTA)||"}},
      // Clipper: the tag name from the header, a FOR filter, blanks around "+".
      {"byor/CUSTNAME.NTX", IndexFormat::Ntx, {"CUSTNAME|lastname + firstname|!Deleted()|"}},
      {"byor/CUSTNUM.NTX", IndexFormat::Ntx, {"CUSTNUM|custnum|!Deleted()|"}},
      // dBase IV multiple index: 1,024-byte blocks (header byte 20 says 2
      // pages of 512), the tag table's names in capitals over a key written in
      // lower case, and the file header's unused bytes full of leftover text.
      {"jdbfdriver/TEST.MDX", IndexFormat::Mdx, {"TEST1|TEST1||", "TEST2|test2||"}},
      // Another writer's .mdx: the unique byte and the descending bit of the
      // key-format byte in each tag header, and a FOR expression.
      {"xbase64/PEOPLE.MDX", IndexFormat::Mdx,
       {"BYID|ID||u", "NAMEDESC|NAME||d", "BORNNAME|DTOS(BORN)+UPPER(NAME)||",
        "HIGHSCORE|ID|SCORE > 50|"}},
      // dBase III single indexes: a unique one (byte 23 set), a key of two
      // fields, a 99-byte key (one short of the format's limit), and a key
      // whose terminator is followed by stale bytes.
      {"xbasej/classId.ndx", IndexFormat::Ndx, {"classId|classId||u"}},
      {"xbasej/TchrClass.ndx", IndexFormat::Ndx, {"TchrClass|teacherID+classId||"}},
      {"ndbfreaderex/test_ix.NDX", IndexFormat::Ndx, {"test_ix|aaa||"}},
      {"altemiq/test.ndx", IndexFormat::Ndx, {"test|ID||"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeFile(kKeys / c.file, c.format), c.tags) << c.file;
  }
}

// A .cdx tag header whose flags and expression pool are set by the test, on a
// real file: region.cdx holds one tag, REGIONID, at byte 1,536.
TEST(IndexFile, CompactTagFlagsAndForExpression) {
  testsupport::TempDir dir;
  Bytes b = readBytes(kKeys / "northwind/region.cdx");
  ASSERT_GE(b.size(), 2560u);
  const size_t tag = 1536;
  b[tag + 14] = 0x60 | 0x01 | 0x08;  // compact, compound, unique, FOR
  put16(b, tag + 502, 1);            // descending
  putText(b, tag + 512 + 9, "!DELETED()");
  b[tag + 512 + 19] = 0;
  put16(b, tag + 504, 9);   // FOR position
  put16(b, tag + 506, 11);  // FOR length with its terminator
  writeBytes(dir / "region.cdx", b);
  EXPECT_EQ(describeFile(dir / "region.cdx", IndexFormat::Cdx),
            std::vector<std::string>{"REGIONID|regionid|!DELETED()|ud"});
}

// Single-index and multiple-index headers laid out as their formats document.
TEST(IndexFile, ReadsHeadersOfEachFormat) {
  testsupport::TempDir dir;
  writeBytes(dir / "a.ndx", ndxHeader("UPPER(NAME)+DTOS(BORN)", true));
  writeBytes(dir / "t.mdx", mdxFile({{"NAME", "NAME", "", false, true},
                                     {"ACTIVE", "ID", "ACTIVE = .T.", true, false}}));
  // A compact .idx is a .cdx tag header on its own; the older layout keeps its
  // key at byte 16 and its FOR expression at byte 236.
  Bytes compact(1024, 0);
  put16(compact, 12, 8);
  compact[14] = 0x20;
  putText(compact, 512, "CITY");
  put16(compact, 504, 5);
  put16(compact, 506, 1);
  put16(compact, 510, 5);
  writeBytes(dir / "c.idx", compact);
  Bytes old(512, 0);
  put16(old, 12, 8);
  old[14] = 0x09;
  putText(old, 16, "ZIP");
  putText(old, 236, "ZIP > \"1\"");
  writeBytes(dir / "o.idx", old);

  EXPECT_EQ(describeFile(dir / "a.ndx", IndexFormat::Ndx),
            std::vector<std::string>{"a|UPPER(NAME)+DTOS(BORN)||u"});
  EXPECT_EQ(describeFile(dir / "t.mdx", IndexFormat::Mdx),
            (std::vector<std::string>{"NAME|NAME||d", "ACTIVE|ID|ACTIVE = .T.|u"}));
  EXPECT_EQ(describeFile(dir / "c.idx", IndexFormat::Idx), std::vector<std::string>{"c|CITY||"});
  EXPECT_EQ(describeFile(dir / "o.idx", IndexFormat::Idx),
            std::vector<std::string>{"o|ZIP|ZIP > \"1\"|u"});
}

// Damaged files give no tags and a reason; none of them crashes or loops.
TEST(IndexFile, DamagedFilesAreRefusedWithAReason) {
  testsupport::TempDir dir;
  const Bytes cdx = readBytes(kKeys / "northwind/orders.cdx");
  ASSERT_GE(cdx.size(), 2048u);
  struct Case {
    const char* name;
    IndexFormat format;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty.cdx", IndexFormat::Cdx, {}});
  cases.push_back({"cut.cdx", IndexFormat::Cdx, Bytes(cdx.begin(), cdx.begin() + 1000)});
  {
    // The tag tree's root made an interior node that names itself as child.
    Bytes b = cdx;
    const uint32_t root = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    put16(b, root, 1);  // root, not leaf
    put16(b, root + 2, 1);
    for (int i = 0; i < 4; ++i) b[root + 12 + 14 + i] = static_cast<uint8_t>(root >> (24 - 8 * i));
    cases.push_back({"loop.cdx", IndexFormat::Cdx, b});
  }
  {
    Bytes b = cdx;  // the first tag points past the end of the file
    const uint32_t root = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    b[root + 24] = 0xFF;
    b[root + 25] = 0xFF;
    cases.push_back({"far.cdx", IndexFormat::Cdx, b});
  }
  {
    Bytes b = cdx;  // a key expression that overruns the pool
    put16(b, 1536 + 508, 500);
    put16(b, 1536 + 510, 40);
    cases.push_back({"pool.cdx", IndexFormat::Cdx, b});
  }
  cases.push_back({"text.ntx", IndexFormat::Ntx, Bytes(1024, 'x')});
  {
    Bytes b = mdxFile({{"NAME", "NAME", "", false, false}});
    put16(b, 28, 60);  // more tags than the table holds
    cases.push_back({"many.mdx", IndexFormat::Mdx, b});
  }
  {
    Bytes b = mdxFile({{"NAME", "NAME", "", false, false}});
    b.resize(2100);  // the tag header is cut
    cases.push_back({"cut.mdx", IndexFormat::Mdx, b});
  }
  cases.push_back({"blank.ndx", IndexFormat::Ndx, ndxHeader("", false)});
  {
    Bytes b = ndxHeader("NAME\x01", false);
    cases.push_back({"binary.ndx", IndexFormat::Ndx, b});
  }
  for (const Case& c : cases) {
    writeBytes(dir / c.name, c.bytes);
    std::string reason;
    EXPECT_FALSE(ReadIndexFile((dir / c.name).string(), c.format, reason)) << c.name;
    EXPECT_NE(reason, "") << c.name;
  }
  std::string reason;
  EXPECT_FALSE(ReadIndexFile((dir / "missing.cdx").string(), IndexFormat::Cdx, reason));
  EXPECT_EQ(reason, "cannot be opened");
}

std::vector<std::string> foundNames(const TableIndexes& found) {
  std::vector<std::string> out;
  for (const IndexFile& f : found.files) out.push_back(fs::path(f.path).filename().string());
  for (const IndexFileProblem& p : found.skipped)
    out.push_back("skipped " + fs::path(p.path).filename().string());
  return out;
}

// Which files belong to a table: the structural index by the table's name in
// any case, single-index files by name, or all of them when the table is alone.
TEST(IndexFile, FindsTheFilesThatBelongToATable) {
  testsupport::TempDir shared, alone, none;
  const Bytes cdx = readBytes(kKeys / "northwind/region.cdx");
  writeBytes(shared / "Orders.DBF", {});
  writeBytes(shared / "items.dbf", {});
  writeBytes(shared / "ORDERS.cdx", cdx);
  writeBytes(shared / "orders_date.NDX", ndxHeader("ORDERDATE", false));
  writeBytes(shared / "ordersbad.ndx", Bytes(100, 0));
  writeBytes(shared / "items.ndx", ndxHeader("ITEM", false));
  EXPECT_EQ(foundNames(FindTableIndexes((shared / "Orders.DBF").string(), false)),
            (std::vector<std::string>{"ORDERS.cdx", "orders_date.NDX", "skipped ordersbad.ndx"}));

  writeBytes(alone / "customer.dbf", {});
  fs::copy_file(kKeys / "byor/CUSTNAME.NTX", alone / "CUSTNAME.NTX");
  writeBytes(alone / "zip.idx", Bytes(10, 0));
  EXPECT_EQ(foundNames(FindTableIndexes((alone / "customer.dbf").string(), false)),
            (std::vector<std::string>{"CUSTNAME.NTX", "skipped zip.idx"}));

  // The header's flag promises a structural index that is not there.
  writeBytes(none / "t.dbf", {});
  const TableIndexes missing = FindTableIndexes((none / "t.dbf").string(), true);
  EXPECT_TRUE(missing.files.empty());
  ASSERT_EQ(missing.skipped.size(), 1u);
  EXPECT_NE(missing.skipped[0].reason.find("not found"), std::string::npos);
  EXPECT_TRUE(FindTableIndexes((none / "t.dbf").string(), false).skipped.empty());
}

}  // namespace
