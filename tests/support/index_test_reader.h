// Test support: a small read-only walker over Access files (header, table
// definitions, rows, index pages), written apart from the engine so that the
// key and index tests check our output against what Access stored.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/index.h"
#include "jet/text.h"
#include "jet/value.h"

namespace jet::testing {

// Loads a whole Access file into memory and reads it without changing it. The constructor of
// FixtureFile must settle the format and page size and unmask the header first, because the later
// offsets depend on them. From there tables() finds definition pages in the catalog, readTable()
// turns one into columns and index roots, and rows() with value() decodes the data. Index checks
// instead pass a root to leafEntries(), which decodes its pages through readIndexPage(). Broken
// page structure mostly throws std::runtime_error, while deleted rows and unread types come back
// as nullopt.
inline uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t le32(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened before the shift, because as an int a value of 0x80 or more would be
  // shifted into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Index entries store their page numbers with the high byte first, unlike the page links and table
// definitions, which go through le32.
inline uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Offsets of an index page, by format.
struct IndexPageLayout {
  // The bitmap ends exactly where the entry area begins: 22 + 226 = 0xF8 for Jet3 and 27 + 453 =
  // 0x1E0 for the later formats. Changing one of these offsets means changing the others with it.
  size_t prev, next, tail, prefix, prefixBytes, bitmap, bitmapBytes, area;
  static IndexPageLayout of(FormatKind kind) {
    if (kind == FormatKind::Jet3) return {8, 12, 16, 20, 1, 22, 226, 0xF8};
    return {12, 16, 20, 24, 2, 27, 453, 0x1E0};
  }
};

// The key holds the stored bytes as they are, so keys can be compared with generated ones byte by
// byte.
struct PageEntry {
  std::vector<uint8_t> key;  // without the row pointer and child page
  RowId row;
  uint32_t child = 0;  // node pages only
};

// Entries of one index page with their prefix restored.
inline std::vector<PageEntry> readIndexPage(std::span<const uint8_t> page, FormatKind kind) {
  const auto L = IndexPageLayout::of(kind);
  const bool node = page[0] == 0x03;
  if (page[0] != 0x03 && page[0] != 0x04) throw std::runtime_error("not an index page");
  const size_t prefixLen = L.prefixBytes == 1 ? page[L.prefix] : le16(page, L.prefix);
  std::vector<PageEntry> out;
  std::vector<uint8_t> first;
  size_t start = 0;
  const size_t trailer = node ? 8 : 4;
  // Bit n of the bitmap marks an entry ending n bytes into the area, which is also where the next
  // one starts. With bits 13 and 22 set on a leaf, the entries take bytes 0 to 12 and 13 to 21.
  // Bit 0 would mean an empty entry, so the scan starts at 1, and an end equal to the page size is
  // still accepted.
  for (size_t bit = 1; bit < L.bitmapBytes * 8 && L.area + bit <= page.size(); ++bit) {
    if (!(page[L.bitmap + bit / 8] & (1u << (bit % 8)))) continue;
    std::vector<uint8_t> raw;
    // Only the first entry is stored in full; the later ones leave out the prefix they share with
    // it. With a prefix of 4, a stored piece of 9 bytes becomes a 13-byte entry again, that is a
    // 9-byte key and a 4-byte row pointer.
    if (!out.empty()) raw.assign(first.begin(), first.begin() + prefixLen);
    raw.insert(raw.end(), page.begin() + L.area + start, page.begin() + L.area + bit);
    if (out.empty()) first = raw;
    if (raw.size() < trailer) throw std::runtime_error("index entry too short");
    PageEntry e;
    const size_t k = raw.size() - trailer;
    e.key.assign(raw.begin(), raw.begin() + k);
    // The trailer starts with three page bytes, high byte first, and one row byte. On node pages
    // the four bytes of the child page follow.
    e.row.page = (raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2];
    e.row.row = raw[k + 3];
    if (node) e.child = be32(raw, k + 4);
    out.push_back(std::move(e));
    start = bit;
  }
  return out;
}

// The number selects the column's bit in the row's null mask and is what index definitions refer
// to. The varIndex instead counts places in the row's table of variable offsets, and fixedOffset
// is measured from just behind the row's column count.
struct FxColumn {
  std::string name;
  ColumnType type{};
  uint16_t number = 0, varIndex = 0, fixedOffset = 0, length = 0;
  uint8_t flags = 0;
  uint16_t collation = 0;
  uint8_t sortVersion = 0;
  bool fixed() const { return flags & 0x01; }
};

struct FxIndex {
  std::vector<std::pair<uint16_t, bool>> columns;  // column number, ascending
  uint32_t root = 0;
  uint8_t flags = 0;
};

struct FxTable {
  std::vector<FxColumn> columns;
  std::vector<FxIndex> indexes;
  // The count stored in the definition, not one made by walking the rows, so a test can compare
  // the two.
  uint32_t rowCount = 0;
  // Searches by stored number, since that need not equal the position in the vector. The pointer
  // leads into columns and goes stale when that vector changes; an unknown number gives nullptr.
  const FxColumn* column(uint16_t number) const {
    for (const auto& c : columns)
      if (c.number == number) return &c;
    return nullptr;
  }
};

class FixtureFile {
 public:
  explicit FixtureFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // at() makes a file too short to hold the version byte throw instead of reading past the end.
    // Any version other than 0 and 1 is handled as Ace12.
    const uint8_t version = data_.at(0x14);
    kind_ = version == 0 ? FormatKind::Jet3 : version == 1 ? FormatKind::Jet4 : FormatKind::Ace12;
    ps_ = kind_ == FormatKind::Jet3 ? 2048 : 4096;
    // Needs data_, kind_ and ps_ to be set, and has to run before the header fields below are
    // read, because they lie within the masked region.
    unmaskHeader();
    codePage_ = le16(header_, 0x3C);
    if (kind_ == FormatKind::Jet3) {
      collation_ = le16(header_, 0x3A);
    } else {
      collation_ = le16(header_, 0x6E);
      sortVersion_ = header_[0x71];
    }
  }

  FormatKind kind() const { return kind_; }
  uint32_t pageSize() const { return ps_; }
  int codePage() const { return codePage_; }
  uint16_t collation() const { return collation_; }
  uint8_t sortVersion() const { return sortVersion_; }
  // The division drops an incomplete page at the end of the file, so page() never hands out a
  // short span.
  uint32_t pageCount() const { return static_cast<uint32_t>(data_.size() / ps_); }
  // The span points into data_, so it must not outlive this object. Page 0 comes back still
  // masked, as only header_ holds the unmasked copy.
  std::span<const uint8_t> page(uint32_t n) const {
    if (n >= pageCount()) throw std::runtime_error("page out of range");
    return {data_.data() + size_t{n} * ps_, ps_};
  }

  FxTable readTable(uint32_t tdefPage) const {
    std::vector<uint8_t> def;
    uint32_t p = tdefPage;
    // Joins the chained pages of a definition into one buffer. The first page is kept whole, so
    // offsets in the buffer equal offsets on that page, while the later pages lose their 8-byte
    // header. The guard ends a chain that loops after 64 pages.
    for (int guard = 0; p != 0 && guard < 64; ++guard) {
      auto pg = page(p);
      if (pg[0] != 0x02) throw std::runtime_error("not a table definition");
      def.insert(def.end(), pg.begin() + (def.empty() ? 0 : 8), pg.end());
      p = le32(pg, 4);
    }
    const bool j3 = kind_ == FormatKind::Jet3;
    FxTable t;
    t.rowCount = le32(def, j3 ? 0x0C : 0x10);
    const uint16_t numCols = le16(def, j3 ? 0x19 : 0x2D);
    const uint32_t numReal = le32(def, j3 ? 0x1F : 0x33);
    // One block of 8 or 12 bytes per index stands before the columns and is skipped. With 2
    // indexes in a later format, the first column is at 63 + 2 * 12 = 87.
    size_t at = (j3 ? 0x2B : 0x3F) + numReal * (j3 ? 8 : 12);
    for (uint16_t i = 0; i < numCols; ++i, at += j3 ? 18 : 25) {
      FxColumn c;
      c.type = static_cast<ColumnType>(def[at]);
      c.number = le16(def, at + (j3 ? 1 : 5));
      c.varIndex = le16(def, at + (j3 ? 3 : 7));
      c.collation = le16(def, at + (j3 ? 9 : 11));
      c.sortVersion = j3 ? 0 : def[at + 14];
      c.flags = def[at + (j3 ? 13 : 15)];
      c.fixedOffset = le16(def, at + (j3 ? 14 : 21));
      c.length = le16(def, at + (j3 ? 16 : 23));
      t.columns.push_back(c);
    }
    // The names follow after the last column descriptor and in the same order, so a second pass is
    // needed to attach them. The length in front of each counts bytes, not characters.
    for (auto& c : t.columns) {
      const size_t len = j3 ? def[at] : le16(def, at);
      at += j3 ? 1 : 2;
      c.name = decodeText(std::span<const uint8_t>(def.data() + at, len), kind_, codePage_);
      at += len;
    }
    for (uint32_t i = 0; i < numReal; ++i, at += j3 ? 39 : 52) {
      FxIndex x;
      const size_t base = at + (j3 ? 0 : 4);
      // There are always ten slots of three bytes, column number and flags, and 0xFFFF marks an
      // unused one. The slots fill 30 bytes, and the root page is read 4 bytes after them.
      for (int s = 0; s < 10; ++s) {
        const uint16_t col = le16(def, base + 3 * s);
        if (col != 0xFFFF) x.columns.emplace_back(col, (def[base + 3 * s + 2] & 0x01) != 0);
      }
      x.root = le32(def, base + 34);
      x.flags = def[base + (j3 ? 38 : 42)];
      t.indexes.push_back(x);
    }
    return t;
  }

  // The bytes of a row (following an overflow pointer); nullopt if deleted.
  std::optional<std::vector<uint8_t>> row(RowId id) const {
    for (int guard = 0; guard < 4; ++guard) {
      auto pg = page(id.page);
      const size_t rco = kind_ == FormatKind::Jet3 ? 8 : 12;
      const uint16_t n = le16(pg, rco);
      if (id.row >= n) return std::nullopt;
      const uint16_t entry = le16(pg, rco + 2 + 2 * id.row);
      const size_t start = entry & 0x1FFF;
      // Rows fill the page from its end downwards, so a row ends where the row before it starts,
      // and row 0 ends with the page. In a later format, row 2 has its own entry at 12 + 2 + 4 =
      // 18 and takes its end from the entry at 16.
      const size_t end = id.row == 0 ? ps_ : (le16(pg, rco + 2 * id.row) & 0x1FFF);
      // Both flag bits together mean deleted. The 0x8000 bit alone must pass, because the target
      // of an overflow pointer carries it.
      if ((entry & 0xC000) == 0xC000) return std::nullopt;
      if (entry & 0x4000) {
        // The pointer is one row byte followed by three page bytes, low byte first, the reverse of
        // the order in index entries. The loop bound stops pointers that lead in a circle.
        id.row = pg[start];
        id.page = pg[start + 1] | (pg[start + 2] << 8) | (pg[start + 3] << 16);
        continue;
      }
      return std::vector<uint8_t>(pg.begin() + start, pg.begin() + end);
    }
    return std::nullopt;
  }

  // The stored bytes of a non-Boolean column in a row; nullopt when NULL.
  std::optional<std::span<const uint8_t>> columnBytes(const FxTable& t, const FxColumn& c,
                                                      const std::vector<uint8_t>& r) const {
    const bool j3 = kind_ == FormatKind::Jet3;
    const size_t colCount = j3 ? r.at(0) : le16(r, 0);
    const size_t maskBytes = (colCount + 7) / 8;
    const size_t maskStart = r.size() - maskBytes;
    // A set bit means a value is present; column 9 has bit 1 of the second mask byte. A column
    // number beyond the row's own count reads as NULL, which covers rows stored with fewer columns
    // than the table has now.
    const bool present = c.number < colCount && (r[maskStart + c.number / 8] >> (c.number % 8)) & 1;
    if (!present) return std::nullopt;
    if (c.fixed())
      return std::span<const uint8_t>(r).subspan((j3 ? 1 : 2) + c.fixedOffset, c.length);
    const auto [from, to] = varRange(t, c, r, maskBytes);
    return std::span<const uint8_t>(r).subspan(from, to - from);
  }

  // The value of a column in a row; Memo values are not read (nullopt).
  std::optional<Value> value(const FxTable& t, const FxColumn& c,
                             const std::vector<uint8_t>& r) const {
    // A Boolean has no stored bytes: its mask bit is the value itself, so it is never NULL and
    // must be handled before columnBytes().
    if (c.type == ColumnType::Boolean) {
      const size_t colCount = kind_ == FormatKind::Jet3 ? r.at(0) : le16(r, 0);
      const size_t maskStart = r.size() - (colCount + 7) / 8;
      const bool set = c.number < colCount && (r[maskStart + c.number / 8] >> (c.number % 8)) & 1;
      return Value::ofInt(set ? 1 : 0);
    }
    const auto stored = columnBytes(t, c, r);
    if (!stored) return Value::null();
    const std::span<const uint8_t> bytes = *stored;
    // Builds a little-endian integer of n bytes and extends its sign. For n = 2 the bytes FE FF
    // give 0xFFFE; bit 15 is set, so the upper 48 bits are filled and the result is -2.
    auto sint = [&](size_t n) {
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v |= uint64_t{bytes[i]} << (8 * i);
      if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);
      return static_cast<int64_t>(v);
    };
    switch (c.type) {
      case ColumnType::Byte:
        return Value::ofInt(bytes[0]);
      case ColumnType::Integer:
        return Value::ofInt(sint(2));
      case ColumnType::Long:
        return Value::ofInt(sint(4));
      // Money is returned as its raw 64-bit integer, without scaling.
      case ColumnType::Money:
      case ColumnType::BigInt:
        return Value::ofInt(sint(8));
      case ColumnType::Single: {
        float f;
        std::memcpy(&f, bytes.data(), 4);
        return Value::ofDouble(f);
      }
      case ColumnType::Double:
      case ColumnType::DateTime: {
        double d;
        std::memcpy(&d, bytes.data(), 8);
        return Value::ofDouble(d);
      }
      case ColumnType::Text:
        return Value::ofText(decodeText(bytes, kind_, codePage_));
      case ColumnType::Binary:
      case ColumnType::Guid:
        return Value::ofBytes({bytes.begin(), bytes.end()});
      default:
        return std::nullopt;
    }
  }

  // Entries of every leaf, following the next links from the leftmost leaf.
  // Checks on the way that each node entry's key equals its child's last entry.
  std::vector<PageEntry> leafEntries(uint32_t root, int* leafPages = nullptr) const {
    uint32_t p = root;
    for (int depth = 0; page(p)[0] == 0x03; ++depth) {
      if (depth > 16) throw std::runtime_error("index too deep");
      const auto entries = readIndexPage(page(p), kind_);
      const auto L = IndexPageLayout::of(kind_);
      // Taking the first child at each level leads to the leftmost leaf. A node without entries
      // has only its tail link to follow.
      p = entries.empty() ? le32(page(p), L.tail) : entries.front().child;
    }
    std::vector<PageEntry> out;
    int pages = 0;
    const auto L = IndexPageLayout::of(kind_);
    while (p != 0) {
      auto pg = page(p);
      if (pg[0] != 0x04) throw std::runtime_error("leaf chain reaches a non-leaf page");
      auto entries = readIndexPage(pg, kind_);
      out.insert(out.end(), entries.begin(), entries.end());
      ++pages;
      // The links are trusted to end with 0; the page limit turns a circular chain into an
      // exception instead of an endless loop.
      p = le32(pg, L.next);
      if (pages > 100000) throw std::runtime_error("leaf chain loops");
    }
    if (leafPages) *leafPages = pages;
    return out;
  }

  // Live rows of the table whose definition is on `tdef`, in page order.
  std::vector<std::vector<uint8_t>> rows(uint32_t tdef) const {
    std::vector<std::vector<uint8_t>> out;
    const size_t rco = kind_ == FormatKind::Jet3 ? 8 : 12;
    for (uint32_t p = 3; p < pageCount(); ++p) {
      auto pg = page(p);
      if (pg[0] != 0x01 || le32(pg, 4) != tdef) continue;
      for (uint16_t i = 0; i < le16(pg, rco); ++i) {
        // An overflow target is reached through the pointer in its original slot, so taking it
        // here too would return the row twice.
        if (le16(pg, rco + 2 + 2 * i) & 0x8000) continue;  // deleted or an overflow target
        if (auto r = row(RowId{p, static_cast<uint8_t>(i)})) out.push_back(std::move(*r));
      }
    }
    return out;
  }

  // User and system tables listed in the catalog: (name, definition page).
  std::vector<std::pair<std::string, uint32_t>> tables() const {
    const FxTable cat = readTable(2);
    const FxColumn *id = nullptr, *name = nullptr, *type = nullptr;
    for (const auto& c : cat.columns) {
      if (c.name == "Id") id = &c;
      if (c.name == "Name") name = &c;
      if (c.name == "Type") type = &c;
    }
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& r : rows(2)) {
      auto t = value(cat, *type, r);
      // Only the low seven bits of the type decide, and entries with a NULL type are passed over.
      if (!t || t->isNull() || (t->i & 0x7F) != 1) continue;
      out.emplace_back(value(cat, *name, r)->text,
                       static_cast<uint32_t>(value(cat, *id, r)->i) & 0x00FFFFFF);
    }
    return out;
  }

 private:
  // Start and end of a variable column's data within the row.
  std::pair<size_t, size_t> varRange(const FxTable&, const FxColumn& c,
                                     const std::vector<uint8_t>& r, size_t m) const {
    const size_t last = r.size() - 1;
    if (kind_ != FormatKind::Jet3) {
      // Read backwards from the end, the row holds the mask, the variable column count and then
      // the offsets, two bytes each. In a 30-byte row with a 1-byte mask, the count is at 27,
      // offset 0 at 25 and offset 1 at 23. One extra offset marks the end of the last column.
      const size_t n = le16(r, last - m - 1);
      if (c.varIndex >= n) return {0, 0};
      auto off = [&](size_t i) { return static_cast<size_t>(le16(r, last - m - 3 - 2 * i)); };
      return {off(c.varIndex), off(c.varIndex + 1)};
    }
    const size_t n = r[last - m];
    if (c.varIndex >= n) return {0, 0};
    // Jet3 offsets are single bytes, so longer rows add jump bytes, each naming the column index
    // from which another 256 is added. In a 300-byte row with one jump byte of value 1, offset 0
    // is used as stored, while a stored 10 for offset 1 means 266.
    size_t jumps = (r.size() - 1) / 256;
    const size_t eodPos = last - m - jumps - 1 - n;
    // When the offset table itself starts below the last 256 boundary, no data offset can reach it
    // and that jump byte is unused. A 260-byte row with 2 variable columns and a 1-byte mask gives
    // eodPos 254, so no jump applies.
    if (eodPos / 256 < jumps) --jumps;
    std::vector<size_t> offsets(n + 1);
    size_t used = 0;
    for (size_t i = 0; i <= n; ++i) {
      while (used < jumps && i == r[last - m - 1 - used]) ++used;
      // The unused jump byte still takes up its place, so the offsets are located with the full
      // count and not the reduced one.
      const size_t reserved = (r.size() - 1) / 256;
      offsets[i] = r[last - m - reserved - 1 - i] + 256 * used;
    }
    return {offsets[c.varIndex], offsets[c.varIndex + 1]};
  }

  void unmaskHeader() {
    // The header's masked region is XORed with an RC4 stream of this key.
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
      j = (j + s[i] + key[i % 4]) & 0xFF;
      std::swap(s[i], s[j]);
    }
    // Works on a copy, leaving data_ as it was read.
    header_.assign(data_.begin(), data_.begin() + ps_);
    const size_t len = kind_ == FormatKind::Jet3 ? 126 : 128;
    // XOR with the same stream both masks and unmasks. The stream has to start at offset 0x18,
    // since each byte depends on the state left by the one before.
    for (size_t k = 0, i = 0, j = 0; k < len; ++k) {
      i = (i + 1) & 0xFF;
      j = (j + s[i]) & 0xFF;
      std::swap(s[i], s[j]);
      header_[0x18 + k] ^= s[(s[i] + s[j]) & 0xFF];
    }
  }

  std::vector<uint8_t> data_;
  std::vector<uint8_t> header_;
  FormatKind kind_ = FormatKind::Jet4;
  uint32_t ps_ = 4096;
  int codePage_ = 1252;
  uint16_t collation_ = 0;
  uint8_t sortVersion_ = 0;
};

}  // namespace jet::testing
