/*
 * Turns a table definition into bytes and back, and keeps those bytes on a chain of linked pages.
 * Reading goes from tableDefPages, which follows the links, through readTableDefBytes, which joins
 * and trims the pages, to parseTableDef, which builds the TableDef. For writing, layoutColumns
 * fills in the column numbers and offsets that serializeTableDef puts out, and writeTableDefBytes
 * spreads the result over pages. The serializer and the parser walk the same sections in the same
 * order, so a change to one needs the same change in the other. The store functions at the end
 * overwrite single counters in place, without rewriting the definition.
 */
#include "jet/table_def.h"

#include <algorithm>
#include <array>

#include "jet/bytes.h"
#include "jet/error.h"
#include "jet/text.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

constexpr uint32_t kTdefPageHeader = 8;  // type, 0x01, free/"VC", next page
// Each slot takes three bytes, a column number and a flags byte, and all ten are present in every
// real index descriptor, used or not.
constexpr uint32_t kIndexColumnSlots = 10;
constexpr uint16_t kUnusedSlot = 0xFFFF;
constexpr uint32_t kLongValueEntrySize = 10;
// Has the same value as kUnusedSlot but another place: it stands where the next long-value entry
// would have its column number.
constexpr uint16_t kTerminator = 0xFFFF;
constexpr uint32_t kDefaultTextChars = 255;
constexpr uint32_t kDefaultBinaryBytes = 255;
constexpr uint32_t kDecimalBytes = 17;

// Shared exit for malformed definitions. It never returns, so the checks that call it need no
// error path of their own.
[[noreturn]] void corrupt() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

// These four types are the named ones for which fixedSize gives 0. A new type must be added here
// or there, or layoutColumns would treat it as a fixed column of no bytes.
bool isVariable(ColumnType t) {
  return t == ColumnType::Text || t == ColumnType::Binary || t == ColumnType::Memo ||
         t == ColumnType::Ole;
}

// The length in front counts encoded bytes, not characters, and takes one or two bytes (low byte
// first) depending on the format. Reader::name takes it apart the same way.
void appendName(std::vector<uint8_t>& out, std::string_view name, const Format& f, int codePage) {
  std::vector<uint8_t> bytes = encodeText(name, f.kind, codePage, false);
  if (f.nameLengthSize == 1) {
    out.push_back(static_cast<uint8_t>(bytes.size()));
  } else {
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Cursor over the joined definition bytes. Fixed-size blocks are read directly from `b`, so the
// caller first calls need() and afterwards moves `at` itself; name() does both on its own.
struct Reader {
  std::span<const uint8_t> b;
  size_t at = 0;
  // A block that ends exactly at the end of the bytes still passes.
  void need(size_t n) const {
    if (at + n > b.size()) corrupt();
  }
  std::string name(const Format& f, int codePage) {
    need(f.nameLengthSize);
    size_t len = f.nameLengthSize == 1 ? b[at] : get16(b, at);
    at += f.nameLengthSize;
    need(len);
    std::string s = decodeText(b.subspan(at, len), f.kind, codePage);
    at += len;
    return s;
  }
};

}  // namespace

// Gives 0 for the variable types and for type bytes it doesn't know. Boolean reports 1 as its
// length, although layoutColumns reserves no room for it among the fixed bytes.
uint16_t fixedSize(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean:
      return 1;
    case ColumnType::Byte:
      return 1;
    case ColumnType::Integer:
      return 2;
    case ColumnType::Long:
      return 4;
    case ColumnType::Complex:
      return 4;
    case ColumnType::Single:
      return 4;
    case ColumnType::Money:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::BigInt:
      return 8;
    case ColumnType::Guid:
      return 16;
    case ColumnType::Numeric:
      return kDecimalBytes;
    default:
      return 0;
  }
}

namespace {
// ASCII case folding without the locale: names compare the same everywhere.
inline int foldAscii(unsigned char c) {
  // Bytes outside A to Z come back unchanged, so accented letters that differ only in case count
  // as different.
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of unequal length can be ruled out before any
  // comparison.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Orders by folded bytes, then by length, then by the raw bytes. The last step gives names that
// sameName calls equal a fixed order too: "ID" comes before "Id", because 'D' (68) is below 'd'
// (100). A sorted container using this order therefore keeps both spellings as separate keys.
bool nameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = foldAscii(static_cast<unsigned char>(a[i]));
    int y = foldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

uint16_t TableDef::variableColumnCount() const {
  return static_cast<uint16_t>(std::count_if(columns.begin(), columns.end(),
                                             [](const ColumnInfo& c) { return !c.fixed(); }));
}

// The pointers lead into `columns`, so they hold only until that vector is changed. The
// definition's own order is left alone; it need not follow the numbers.
std::vector<const ColumnInfo*> TableDef::byNumber() const {
  std::vector<const ColumnInfo*> out;
  for (const auto& c : columns) out.push_back(&c);
  std::sort(out.begin(), out.end(),
            [](const ColumnInfo* a, const ColumnInfo* b) { return a->number < b->number; });
  return out;
}

// Ignores ASCII case and returns the first match, or null when there is none. The pointer is into
// `columns` and goes stale when that vector grows.
const ColumnInfo* TableDef::find(std::string_view name) const {
  for (const auto& c : columns)
    if (sameName(c.def.name, name)) return &c;
  return nullptr;
}

const LongValueMaps* TableDef::mapsOf(uint16_t column) const {
  for (const auto& m : longValueMaps)
    if (m.column == column) return &m;
  return nullptr;
}

// Numbers the columns by position and packs the fixed ones one after another, overwriting earlier
// numbers and offsets; rows stored under the old layout would no longer match. For Long, Text,
// Double: Long gets fixed offset 0, Text gets variable index 0, Double gets fixed offset 4, and
// the next fixed column would start at 12. A fixed column's varIndex is left as it was.
void layoutColumns(std::vector<ColumnInfo>& columns, const Format& f, uint16_t collation,
                   uint8_t collationVersion, uint16_t codePage) {
  uint16_t fixedOffset = 0;
  uint16_t varIndex = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    ColumnInfo& c = columns[i];
    c.number = static_cast<uint16_t>(i);
    c.number2 = f.jet3 ? static_cast<uint16_t>(i + 1) : static_cast<uint16_t>(i);
    c.collation = collation;
    c.collationVersion =
        c.def.type == ColumnType::Text || c.def.type == ColumnType::Memo ? collationVersion : 0;
    c.codePage = codePage;
    const bool textual = c.def.type == ColumnType::Text || c.def.type == ColumnType::Memo;
    // The request is cleared in the definition itself, not just left out of the flags, so that
    // `def` agrees with what gets written.
    if (f.jet3 || !textual) c.def.compressedUnicode = false;
    c.extFlags = c.def.compressedUnicode ? kColumnCompressedUnicode : 0;
    if (isVariable(c.def.type)) {
      c.flags = kColumnUpdatable;
      c.varIndex = varIndex++;
      c.fixedOffset = 0;
      if (c.def.type == ColumnType::Text) {
        if (c.def.length == 0) c.def.length = kDefaultTextChars;
        // Text lengths are in characters here but in bytes on disk: 50 characters at two bytes
        // each give 100. parseTableDef divides again.
        c.byteLength = static_cast<uint16_t>(c.def.length * f.textUnitSize);
      } else if (c.def.type == ColumnType::Binary) {
        if (c.def.length == 0) c.def.length = kDefaultBinaryBytes;
        c.byteLength = c.def.length;
      } else {
        c.byteLength = 0;
      }
    } else {
      c.flags = kColumnFixed | kColumnUpdatable;
      if (c.def.autoNumber) c.flags |= kColumnAutoNumber;
      c.byteLength = fixedSize(c.def.type);
      // A Boolean takes no space in the fixed part, so the running offset must not move; the next
      // fixed column starts where this one would have.
      if (c.def.type == ColumnType::Boolean) {
        c.fixedOffset = 0;
      } else {
        c.fixedOffset = fixedOffset;
        fixedOffset = static_cast<uint16_t>(fixedOffset + c.byteLength);
      }
      if (c.def.type == ColumnType::Numeric && c.def.precision == 0) c.def.precision = 18;
    }
  }
}

std::vector<uint8_t> serializeTableDef(const TableDef& def, const Format& f, int codePage) {
  std::vector<uint8_t> out(f.tdefHeaderSize, 0);
  // This span is only good until the first insert into `out`, which may move the storage. All
  // header fields but the length are therefore set before the sections are appended.
  std::span<uint8_t> h(out);
  h[0] = kPageTdef;
  h[1] = 0x01;
  if (f.jet3) {
    h[2] = 'V';
    h[3] = 'C';
  } else {
    put32(h, 0x0C, kMagicTableNumber);
    h[0x18] = 0x01;
  }
  put32(h, f.tdefRowCountOffset, def.rowCount);
  put32(h, f.tdefAutoNumberOffset, def.autoNumber);
  h[f.tdefTableTypeOffset] = def.tableType;
  // One more than the highest number in use, but never below the stored maximum. With a maximum of
  // 3 and a highest number of 4 it becomes 5, even if numbers in between are missing.
  uint16_t maxCols = def.maxColumns;
  for (const auto& c : def.columns) maxCols = std::max<uint16_t>(maxCols, c.number + 1);
  put16(h, f.tdefMaxColumnsOffset, maxCols);
  put16(h, f.tdefVarColumnsOffset, def.variableColumnCount());
  put16(h, f.tdefColumnCountOffset, static_cast<uint32_t>(def.columns.size()));
  put32(h, f.tdefLogicalIndexCountOffset, static_cast<uint32_t>(def.logicalIndexes.size()));
  put32(h, f.tdefRealIndexCountOffset, static_cast<uint32_t>(def.realIndexes.size()));
  put32(h, f.tdefOwnedMapOffset, def.ownedMap);
  put32(h, f.tdefFreeMapOffset, def.freeMap);

  // These blocks must come straight after the header, with the counter at byte 4 of each:
  // storeIndexCounter works out its position from that.
  for (const auto& ri : def.realIndexes) {
    std::vector<uint8_t> block(f.realIndexCounterSize, 0);
    put32(block, 0, ri.counterWord);
    put32(block, 4, ri.counter);
    out.insert(out.end(), block.begin(), block.end());
  }
  for (const auto& c : def.columns) {
    std::vector<uint8_t> d(f.columnDescSize, 0);
    d[0] = static_cast<uint8_t>(c.def.type);
    if (!f.jet3) put32(d, 1, kMagicTableNumber);
    put16(d, f.colNumberOffset, c.number);
    put16(d, f.colVarIndexOffset, c.varIndex);
    put16(d, f.colNumber2Offset, c.number2);
    // Numeric columns keep precision and scale in the bytes where the others keep the collation,
    // so the type decides how they are read back.
    if (c.def.type == ColumnType::Numeric) {
      d[f.colMiscOffset] = c.def.precision;
      d[f.colMiscOffset + 1] = c.def.scale;
    } else {
      put16(d, f.colMiscOffset, c.collation);
      if (f.jet3)
        put16(d, f.colMiscOffset + 2, c.codePage);
      else
        d[f.colMiscOffset + 3] = c.collationVersion;
    }
    d[f.colFlagsOffset] = c.flags;
    if (!f.jet3) d[f.colFlagsOffset + 1] = c.extFlags;
    put16(d, f.colFixedOffsetOffset, c.fixedOffset);
    put16(d, f.colLengthOffset, c.byteLength);
    out.insert(out.end(), d.begin(), d.end());
  }
  // Names follow as a separate run after all descriptors and are matched to columns by position
  // alone.
  for (const auto& c : def.columns) appendName(out, c.def.name, f, codePage);
  for (const auto& ri : def.realIndexes) {
    std::vector<uint8_t> d(f.realIndexDescSize, 0);
    if (!f.jet3) put32(d, 0, kMagicIndexNumber);
    for (uint32_t s = 0; s < kIndexColumnSlots; ++s) {
      const size_t at = f.realIndexColumnsOffset + 3 * s;
      if (s < ri.columns.size()) {
        put16(d, at, ri.columns[s].column);
        d[at + 2] = ri.columns[s].flags;
      } else {
        // An unused slot has to be marked, since the zero already in the block is a valid column
        // number.
        put16(d, at, kUnusedSlot);
      }
    }
    put32(d, f.realIndexMapOffset, ri.mapPointer);
    put32(d, f.realIndexRootOffset, ri.rootPage);
    d[f.realIndexFlagsOffset] = ri.flags;
    out.insert(out.end(), d.begin(), d.end());
  }
  for (const auto& li : def.logicalIndexes) {
    std::vector<uint8_t> d(f.logicalIndexDescSize, 0);
    if (!f.jet3) put32(d, 0, kMagicTableNumber);
    put32(d, f.logicalIndexNumberOffset, li.number);
    put32(d, f.logicalIndexRealOffset, li.realIndex);
    d[f.logicalIndexRealOffset + 4] = li.relatedType;
    // The cast keeps the bits, so -1 is stored as 0xFFFFFFFF and parseTableDef gets -1 back.
    put32(d, f.logicalIndexRelatedOffset, static_cast<uint32_t>(li.relatedIndex));
    put32(d, f.logicalIndexRelatedPageOffset, li.relatedPage);
    d[f.logicalIndexCascadeOffset] = li.cascadeUpdate;
    d[f.logicalIndexCascadeOffset + 1] = li.cascadeDelete;
    d[f.logicalIndexTypeOffset] = li.type;
    out.insert(out.end(), d.begin(), d.end());
  }
  for (const auto& li : def.logicalIndexes) appendName(out, li.name, f, codePage);
  for (const auto& m : def.longValueMaps) {
    std::vector<uint8_t> d(kLongValueEntrySize, 0);
    put16(d, 0, m.column);
    put32(d, 2, m.owned);
    put32(d, 6, m.free);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.push_back(0xFF);
  out.push_back(0xFF);
  // Known only now that everything is appended. It counts the header and the terminator, and
  // readTableDefBytes cuts the joined pages to it.
  put32(out, f.tdefLengthOffset, static_cast<uint32_t>(out.size()));
  return out;
}

// Expects the bytes joined as readTableDefBytes returns them, without the headers of the later
// pages. The variable column count in the header isn't read, since TableDef counts those columns
// itself.
TableDef parseTableDef(std::span<const uint8_t> b, const Format& f, int codePage) {
  if (b.size() < f.tdefHeaderSize || b[0] != kPageTdef) corrupt();
  TableDef def;
  def.rowCount = get32(b, f.tdefRowCountOffset);
  def.autoNumber = get32(b, f.tdefAutoNumberOffset);
  def.tableType = b[f.tdefTableTypeOffset];
  def.maxColumns = get16(b, f.tdefMaxColumnsOffset);
  const uint16_t columnCount = get16(b, f.tdefColumnCountOffset);
  const uint32_t logicalCount = get32(b, f.tdefLogicalIndexCountOffset);
  const uint32_t realCount = get32(b, f.tdefRealIndexCountOffset);
  def.ownedMap = get32(b, f.tdefOwnedMapOffset);
  def.freeMap = get32(b, f.tdefFreeMapOffset);
  // Checked before the loops, so that a damaged count cannot drive them.
  if (columnCount > kMaxColumnNumber || def.maxColumns > kMaxColumnNumber || realCount > 1000 ||
      logicalCount > 1000)
    corrupt();

  Reader r{b, f.tdefHeaderSize};
  for (uint32_t i = 0; i < realCount; ++i) {
    r.need(f.realIndexCounterSize);
    RealIndexDef ri;
    ri.counterWord = get32(b, r.at);
    ri.counter = get32(b, r.at + 4);
    def.realIndexes.push_back(ri);
    r.at += f.realIndexCounterSize;
  }
  for (uint16_t i = 0; i < columnCount; ++i) {
    r.need(f.columnDescSize);
    auto d = b.subspan(r.at, f.columnDescSize);
    ColumnInfo c;
    c.def.type = static_cast<ColumnType>(d[0]);
    c.number = get16(d, f.colNumberOffset);
    c.varIndex = get16(d, f.colVarIndexOffset);
    c.number2 = get16(d, f.colNumber2Offset);
    c.flags = d[f.colFlagsOffset];
    c.extFlags = f.jet3 ? 0 : d[f.colFlagsOffset + 1];
    c.def.compressedUnicode = (c.extFlags & kColumnCompressedUnicode) != 0;
    c.fixedOffset = get16(d, f.colFixedOffsetOffset);
    c.byteLength = get16(d, f.colLengthOffset);
    // A row holds a cell per column number: a number past any real table
    // would make every row that many cells.
    if (c.number >= kMaxColumnNumber) corrupt();
    // Only variable columns are checked, as layoutColumns sets no varIndex on fixed ones.
    if (!c.fixed() && c.varIndex >= kMaxColumnNumber) corrupt();
    // A Jet 3 row counts its cells in one byte: a higher number could not be
    // read back from the rows written for it.
    if (f.jet3 && c.number >= 0xFF) corrupt();
    // Two columns of one number would share a cell.
    for (const auto& other : def.columns)
      if (other.number == c.number) corrupt();
    if (c.def.type == ColumnType::Numeric) {
      c.def.precision = d[f.colMiscOffset];
      c.def.scale = d[f.colMiscOffset + 1];
    } else {
      c.collation = get16(d, f.colMiscOffset);
      if (f.jet3)
        c.codePage = get16(d, f.colMiscOffset + 2);
      else
        c.collationVersion = d[f.colMiscOffset + 3];
    }
    c.def.autoNumber = (c.flags & kColumnAutoNumber) != 0;
    c.def.length = c.def.type == ColumnType::Text
                       ? static_cast<uint16_t>(c.byteLength / f.textUnitSize)
                   : c.def.type == ColumnType::Binary ? c.byteLength
                                                      : 0;
    def.columns.push_back(c);
    r.at += f.columnDescSize;
  }
  for (auto& c : def.columns) c.def.name = r.name(f, codePage);
  for (auto& ri : def.realIndexes) {
    r.need(f.realIndexDescSize);
    auto d = b.subspan(r.at, f.realIndexDescSize);
    for (uint32_t s = 0; s < kIndexColumnSlots; ++s) {
      const size_t at = f.realIndexColumnsOffset + 3 * s;
      const uint16_t col = get16(d, at);
      // Skips the slot instead of stopping, so a column after a gap is still found. The gap itself
      // is not kept: writing the definition again closes it.
      if (col == kUnusedSlot) continue;
      ri.columns.push_back({col, d[at + 2]});
    }
    ri.mapPointer = get32(d, f.realIndexMapOffset);
    ri.rootPage = get32(d, f.realIndexRootOffset);
    ri.flags = d[f.realIndexFlagsOffset];
    r.at += f.realIndexDescSize;
  }
  for (uint32_t i = 0; i < logicalCount; ++i) {
    r.need(f.logicalIndexDescSize);
    auto d = b.subspan(r.at, f.logicalIndexDescSize);
    LogicalIndexDef li;
    li.number = get32(d, f.logicalIndexNumberOffset);
    li.realIndex = get32(d, f.logicalIndexRealOffset);
    li.relatedType = d[f.logicalIndexRealOffset + 4];
    li.relatedIndex = static_cast<int32_t>(get32(d, f.logicalIndexRelatedOffset));
    li.relatedPage = get32(d, f.logicalIndexRelatedPageOffset);
    li.cascadeUpdate = d[f.logicalIndexCascadeOffset];
    li.cascadeDelete = d[f.logicalIndexCascadeOffset + 1];
    li.type = d[f.logicalIndexTypeOffset];
    def.logicalIndexes.push_back(li);
    r.at += f.logicalIndexDescSize;
  }
  for (auto& li : def.logicalIndexes) li.name = r.name(f, codePage);
  // The long-value map list runs to the terminator.
  while (r.at + 2 <= b.size() && get16(b, r.at) != kTerminator) {
    // The loop condition has only made sure of two bytes; the whole entry needs ten. A list that
    // runs out of bytes without a terminator simply ends.
    r.need(kLongValueEntrySize);
    LongValueMaps m;
    m.column = get16(b, r.at);
    m.owned = get32(b, r.at + 2);
    m.free = get32(b, r.at + 6);
    def.longValueMaps.push_back(m);
    r.at += kLongValueEntrySize;
  }
  return def;
}

// Follows the link at byte 4 of each page until it is 0; page 0 as the start gives an empty list.
// The size limit ends chains that loop: a page linking to itself is added 65 times and then
// reported as corrupt.
std::vector<uint32_t> tableDefPages(Pager& pager, const Format& f, uint32_t page) {
  std::vector<uint32_t> pages;
  while (page != 0) {
    if (page >= pager.pageCount() || pages.size() > 64) corrupt();
    auto p = pager.read(page);
    if (p[0] != kPageTdef) corrupt();
    pages.push_back(page);
    page = get32(p, 4);
    (void)f;
  }
  return pages;
}

std::vector<uint8_t> readTableDefBytes(Pager& pager, const Format& f, uint32_t page) {
  std::vector<uint8_t> out;
  bool first = true;
  for (uint32_t p : tableDefPages(pager, f, page)) {
    auto bytes = pager.read(p);
    // The first page keeps its header because the definition's offsets count from the start of
    // that page. Later pages lose theirs: two pages of 4096 bytes join to 4096 + 4088 = 8184.
    out.insert(out.end(), bytes.begin() + (first ? 0 : kTdefPageHeader), bytes.end());
    first = false;
  }
  if (out.size() < f.tdefHeaderSize) corrupt();
  const uint32_t length = get32(out, f.tdefLengthOffset);
  // A length beyond the joined bytes must be refused here, as resize would otherwise fill the
  // difference with zeros.
  if (length < f.tdefHeaderSize || length > out.size()) corrupt();
  out.resize(length);
  return out;
}

// Uses the table's present chain again, adding or releasing pages at its end. The first page
// always stays, so the page number by which the table is known doesn't change. `bytes` must not
// point into these pages, because each is cleared before it is filled.
void writeTableDefBytes(Pager& pager, const Format& f, GlobalMap& global, uint32_t page,
                        std::span<const uint8_t> bytes) {
  // A fresh page (not yet a definition) starts a chain of one.
  std::vector<uint32_t> pages = pager.read(page)[0] == kPageTdef ? tableDefPages(pager, f, page)
                                                                 : std::vector<uint32_t>{page};
  const uint32_t firstCapacity = f.pageSize;
  const uint32_t moreCapacity = f.pageSize - kTdefPageHeader;
  // The division rounds up. With 4096-byte pages, 8184 bytes need 2 pages and 8185 need 3.
  size_t needed = 1;
  if (bytes.size() > firstCapacity)
    needed += (bytes.size() - firstCapacity + moreCapacity - 1) / moreCapacity;
  while (pages.size() < needed) pages.push_back(global.allocate());
  while (pages.size() > needed) {
    global.release(pages.back());
    pages.pop_back();
  }
  size_t at = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto p = pager.modify(pages[i]);
    std::fill(p.begin(), p.end(), uint8_t{0});
    size_t chunk;
    if (i == 0) {
      chunk = std::min<size_t>(bytes.size(), firstCapacity);
      std::copy_n(bytes.begin(), chunk, p.begin());
    } else {
      chunk = std::min<size_t>(bytes.size() - at, moreCapacity);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk,
                  p.begin() + kTdefPageHeader);
    }
    // Set after the copy, because on the first page the header overlaps the start of the
    // definition bytes and the copy would overwrite it.
    p[0] = kPageTdef;
    p[1] = 0x01;
    const size_t used = (i == 0 ? chunk : chunk + kTdefPageHeader);
    if (f.jet3) {
      p[2] = 'V';
      p[3] = 'C';
    } else {
      // Free bytes as the engine counts them: page size − used − 8, never negative.
      const size_t reserved = used + kTdefPageHeader;
      // With 4096-byte pages, 1000 used bytes give 3088. With 4090 used, the reserve reaches 4098
      // and 0 is stored, where the unsigned subtraction would wrap.
      put16(p, 2, static_cast<uint32_t>(reserved >= f.pageSize ? 0 : f.pageSize - reserved));
    }
    // The last page gets 0, which is where tableDefPages stops.
    put32(p, 4, i + 1 < pages.size() ? pages[i + 1] : 0);
    at += chunk;
  }
}

namespace {

// A 32-bit counter of the definition's first page: written alone, so that a statement
// keeps only those four bytes for its rollback.
void storeCounter(Pager& pager, uint32_t page, size_t offset, uint32_t value) {
  std::array<uint8_t, 4> bytes{};
  put32(bytes, 0, value);
  pager.write(page, offset, bytes);
}

}  // namespace

// `page` must be the first of the definition's chain, where the header lies. Only the stored bytes
// change; a TableDef in memory has to be updated by the caller.
void storeRowCount(Pager& pager, const Format& f, uint32_t page, uint32_t rows) {
  storeCounter(pager, page, f.tdefRowCountOffset, rows);
}

void storeAutoNumber(Pager& pager, const Format& f, uint32_t page, uint32_t value) {
  storeCounter(pager, page, f.tdefAutoNumberOffset, value);
}

// `realIndex` is the position in realIndexes, from zero. The final 4 steps over the counterWord:
// with blocks of 12 bytes, index 2 has its counter 28 bytes after the header.
void storeIndexCounter(Pager& pager, const Format& f, uint32_t page, uint32_t realIndex,
                       uint32_t value) {
  storeCounter(pager, page, f.tdefHeaderSize + realIndex * f.realIndexCounterSize + 4, value);
}

}  // namespace jet
