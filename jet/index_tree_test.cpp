// The index B-tree over an in-memory PageIo: random inserts and removals in
// both page formats, with every page checked by the test walker's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "jet/index.h"
#include "tests/support/index_test_reader.h"

namespace jet {
namespace {

using Key = std::vector<uint8_t>;
using Item = std::pair<Key, RowId>;

class MemoryPageIo : public PageIo {
 public:
  MemoryPageIo(FormatKind kind, uint32_t pageSize) : kind_(kind), size_(pageSize) {
    pages_.resize(3, std::vector<uint8_t>(size_));  // pages below 3 belong to others
  }
  FormatKind kind() const override { return kind_; }
  uint32_t pageSize() const override { return size_; }
  std::span<const uint8_t> read(uint32_t page) override {
    if (!live_.count(page)) throw std::runtime_error("read of a page the tree does not own");
    return pages_[page];
  }
  std::span<uint8_t> modify(uint32_t page) override {
    if (!live_.count(page)) throw std::runtime_error("write to a page the tree does not own");
    return pages_[page];
  }
  uint32_t allocate(uint32_t tdefPage) override {
    EXPECT_EQ(tdefPage, kTdef);
    uint32_t p;
    if (!free_.empty()) {
      p = *free_.begin();
      free_.erase(free_.begin());
      std::fill(pages_[p].begin(), pages_[p].end(), 0);
    } else {
      p = static_cast<uint32_t>(pages_.size());
      pages_.emplace_back(size_);
    }
    live_.insert(p);
    return p;
  }
  void release(uint32_t page) override {
    if (!live_.erase(page)) throw std::runtime_error("page released twice");
    free_.insert(page);
  }
  const std::set<uint32_t>& live() const { return live_; }
  std::span<const uint8_t> raw(uint32_t page) const { return pages_[page]; }

  static constexpr uint32_t kTdef = 2;

 private:
  FormatKind kind_;
  uint32_t size_;
  std::vector<std::vector<uint8_t>> pages_;
  std::set<uint32_t> live_, free_;
};

bool less(const Item& a, const Item& b) {
  if (a.first != b.first) return a.first < b.first;  // unsigned byte order
  return a.second < b.second;
}

// Walks the tree from the root with the test reader's page parser and checks
// every structural rule; returns the leaves in key order and counts pages.
struct Checker {
  const MemoryPageIo& io;
  FormatKind kind;
  std::vector<uint32_t> leavesInOrder;
  std::map<int, std::vector<uint32_t>> levels;  // depth -> pages, left to right
  std::set<uint32_t> seen;
  int leafDepth = -1;

  Item walk(uint32_t page, int depth) {
    EXPECT_TRUE(seen.insert(page).second) << "page " << page << " reached twice";
    const auto raw = io.raw(page);
    const auto L = testing::IndexPageLayout::of(kind);
    EXPECT_EQ(testing::le32(raw, 4), MemoryPageIo::kTdef);
    const auto entries = testing::readIndexPage(raw, kind);
    // Free space: page size minus the end of the last entry.
    size_t end = 0;
    for (size_t bit = 0; bit < L.bitmapBytes * 8; ++bit)
      if (raw[L.bitmap + bit / 8] & (1u << (bit % 8))) end = bit;
    EXPECT_EQ(testing::le16(raw, 2), raw.size() - L.area - end) << "free space of page " << page;
    for (size_t i = 1; i < entries.size(); ++i)
      EXPECT_TRUE(less({entries[i - 1].key, entries[i - 1].row}, {entries[i].key, entries[i].row}))
          << "order on page " << page;
    levels[depth].push_back(page);
    const uint32_t tail = testing::le32(raw, L.tail);
    if (raw[0] == 0x04) {
      if (leafDepth < 0) leafDepth = depth;
      EXPECT_EQ(depth, leafDepth) << "leaves at different depths";
      EXPECT_EQ(tail, 0u);
      leavesInOrder.push_back(page);
      if (entries.empty()) return {};
      return {entries.back().key, entries.back().row};
    }
    EXPECT_EQ(raw[0], 0x03);
    const size_t children = entries.size() + (tail ? 1 : 0);
    EXPECT_GE(children, 1u) << "empty node page " << page;
    EXPECT_TRUE(children == 1 ? tail == 0 : tail != 0) << "tail rule on node page " << page;
    Item last;
    for (const auto& e : entries) {
      last = walk(e.child, depth + 1);
      EXPECT_EQ(last.first, e.key) << "node entry differs from its child's last entry";
      EXPECT_EQ(last.second, e.row);
    }
    if (tail) last = walk(tail, depth + 1);
    return last;
  }

  void checkLinks() {
    const auto L = testing::IndexPageLayout::of(kind);
    for (const auto& [depth, pages] : levels) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const auto raw = io.raw(pages[i]);
        EXPECT_EQ(testing::le32(raw, L.prev), i == 0 ? 0 : pages[i - 1]) << "prev link";
        EXPECT_EQ(testing::le32(raw, L.next), i + 1 == pages.size() ? 0 : pages[i + 1])
            << "next link";
      }
    }
  }
};

void checkTree(MemoryPageIo& io, uint32_t root, std::vector<Item> expected) {
  Checker c{io, io.kind(), {}, {}, {}, -1};
  c.walk(root, 0);
  c.checkLinks();
  EXPECT_EQ(c.seen, io.live()) << "pages leaked or missing from the tree";
  std::sort(expected.begin(), expected.end(), less);
  std::vector<Item> got;
  for (uint32_t leaf : c.leavesInOrder)
    for (const auto& e : testing::readIndexPage(io.raw(leaf), io.kind()))
      got.emplace_back(e.key, e.row);
  EXPECT_EQ(got, expected);
  IndexTree tree(io, root, MemoryPageIo::kTdef);
  std::vector<Item> listed;
  for (auto& [k, r] : tree.entries()) listed.emplace_back(k, r);
  EXPECT_EQ(listed, expected);
}

// Keys shaped like real entries: a long, or text keys with long shared
// prefixes (which the page's prefix compression folds), some duplicated.
Key randomKey(std::mt19937& rng) {
  Key k;
  const int shape = rng() % 3;
  if (shape == 0) {
    k = {0x7F, 0x80, 0, 0, 0};
    for (int i = 1; i < 5; ++i) k[i] = static_cast<uint8_t>(rng());
  } else {
    k = {0x7F, 0x80, 0x00, 0x00, 0x01, 0x7F};
    const int len = 1 + rng() % (shape == 1 ? 8 : 120);
    for (int i = 0; i < len; ++i) k.push_back(static_cast<uint8_t>(0x36 + rng() % 4));
    k.push_back(0x01);
    k.push_back(0x00);
  }
  return k;
}

// Page count bound: every page but the root is at least about half full, so
// the tree needs at most twice the pages its entry bytes fill (plus node pages).
size_t pageBound(const std::vector<Item>& items, FormatKind kind, double fill) {
  size_t bytes = 0;
  for (const auto& it : items) bytes += it.first.size() + 4;
  const size_t capacity = kind == FormatKind::Jet3 ? 1800 : 3616;
  return static_cast<size_t>(static_cast<double>(bytes) / (capacity * fill)) + 4;
}

class IndexTreeTest : public ::testing::TestWithParam<FormatKind> {};

TEST_P(IndexTreeTest, RandomInsertsAndRemovalsKeepTheTreeValid) {
  const FormatKind kind = GetParam();
  MemoryPageIo io(kind, kind == FormatKind::Jet3 ? 2048 : 4096);
  const uint32_t root = IndexTree::createEmpty(io, MemoryPageIo::kTdef);
  IndexTree tree(io, root, MemoryPageIo::kTdef);
  checkTree(io, root, {});

  std::mt19937 rng(kind == FormatKind::Jet3 ? 3 : 4);
  std::vector<Item> items;
  std::set<std::pair<Key, RowId>> unique;
  while (items.size() < 4000) {
    Item it{randomKey(rng),
            RowId{static_cast<uint32_t>(rng() % 0xFFFFFF), static_cast<uint8_t>(rng())}};
    if (unique.insert(it).second) items.push_back(it);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    tree.insert(items[i].first, items[i].second);
    if (i == 10 || i == 500) checkTree(io, root, {items.begin(), items.begin() + i + 1});
  }
  checkTree(io, root, items);
  EXPECT_EQ(tree.rootPage(), root);
  EXPECT_GT(io.live().size(), 20u) << "4000 entries should need many pages";
  EXPECT_LE(io.live().size(), pageBound(items, kind, 0.4));

  for (size_t i = 0; i < items.size(); i += 97) EXPECT_TRUE(tree.containsKey(items[i].first));
  EXPECT_FALSE(tree.containsKey(Key{0x7F, 0x80, 0x00, 0x00, 0x01, 0x7F, 0x35, 0x01, 0x00}));
  EXPECT_FALSE(tree.remove(Key{0x7F, 0x01}, RowId{1, 1}));
  EXPECT_FALSE(tree.remove(items[0].first, RowId{items[0].second.page, 255}) &&
               items[0].second.row != 255);

  std::shuffle(items.begin(), items.end(), rng);
  const size_t half = items.size() / 2;
  for (size_t i = 0; i < half; ++i) ASSERT_TRUE(tree.remove(items[i].first, items[i].second));
  checkTree(io, root, {items.begin() + half, items.end()});

  // Insert again into the thinned tree, then empty it completely.
  for (size_t i = 0; i < half; i += 2) tree.insert(items[i].first, items[i].second);
  std::vector<Item> rest(items.begin() + half, items.end());
  for (size_t i = 0; i < half; i += 2) rest.push_back(items[i]);
  checkTree(io, root, rest);
  for (const auto& it : rest) ASSERT_TRUE(tree.remove(it.first, it.second));
  checkTree(io, root, {});
  EXPECT_EQ(io.live(), std::set<uint32_t>{root}) << "an empty index is its root leaf alone";

  tree.destroy();
  EXPECT_TRUE(io.live().empty());
}

// Entries inserted in ascending order (the common case of appended rows) and
// in descending order, with the largest text keys an entry can have.
TEST_P(IndexTreeTest, SequentialInsertsWithLargeKeys) {
  const FormatKind kind = GetParam();
  MemoryPageIo io(kind, kind == FormatKind::Jet3 ? 2048 : 4096);
  const uint32_t root = IndexTree::createEmpty(io, MemoryPageIo::kTdef);
  IndexTree tree(io, root, MemoryPageIo::kTdef);
  std::vector<Item> items;
  for (uint32_t i = 0; i < 600; ++i) {
    Key k(i % 7 == 0 ? 700 : 40, static_cast<uint8_t>(0x40 + i % 50));
    k[0] = 0x7F;
    k[1] = static_cast<uint8_t>(i >> 8);
    k[2] = static_cast<uint8_t>(i);
    items.push_back({k, RowId{i + 10, static_cast<uint8_t>(i)}});
  }
  for (const auto& it : items) tree.insert(it.first, it.second);
  checkTree(io, root, items);
  // Appended in key order, leaves stay full (the slack is for node pages, which
  // hold few of these large keys).
  EXPECT_LE(io.live().size(), pageBound(items, kind, 0.7));
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    ASSERT_TRUE(tree.remove(it->first, it->second));
  checkTree(io, root, {});
  for (auto it = items.rbegin(); it != items.rend(); ++it) tree.insert(it->first, it->second);
  checkTree(io, root, items);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTreeTest,
                         ::testing::Values(FormatKind::Jet3, FormatKind::Jet4),
                         [](const auto& param) {
                           return std::string(param.param == FormatKind::Jet3 ? "Jet3" : "Jet4");
                         });

}  // namespace
}  // namespace jet
