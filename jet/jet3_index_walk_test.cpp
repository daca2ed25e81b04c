// Jet 3 index trees walked straight from the file's pages, apart from the
// engine's own index code (entries decoded by tests/support's page reader):
// no independent reader checks multi-page Jet 3 indexes, so this walk is the
// check. It runs over Access's own multi-page
// Jet 3 index and over ours, filled both by inserts (page splits) and by
// CREATE INDEX over existing rows (built bottom-up).
//
// A Jet 3 index page (2048 bytes): type 0x03 node / 0x04 leaf; the owning
// table's definition page at 4; previous, next and tail pages at 8, 12, 16;
// the length of the prefix shared with the page's first entry in the ONE
// byte at 20; a bitmap from 22 marking the byte (relative to 0xF8) at which
// each entry ends; entries from 0xF8. An entry is its key, a 3-byte page and
// 1-byte row (big-endian) and, on a node page, its child page (4 bytes,
// big-endian). A node's entry is the last entry under its child; a node with
// several children keeps its last child in the tail field only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/inspect.h"
#include "tests/support/fixtures.h"
#include "tests/support/index_test_reader.h"

namespace jet {
namespace {

constexpr size_t kPageSize = 2048;
constexpr size_t kEntries = 0xF8;
constexpr size_t kBitmap = 22;

struct WalkEntry {
  std::vector<uint8_t> key;
  RowId row;
  uint32_t child = 0;
  auto operator<=>(const WalkEntry& o) const {
    if (auto c = key <=> o.key; c != 0) return c;
    return row <=> o.row;
  }
};

struct WalkPage {
  bool node = false;
  uint32_t owner = 0, prev = 0, next = 0, tail = 0;
  size_t prefix = 0;
  std::vector<WalkEntry> entries;
};

class Jet3Walker {
 public:
  Jet3Walker(const std::string& path, uint32_t tdef) : tdef_(tdef) {
    std::ifstream in(path, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Walks the tree under `root`; every fault found goes to `problems`.
  // Returns the leaf entries in key order.
  std::vector<WalkEntry> walk(uint32_t root) {
    leaves_.clear();
    entries_.clear();
    descend(root, 0);
    // The leaf level is one chain in key order, linked both ways.
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const WalkPage p = page(leaves_[i]);
      const uint32_t prev = i == 0 ? 0 : leaves_[i - 1];
      const uint32_t next = i + 1 == leaves_.size() ? 0 : leaves_[i + 1];
      if (p.prev != prev || p.next != next)
        fault("leaf " + std::to_string(leaves_[i]) + " links differ from the tree's order");
    }
    for (size_t i = 1; i < entries_.size(); ++i)
      if (!(entries_[i - 1] < entries_[i]))
        fault("leaf entries out of order at " + std::to_string(i));
    return entries_;
  }

  // Searches from the root as a reader does: at each node the first entry not
  // below the wanted one, else the tail.
  bool find(uint32_t root, const std::vector<uint8_t>& key, RowId row) {
    const WalkEntry want{key, row};
    uint32_t at = root;
    for (int depth = 0; depth < 16; ++depth) {
      const WalkPage p = page(at);
      if (!p.node)
        return std::any_of(p.entries.begin(), p.entries.end(),
                           [&](const WalkEntry& e) { return e.key == key && e.row == row; });
      auto it = std::find_if(p.entries.begin(), p.entries.end(),
                             [&](const WalkEntry& e) { return !(e < want); });
      at = it != p.entries.end() ? it->child : p.tail;
      if (at == 0) return false;
    }
    return false;
  }

  size_t nodePages() const { return nodePages_; }
  size_t depth() const { return depth_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void fault(const std::string& what) { problems_.push_back(what); }

  WalkPage page(uint32_t n) {
    WalkPage p;
    if ((n + 1) * kPageSize > file_.size()) {
      fault("page " + std::to_string(n) + " past the file's end");
      return p;
    }
    const uint8_t* b = file_.data() + n * kPageSize;
    const auto u32 = [&](size_t at) {
      return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
             (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    if (b[0] != 0x03 && b[0] != 0x04) {
      fault("page " + std::to_string(n) + " is not an index page");
      return p;
    }
    p.node = b[0] == 0x03;
    p.owner = u32(4);
    p.prev = u32(8);
    p.next = u32(12);
    p.tail = u32(16);
    p.prefix = b[20];
    const std::span<const uint8_t> bytes(b, kPageSize);
    for (auto& e : testing::readIndexPage(bytes, FormatKind::Jet3))
      p.entries.push_back({std::move(e.key), e.row, e.child});
    if (!p.entries.empty() && p.prefix > p.entries.front().key.size() + (p.node ? 8 : 4))
      fault("prefix longer than the page's first entry on page " + std::to_string(n));
    // The stored entries end at the bitmap's last mark.
    size_t start = 0;
    for (size_t end = 1; end <= kPageSize - kEntries; ++end)
      if (b[kBitmap + end / 8] & (1u << (end % 8))) start = end;
    const size_t freeBytes = b[2] | (b[3] << 8);
    if (freeBytes != kPageSize - kEntries - start)
      fault("page " + std::to_string(n) + " free-space count differs from its entries");
    return p;
  }

  // Returns the last entry under page `n` (the subtree's greatest).
  WalkEntry descend(uint32_t n, size_t depth) {
    depth_ = std::max(depth_, depth + 1);
    if (depth > 16 || !visited_.insert(n).second) {
      fault("page " + std::to_string(n) + " reached twice or too deep");
      return {};
    }
    const WalkPage p = page(n);
    if (p.owner != tdef_) fault("page " + std::to_string(n) + " owned by another table");
    if (!p.node) {
      leaves_.push_back(n);
      entries_.insert(entries_.end(), p.entries.begin(), p.entries.end());
      return p.entries.empty() ? WalkEntry{} : p.entries.back();
    }
    ++nodePages_;
    // Access writes node pages with every entry whole.
    if (p.prefix != 0) fault("node page " + std::to_string(n) + " shares a prefix");
    if (p.entries.empty()) fault("node page " + std::to_string(n) + " without entries");
    WalkEntry last;
    for (const WalkEntry& e : p.entries) {
      last = descend(e.child, depth + 1);
      if (last.key != e.key || last.row != e.row)
        fault("node " + std::to_string(n) + " entry for child " + std::to_string(e.child) +
              " is not the child's last entry");
    }
    if (p.tail != 0) last = descend(p.tail, depth + 1);
    return last;
  }

  std::vector<uint8_t> file_;
  uint32_t tdef_;
  std::set<uint32_t> visited_;
  std::vector<uint32_t> leaves_;
  std::vector<WalkEntry> entries_;
  std::vector<std::string> problems_;
  size_t nodePages_ = 0, depth_ = 0;
};

struct IndexWalk {
  size_t entries = 0, nodePages = 0, depth = 0;
};

// Walks every real index of the table and checks that each row the index
// should hold is found by its key from the root.
std::vector<IndexWalk> walkTable(const std::string& path, const std::string& table) {
  std::vector<IndexWalk> out;
  DatabaseReader reader(path);
  EXPECT_TRUE(reader.format().jet3);
  uint32_t tdef = 0;
  for (const auto& t : reader.tables())
    if (t.name == table) tdef = t.id;
  EXPECT_NE(tdef, 0u) << table;
  if (tdef == 0) return out;
  const TableDef& def = reader.definition(tdef);
  for (size_t i = 0; i < def.realIndexes.size(); ++i) {
    SCOPED_TRACE("real index " + std::to_string(i));
    const uint32_t root = def.realIndexes[i].rootPage;
    Jet3Walker walker(path, tdef);
    const auto entries = walker.walk(root);
    const auto rows = reader.rowKeys(tdef, i);
    EXPECT_EQ(entries.size(), rows.size());
    size_t missing = 0;
    for (const auto& [key, row] : rows)
      if (!walker.find(root, key, row)) ++missing;
    EXPECT_EQ(missing, 0u) << "rows not found by their key";
    for (const auto& p : walker.problems()) ADD_FAILURE() << p;
    out.push_back({entries.size(), walker.nodePages(), walker.depth()});
  }
  return out;
}

TEST(Jet3IndexWalk, AccessMultiPageIndex) {
  SKIP_WITHOUT_SHARED();
  const auto path = testsupport::sharedDir() / "fixtures/access/V1997/compIndexTestV1997.mdb";
  const auto walks = walkTable(path.string(), "Table1");
  ASSERT_FALSE(walks.empty());
  // The table's multi-page index: 512 rows under a node page.
  EXPECT_TRUE(std::any_of(walks.begin(), walks.end(),
                          [](const IndexWalk& w) { return w.entries == 512 && w.nodePages > 0; }));
}

TEST(Jet3IndexWalk, FourThousandRowsTwoIndexes) {
  testsupport::TempDir dir;
  const std::string path = (dir / "walk.mdb").string();
  std::vector<int> ids(4000);
  for (int i = 0; i < 4000; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  {
    auto db = Database::create(path, Version::V3_0, "");
    // The primary key is filled row by row (page splits), the name index is
    // built over the rows afterwards; long names of few distinct starts give
    // both shared leaf prefixes and a tree more than two levels deep.
    db->execute("CREATE TABLE [t] ([id] LONG PRIMARY KEY, [name] TEXT(120), [n] LONG)");
    db->begin();
    for (int id : ids) {
      const std::string name = "customer " + std::string(60, static_cast<char>('a' + id % 5)) +
                               " number " + std::to_string(id * 7919 % 4000);
      db->execute("INSERT INTO [t] ([id], [name], [n]) VALUES (" + std::to_string(id) + ", '" +
                  name + "', " + std::to_string(id % 13) + ")");
    }
    db->execute("CREATE INDEX [by name] ON [t] ([name] DESC, [n])");
    db->commit();
    db->close();
  }
  const auto walks = walkTable(path, "t");
  ASSERT_EQ(walks.size(), 2u);
  for (const auto& w : walks) {
    EXPECT_EQ(w.entries, 4000u);
    EXPECT_GT(w.nodePages, 0u);
  }
  EXPECT_GE(std::max(walks[0].depth, walks[1].depth), 3u);
}

}  // namespace
}  // namespace jet
