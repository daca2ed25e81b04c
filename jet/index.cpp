// The B-tree of an index: leaf pages (0x04) hold one entry per row, node
// pages (0x03) one entry per child (the key and row of the child's last
// entry, then the child page), except that a node with several children keeps
// its last child only in the tail field. Pages of one level are linked in key
// order. Entries on a page share a prefix that is stored once, in the first
// entry; a bitmap marks where each entry ends. Jet 3 shares a prefix on leaf
// pages only: Access writes its node pages with every entry whole.
#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>

#include "jet/index.h"

#include "jet/error.h"

namespace jet {

namespace {

// A page that does not hold what the tree's links promise: the file is
// damaged. Reported as the engine's "cannot open database" error so callers
// see one kind of failure for every damaged file; `what` is kept for debugging.
[[noreturn]] void damaged([[maybe_unused]] const std::string& what) {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

constexpr uint8_t kNodePage = 0x03;
constexpr uint8_t kLeafPage = 0x04;
constexpr size_t kRowPointerBytes = 4;  // 3-byte page, 1-byte row, big-endian
constexpr size_t kChildBytes = 4;
constexpr int kMaxDepth = 32;

struct Layout {
  size_t free = 2, tdef = 4, prev, next, tail, prefix, prefixBytes, nodeMark, bitmap, bitmapBytes,
         area, capacity, maxPrefix;
  bool nodePrefix = true;  // node pages share a prefix too

  // The longest prefix a page of that kind may share.
  size_t prefixLimit(bool node) const { return node && !nodePrefix ? 0 : maxPrefix; }
};

Layout layoutFor(FormatKind kind, uint32_t pageSize) {
  Layout l;
  if (kind == FormatKind::Jet3) {
    l.prev = 8, l.next = 12, l.tail = 16, l.prefix = 20, l.prefixBytes = 1, l.nodeMark = 21;
    l.bitmap = 22, l.bitmapBytes = 226, l.area = 0xF8;
    l.nodePrefix = false;
  } else {
    l.prev = 12, l.next = 16, l.tail = 20, l.prefix = 24, l.prefixBytes = 2, l.nodeMark = 26;
    l.bitmap = 27, l.bitmapBytes = 453, l.area = 0x1E0;
  }
  l.capacity = std::min<size_t>(pageSize - l.area, l.bitmapBytes * 8);
  l.maxPrefix = l.prefixBytes == 1 ? 0xFF : 0xFFFF;
  return l;
}

uint32_t get32(std::span<const uint8_t> p, size_t at) {
  return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
void put32(std::span<uint8_t> p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Entry {
  std::vector<uint8_t> key;
  RowId row;
  uint32_t child = 0;  // node entries only

  // The bytes an entry occupies on a page before prefix compression.
  size_t size(bool node) const { return key.size() + kRowPointerBytes + (node ? kChildBytes : 0); }
};

int compare(std::span<const uint8_t> ak, RowId ar, std::span<const uint8_t> bk, RowId br) {
  const size_t n = std::min(ak.size(), bk.size());
  for (size_t i = 0; i < n; ++i)
    if (ak[i] != bk[i]) return ak[i] < bk[i] ? -1 : 1;
  if (ak.size() != bk.size()) return ak.size() < bk.size() ? -1 : 1;
  if (ar != br) return ar < br ? -1 : 1;
  return 0;
}

int compare(const Entry& a, std::span<const uint8_t> key, RowId row) {
  return compare(a.key, a.row, key, row);
}

// One index page in memory.
struct Page {
  bool node = false;
  uint32_t prev = 0, next = 0, tail = 0;
  std::vector<Entry> entries;

  size_t childCount() const { return entries.size() + (tail != 0 ? 1 : 0); }
};

// An entry as stored before prefix compression: key, row pointer, child; into
// `b`, whose storage is used again.
void serialize(const Entry& e, bool node, std::vector<uint8_t>& b) {
  b.assign(e.key.begin(), e.key.end());
  b.push_back(static_cast<uint8_t>(e.row.page >> 16));
  b.push_back(static_cast<uint8_t>(e.row.page >> 8));
  b.push_back(static_cast<uint8_t>(e.row.page));
  b.push_back(e.row.row);
  if (node)
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(e.child >> (8 * i)));
}

std::vector<uint8_t> serialize(const Entry& e, bool node) {
  std::vector<uint8_t> b;
  serialize(e, node, b);
  return b;
}

// The shared prefix for a page's entries: never the row number or the child
// page, so every stored entry keeps at least those bytes.
// `limit` is the largest length the page's prefix field holds.
size_t prefixFor(const std::vector<std::vector<uint8_t>>& raw, bool node, size_t limit) {
  if (raw.size() < 2) return 0;
  const size_t trailer = 1 + (node ? kChildBytes : 0);
  size_t p = std::min(raw[0].size() - trailer, limit);
  for (size_t i = 1; i < raw.size() && p > 0; ++i) {
    p = std::min(p, raw[i].size() - trailer);
    size_t k = 0;
    while (k < p && raw[i][k] == raw[0][k]) ++k;
    p = k;
  }
  return p;
}

size_t storedSize(const std::vector<Entry>& entries, bool node, size_t limit) {
  std::vector<std::vector<uint8_t>> raw;
  raw.reserve(entries.size());
  for (const auto& e : entries) raw.push_back(serialize(e, node));
  const size_t p = prefixFor(raw, node, limit);
  size_t total = 0;
  for (size_t i = 0; i < raw.size(); ++i) total += raw[i].size() - (i == 0 ? 0 : p);
  return total;
}

}  // namespace

// The tree's operations, over one PageIo. Kept out of the header so the
// contract stays small.
class IndexTreeOps {
 public:
  IndexTreeOps(PageIo& io, uint32_t tdef)
      : io_(io), tdef_(tdef), l_(layoutFor(io.kind(), io.pageSize())) {}

  Page load(uint32_t pageNo) {
    const auto p = io_.read(pageNo);
    Page page;
    if (p[0] != kNodePage && p[0] != kLeafPage)
      damaged("index page expected on page " + std::to_string(pageNo));
    page.node = p[0] == kNodePage;
    page.prev = get32(p, l_.prev);
    page.next = get32(p, l_.next);
    page.tail = get32(p, l_.tail);
    const size_t prefix =
        l_.prefixBytes == 1 ? p[l_.prefix] : (p[l_.prefix] | (p[l_.prefix + 1] << 8));
    const size_t trailer = kRowPointerBytes + (page.node ? kChildBytes : 0);
    std::vector<uint8_t> first;
    size_t start = 0;
    // An entry ends at bit b when its last byte is b - 1; a full page ends at the capacity.
    for (size_t bit = 1; bit <= l_.capacity; ++bit) {
      if (!(p[l_.bitmap + bit / 8] & (1u << (bit % 8)))) continue;
      std::vector<uint8_t> raw;
      if (!page.entries.empty())
        raw.assign(first.begin(), first.begin() + std::min(prefix, first.size()));
      raw.insert(raw.end(), p.begin() + l_.area + start, p.begin() + l_.area + bit);
      if (page.entries.empty()) first = raw;
      if (raw.size() < trailer) damaged("index entry too short");
      Entry e;
      const size_t k = raw.size() - trailer;
      e.key.assign(raw.begin(), raw.begin() + k);
      e.row.page = (raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2];
      e.row.row = raw[k + 3];
      if (page.node)
        e.child = (static_cast<uint32_t>(raw[k + 4]) << 24) | (raw[k + 5] << 16) |
                  (raw[k + 6] << 8) | raw[k + 7];
      page.entries.push_back(std::move(e));
      start = bit;
    }
    return page;
  }

  bool fits(const Page& page) const {
    return storedSize(page.entries, page.node, l_.prefixLimit(page.node)) <= l_.capacity;
  }

  void store(uint32_t pageNo, const Page& page) {
    // The entries' bytes stay for the next page: a build stores thousands.
    storeBytes_.clear();
    storeEnds_.clear();
    for (const Entry& e : page.entries) {
      serialize(e, page.node, storeEntry_);
      storeBytes_.insert(storeBytes_.end(), storeEntry_.begin(), storeEntry_.end());
      storeEnds_.push_back(storeBytes_.size());
    }
    storeRaw(pageNo, page.node, page.prev, page.next, page.tail, storeBytes_, storeEnds_);
  }

  // Writes a page from its entries as serialized (key, row pointer and, in a
  // node, child): entry i is bytes [ends[i - 1], ends[i]).
  void storeRaw(uint32_t pageNo, bool node, uint32_t prev, uint32_t next, uint32_t tail,
                std::span<const uint8_t> bytes, std::span<const size_t> ends) {
    const auto entry = [&](size_t i) {
      const size_t from = i == 0 ? 0 : ends[i - 1];
      return bytes.subspan(from, ends[i] - from);
    };
    // The shared prefix: never the row number or the child page, so every
    // stored entry keeps at least those bytes; at most what the page's prefix
    // field holds.
    size_t prefix = 0;
    if (ends.size() >= 2) {
      const size_t trailer = 1 + (node ? kChildBytes : 0);
      const auto first = entry(0);
      prefix = std::min(first.size() - trailer, l_.prefixLimit(node));
      for (size_t i = 1; i < ends.size() && prefix > 0; ++i) {
        const auto e = entry(i);
        prefix = std::min(prefix, e.size() - trailer);
        size_t k = 0;
        while (k < prefix && e[k] == first[k]) ++k;
        prefix = k;
      }
    }
    const size_t used = bytes.size() - (ends.empty() ? 0 : (ends.size() - 1) * prefix);
    if (used > l_.capacity) throw std::logic_error("index page overflow");
    auto p = io_.modify(pageNo);
    std::fill(p.begin(), p.end(), 0);
    p[0] = node ? kNodePage : kLeafPage;
    p[1] = 0x01;
    const size_t free = io_.pageSize() - l_.area - used;
    p[l_.free] = static_cast<uint8_t>(free);
    p[l_.free + 1] = static_cast<uint8_t>(free >> 8);
    put32(p, l_.tdef, tdef_);
    put32(p, l_.prev, prev);
    put32(p, l_.next, next);
    put32(p, l_.tail, tail);
    p[l_.prefix] = static_cast<uint8_t>(prefix);
    if (l_.prefixBytes == 2) p[l_.prefix + 1] = static_cast<uint8_t>(prefix >> 8);
    p[l_.nodeMark] = node ? 0x01 : 0x00;
    size_t at = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
      const auto e = entry(i);
      const size_t skip = i == 0 ? 0 : prefix;
      std::copy(e.begin() + static_cast<ptrdiff_t>(skip), e.end(),
                p.begin() + static_cast<ptrdiff_t>(l_.area + at));
      at += e.size() - skip;
      p[l_.bitmap + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
  }

  void setLink(uint32_t pageNo, bool prevField, uint32_t value) {
    if (pageNo == 0) return;
    put32(io_.modify(pageNo), prevField ? l_.prev : l_.next, value);
  }

  // The child of a node page that covers (key, row), as an index into the
  // entries; entries.size() means the tail.
  static size_t route(const Page& node, std::span<const uint8_t> key, RowId row) {
    size_t i = 0;
    while (i < node.entries.size() && compare(node.entries[i], key, row) < 0) ++i;
    if (i == node.entries.size() && node.tail == 0 && i > 0) --i;  // past the only child's end
    return i;
  }

  uint32_t childAt(const Page& node, size_t i) const {
    return i < node.entries.size() ? node.entries[i].child : node.tail;
  }

  // The last entry under a page (its key and row), following tails down.
  Entry lastEntry(uint32_t pageNo, int depth = 0) {
    if (depth > kMaxDepth) damaged("index tree too deep");
    Page page = load(pageNo);
    if (page.node) {
      if (page.tail != 0) return lastEntry(page.tail, depth + 1);
      if (page.entries.empty()) damaged("empty index node page");
    }
    if (page.entries.empty()) damaged("empty index leaf page");
    Entry e = page.entries.back();
    e.child = 0;
    return e;
  }

  // A node with several children keeps its last one as the tail; a node with
  // one child keeps it as an ordinary entry.
  void normalize(Page& node) {
    if (node.tail == 0 && node.entries.size() > 1) {
      node.tail = node.entries.back().child;
      node.entries.pop_back();
    } else if (node.tail != 0 && node.entries.empty()) {
      Entry e = lastEntry(node.tail);
      e.child = node.tail;
      node.entries.push_back(std::move(e));
      node.tail = 0;
    }
  }

  struct InsertResult {
    std::optional<Entry> newLast;  // set when the page's last entry changed
    std::optional<Entry> split;    // a new page before this one: its last entry, child = page
  };

  // Splits an overfull page: the first entries move to a new page linked in
  // before it. When the page overflowed because an entry was appended at its
  // end (rows added in key order), everything but the last entry moves, so
  // pages filled in order stay full; otherwise the bytes are halved. Returns
  // the new page's last entry (child = the new page).
  Entry split(uint32_t pageNo, Page& page, bool appended) {
    const size_t n = page.entries.size();
    size_t h = n - 1;
    if (!appended) {
      size_t total = 0;
      for (const auto& e : page.entries) total += e.size(page.node);
      size_t acc = 0, best = total;
      for (size_t k = 1; k < n; ++k) {
        acc += page.entries[k - 1].size(page.node);
        const size_t diff = acc > total - acc ? acc - (total - acc) : (total - acc) - acc;
        if (diff < best) best = diff, h = k;
      }
    }

    Page left;
    left.node = page.node;
    left.entries.assign(page.entries.begin(), page.entries.begin() + h);
    page.entries.erase(page.entries.begin(), page.entries.begin() + h);
    Entry leftLast = left.entries.back();
    if (left.node) {
      // The left half's last child becomes its tail.
      left.tail = 0;
      normalize(left);
    }
    // Keys no longer than the engine makes them always leave two halves that
    // fit: halves that do not come from entries of a damaged page.
    if (!fits(left) || !fits(page)) damaged("index entries too large for their page");
    const uint32_t leftNo = io_.allocate(tdef_);
    left.prev = page.prev;
    left.next = pageNo;
    setLink(page.prev, false, leftNo);
    page.prev = leftNo;
    store(leftNo, left);
    leftLast.child = leftNo;
    return leftLast;
  }

  InsertResult insert(uint32_t pageNo, const Entry& e, int depth) {
    if (depth > kMaxDepth) damaged("index tree too deep");
    Page page = load(pageNo);
    InsertResult result;
    bool appended = false;  // the new entry (or a new child) went to the page's end
    if (!page.node) {
      auto it = std::lower_bound(
          page.entries.begin(), page.entries.end(), e,
          [](const Entry& a, const Entry& b) { return compare(a, b.key, b.row) < 0; });
      const bool atEnd = it == page.entries.end();
      page.entries.insert(it, e);
      if (atEnd) result.newLast = e;
      appended = atEnd;
    } else {
      const size_t i = route(page, e.key, e.row);
      const bool isTail = i == page.entries.size();
      InsertResult child = insert(childAt(page, i), e, depth + 1);
      if (child.newLast) {
        if (isTail) {
          result.newLast = child.newLast;
        } else {
          const uint32_t c = page.entries[i].child;
          page.entries[i].key = child.newLast->key;
          page.entries[i].row = child.newLast->row;
          page.entries[i].child = c;
          if (i + 1 == page.entries.size() && page.tail == 0) result.newLast = child.newLast;
        }
      }
      if (child.split) {
        page.entries.insert(page.entries.begin() + i, *child.split);
        appended = isTail;
      }
      normalize(page);
      if (result.newLast) result.newLast->child = 0;
    }
    if (!fits(page)) result.split = split(pageNo, page, appended);
    store(pageNo, page);
    return result;
  }

  struct RemoveResult {
    bool found = false;
    bool emptied = false;          // the page was released
    std::optional<Entry> newLast;  // set when the page's last entry changed
  };

  void unlinkAndRelease(uint32_t pageNo, const Page& page) {
    setLink(page.prev, false, page.next);
    setLink(page.next, true, page.prev);
    io_.release(pageNo);
  }

  RemoveResult remove(uint32_t pageNo, std::span<const uint8_t> key, RowId row, int depth,
                      bool isRoot) {
    if (depth > kMaxDepth) damaged("index tree too deep");
    Page page = load(pageNo);
    RemoveResult result;
    if (!page.node) {
      auto it = std::find_if(page.entries.begin(), page.entries.end(),
                             [&](const Entry& a) { return compare(a, key, row) == 0; });
      if (it == page.entries.end()) return result;
      result.found = true;
      const bool wasLast = it + 1 == page.entries.end();
      page.entries.erase(it);
      if (page.entries.empty() && !isRoot) {
        unlinkAndRelease(pageNo, page);
        result.emptied = true;
        return result;
      }
      if (wasLast && !page.entries.empty()) result.newLast = page.entries.back();
      store(pageNo, page);
      return result;
    }
    const size_t i = route(page, key, row);
    if (i > page.entries.size() || (i == page.entries.size() && page.tail == 0)) return result;
    const bool isTail = i == page.entries.size();
    RemoveResult child = remove(childAt(page, i), key, row, depth + 1, false);
    if (!child.found) return result;
    result.found = true;
    const bool lastChild = isTail || (page.tail == 0 && i + 1 == page.entries.size());
    if (child.emptied) {
      if (isTail) {
        page.tail = 0;
        if (!page.entries.empty()) {
          // The previous child takes the tail's place; this page now ends where it ends.
          result.newLast = page.entries.back();
          page.tail = page.entries.back().child;
          page.entries.pop_back();
        }
      } else {
        page.entries.erase(page.entries.begin() + i);
        if (lastChild && !page.entries.empty()) result.newLast = page.entries.back();
      }
    } else if (child.newLast) {
      if (isTail) {
        result.newLast = child.newLast;
      } else {
        const uint32_t c = page.entries[i].child;
        page.entries[i].key = child.newLast->key;
        page.entries[i].row = child.newLast->row;
        page.entries[i].child = c;
        if (lastChild) result.newLast = child.newLast;
      }
    }
    if (page.childCount() == 0) {
      if (!isRoot) {
        unlinkAndRelease(pageNo, page);
        result.emptied = true;
        result.newLast.reset();
        return result;
      }
      store(pageNo, Page{});  // the root of an empty index is an empty leaf
      return result;
    }
    normalize(page);
    if (isRoot && page.childCount() == 1) {
      // A root with one child takes over the child's content, so the tree
      // shrinks back as it empties.
      const uint32_t only = childAt(page, 0);
      Page content = load(only);
      content.prev = 0;
      content.next = 0;
      io_.release(only);
      store(pageNo, content);
      return result;
    }
    if (result.newLast) result.newLast->child = 0;
    store(pageNo, page);
    return result;
  }

  uint32_t leftmostLeaf(uint32_t root) {
    uint32_t p = root;
    for (int depth = 0;; ++depth) {
      if (depth > kMaxDepth) damaged("index tree too deep");
      Page page = load(p);
      if (!page.node) return p;
      p = page.entries.empty() ? page.tail : page.entries.front().child;
    }
  }

  void destroy(uint32_t pageNo, int depth) {
    if (depth > kMaxDepth) damaged("index tree too deep");
    Page page = load(pageNo);
    if (page.node) {
      for (const auto& e : page.entries) destroy(e.child, depth + 1);
      if (page.tail != 0) destroy(page.tail, depth + 1);
    }
    io_.release(pageNo);
  }

  PageIo& io_;
  uint32_t tdef_;
  Layout l_;
  // store's serialized entries, kept from page to page
  std::vector<uint8_t> storeEntry_;
  std::vector<uint8_t> storeBytes_;
  std::vector<size_t> storeEnds_;
};

namespace {

// One level of a tree being built bottom-up: the page being filled, its
// entries as serialized one after the other, and the size they take once
// stored, kept as entries arrive (recomputing it per entry would make filling
// a page quadratic in its entries).
struct LevelFill {
  bool node = false;
  uint32_t pageNo = 0;
  uint32_t prev = 0;
  bool any = false;            // a page of this level was written already
  std::vector<uint8_t> bytes;  // the entries, serialized
  std::vector<size_t> ends;    // where each entry ends in `bytes`
  size_t prefix = 0;           // shared prefix of the entries so far
  std::vector<uint8_t> up;     // the entry a full page passes to the level above

  size_t count() const { return ends.size(); }
  std::span<const uint8_t> first() const { return {bytes.data(), ends.empty() ? 0 : ends[0]}; }

  // Stored bytes with `raw` added, and the prefix that would then apply.
  size_t sizeWith(std::span<const uint8_t> raw, size_t limit, size_t& newPrefix) const {
    const size_t n = count();
    if (n == 0) {
      newPrefix = 0;
      return raw.size();
    }
    const size_t trailer = 1 + (node ? kChildBytes : 0);
    const auto f = first();
    size_t p = n == 1 ? std::min(f.size() - trailer, limit) : prefix;
    p = std::min(p, raw.size() - trailer);
    size_t k = 0;
    while (k < p && raw[k] == f[k]) ++k;
    newPrefix = k;
    return bytes.size() + raw.size() - n * k;
  }
};

// Builds a tree bottom-up from entries in order: each level fills one page,
// and a full page is written, linked to the next, and passes its last entry
// (with itself as the child) to the level above.
class TreeBuilder {
 public:
  TreeBuilder(PageIo& io, uint32_t tdefPage)
      : io_(io), ops_(io, tdefPage), tdef_(tdefPage), layout_(layoutFor(io.kind(), io.pageSize())) {
    levels_.emplace_back();
  }

  // `raw`: the entry serialized as a page holds it (key, row pointer, and in
  // a node its child).
  void add(size_t level, std::span<const uint8_t> raw) {
    LevelFill* l = &levels_[level];
    size_t prefix = 0;
    const size_t limit = layout_.prefixLimit(l->node);
    size_t size = l->sizeWith(raw, limit, prefix);
    if (l->count() > 0 && size > layout_.capacity) {
      flush(level, io_.allocate(tdef_));
      l = &levels_[level];
      size = l->sizeWith(raw, limit, prefix);
    }
    if (size > layout_.capacity) throw std::logic_error("index entry too large for a page");
    if (l->pageNo == 0) l->pageNo = io_.allocate(tdef_);
    l->bytes.insert(l->bytes.end(), raw.begin(), raw.end());
    l->ends.push_back(l->bytes.size());
    l->prefix = prefix;
  }

  uint32_t finish() {
    if (levels_[0].count() == 0) return IndexTree::createEmpty(io_, tdef_);
    // Each level's last page ends its level; the first level that has only
    // that page is the root.
    for (size_t level = 0;; ++level) {
      LevelFill& l = levels_[level];
      if (!l.any) {
        const uint32_t tail = takeTail(l);
        ops_.storeRaw(l.pageNo, l.node, l.prev, 0, tail, l.bytes, l.ends);
        return l.pageNo;
      }
      flush(level, 0);
    }
  }

 private:
  // A node with several children keeps its last one as the tail, not as an entry.
  static uint32_t takeTail(LevelFill& l) {
    if (!l.node || l.count() < 2) return 0;
    const uint8_t* c = l.bytes.data() + l.ends.back() - kChildBytes;
    const uint32_t tail = (static_cast<uint32_t>(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
    l.ends.pop_back();
    l.bytes.resize(l.ends.back());
    return tail;
  }

  // Writes a level's full page, linking it to the page that follows it, and
  // passes its last entry up.
  void flush(size_t level, uint32_t nextPage) {
    LevelFill& l = levels_[level];
    // The last entry's key and row pointer, with this page as the child.
    const size_t lastFrom = l.count() > 1 ? l.ends[l.count() - 2] : 0;
    l.up.assign(l.bytes.begin() + static_cast<ptrdiff_t>(lastFrom),
                l.bytes.end() - (l.node ? static_cast<ptrdiff_t>(kChildBytes) : 0));
    for (int i = 3; i >= 0; --i) l.up.push_back(static_cast<uint8_t>(l.pageNo >> (8 * i)));
    const uint32_t tail = takeTail(l);
    ops_.storeRaw(l.pageNo, l.node, l.prev, nextPage, tail, l.bytes, l.ends);
    l.any = true;
    l.prev = l.pageNo;
    l.pageNo = nextPage;
    l.bytes.clear();
    l.ends.clear();
    l.prefix = 0;
    if (level + 1 == levels_.size()) {
      levels_.emplace_back();
      levels_.back().node = true;
    }
    // A deque's elements stay where they are while a level is added above.
    add(level + 1, levels_[level].up);
  }

  PageIo& io_;
  IndexTreeOps ops_;
  uint32_t tdef_;
  Layout layout_;
  std::deque<LevelFill> levels_;
};

}  // namespace

uint32_t IndexTree::build(PageIo& io, uint32_t tdefPage, EntrySource& source) {
  TreeBuilder builder(io, tdefPage);
  std::vector<uint8_t> raw;
  std::span<const uint8_t> key;
  RowId row;
  while (source.next(key, row)) {
    raw.assign(key.begin(), key.end());
    raw.push_back(static_cast<uint8_t>(row.page >> 16));
    raw.push_back(static_cast<uint8_t>(row.page >> 8));
    raw.push_back(static_cast<uint8_t>(row.page));
    raw.push_back(row.row);
    builder.add(0, raw);
  }
  return builder.finish();
}

uint32_t IndexTree::createEmpty(PageIo& io, uint32_t tdefPage) {
  const uint32_t page = io.allocate(tdefPage);
  IndexTreeOps(io, tdefPage).store(page, Page{});
  return page;
}

IndexTree::IndexTree(PageIo& io, uint32_t rootPage, uint32_t tdefPage)
    : io_(io), root_(rootPage), tdef_(tdefPage) {}

void IndexTree::insert(std::span<const uint8_t> key, RowId row) {
  IndexTreeOps ops(io_, tdef_);
  Entry e;
  e.key.assign(key.begin(), key.end());
  e.row = row;
  auto result = ops.insert(root_, e, 0);
  if (!result.split) return;
  // The root overflowed: its remaining content moves to a new page, and the
  // root becomes a node over the split-off page and that one.
  Page rest = ops.load(root_);
  const uint32_t restNo = io_.allocate(tdef_);
  rest.prev = result.split->child;
  rest.next = 0;
  ops.store(restNo, rest);
  ops.setLink(result.split->child, false, restNo);
  Page root;
  root.node = true;
  root.entries.push_back(*result.split);
  root.tail = restNo;
  ops.store(root_, root);
}

bool IndexTree::remove(std::span<const uint8_t> key, RowId row) {
  IndexTreeOps ops(io_, tdef_);
  return ops.remove(root_, key, row, 0, true).found;
}

bool IndexTree::containsKey(std::span<const uint8_t> key) {
  IndexTreeOps ops(io_, tdef_);
  // Descend towards the first entry with this key (the smallest row id), then
  // look at the first entry at or after it, which may start the next leaf.
  uint32_t p = root_;
  const RowId first{};
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) damaged("index tree too deep");
    Page page = ops.load(p);
    if (!page.node) break;
    p = ops.childAt(page, IndexTreeOps::route(page, key, first));
  }
  for (int guard = 0; p != 0 && guard < 2; ++guard) {
    Page leaf = ops.load(p);
    for (const auto& e : leaf.entries) {
      if (compare(e, key, first) < 0) continue;
      return std::equal(e.key.begin(), e.key.end(), key.begin(), key.end());
    }
    p = leaf.next;
  }
  return false;
}

std::vector<std::pair<std::vector<uint8_t>, RowId>> IndexTree::entries() {
  IndexTreeOps ops(io_, tdef_);
  std::vector<std::pair<std::vector<uint8_t>, RowId>> out;
  uint32_t p = ops.leftmostLeaf(root_);
  while (p != 0) {
    Page leaf = ops.load(p);
    if (leaf.node) damaged("index leaf chain reaches a node page");
    for (auto& e : leaf.entries) out.emplace_back(std::move(e.key), e.row);
    p = leaf.next;
  }
  return out;
}

void IndexTree::destroy() {
  IndexTreeOps(io_, tdef_).destroy(root_, 0);
}

}  // namespace jet
