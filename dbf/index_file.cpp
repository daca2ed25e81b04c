/*
 * Turns the headers of five xBase index formats into tag definitions and finds which index files
 * sit beside a table. FindTableIndexes lists the table's folder, picks one structural index plus
 * the matching single-index files, and hands each to ReadIndexFile, which opens a Reader and
 * dispatches to one function per format. Those functions pull fixed-offset fields out of byte
 * buffers and throw Damaged at the first thing that does not fit. ReadIndexFile turns that
 * exception into a reason, so tags already gathered from a bad file are dropped with it. A
 * compound .cdx needs an extra step: BagWalker first collects tag names and offsets, then
 * compactTag reads each header.
 */
#include "dbf/index_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include "platform/ascii.h"

namespace {

// ---- Layout facts -----------------------------------------------------------

// Compact (FoxPro) headers and nodes: .cdx bag and tags, compact .idx.
constexpr size_t kCompactPage = 512;
constexpr size_t kCompactHeader = 1024;  // header page and its expression pool
constexpr size_t kCompactKeyLength = 12;   // u16
constexpr size_t kCompactOptions = 14;     // u8
constexpr size_t kCompactDescending = 502;  // u16, 1 descending
constexpr size_t kCompactForPos = 504;     // u16, in the pool
constexpr size_t kCompactForLen = 506;     // u16, terminator included
constexpr size_t kCompactKeyPos = 508;     // u16, in the pool
constexpr size_t kCompactKeyLen = 510;     // u16, terminator included
// Key and FOR positions in the header count from here, not from the start of the header: position
// 9 means header byte 521.
constexpr size_t kCompactPool = 512;
constexpr size_t kCompactPoolSize = 512;
constexpr uint8_t kOptionUnique = 0x01;
constexpr uint8_t kOptionCandidate = 0x04;
constexpr uint8_t kOptionFor = 0x08;
constexpr uint8_t kOptionCompact = 0x20;
constexpr uint8_t kOptionCompound = 0x40;
// The bag's own tree holds tag names of this length.
constexpr size_t kCdxTagNameLength = 10;
// Node layout: attributes (u16), key count (u16), left and right siblings.
constexpr uint16_t kNodeLeaf = 0x02;
constexpr size_t kLeafHeader = 24;
constexpr size_t kInteriorHeader = 12;
// More tags than any bag holds, and more nodes than a bag of them needs.
constexpr size_t kMaxTags = 1024;
constexpr size_t kMaxNodes = 4096;

// Old (non-compact) FoxPro .idx: 512-byte header.
constexpr size_t kOldIdxKey = 16;
// The FOR field starts where the key field ends: 16 + 220 = 236.
constexpr size_t kOldIdxFor = 236;
constexpr size_t kOldIdxExpressionSize = 220;

// dBase III .ndx: 512-byte header.
constexpr size_t kNdxHeader = 512;
constexpr size_t kNdxKeyLength = 12;  // u16
constexpr size_t kNdxUnique = 23;
constexpr size_t kNdxKey = 24;
constexpr size_t kNdxMaxKeyLength = 100;

// Clipper .ntx: 1,024-byte header.
constexpr size_t kNtxHeader = 1024;
constexpr size_t kNtxKeySize = 14;  // u16
constexpr size_t kNtxKey = 22;
constexpr size_t kNtxExpressionSize = 256;
// The fields are packed without gaps: the key expression ends at 22 + 256 = 278, and the FOR
// expression at 282 + 256 = 538, where the name begins.
constexpr size_t kNtxUnique = 278;
constexpr size_t kNtxDescending = 280;
constexpr size_t kNtxFor = 282;
constexpr size_t kNtxName = 538;
constexpr size_t kNtxNameSize = 11;

// dBase IV .mdx: file header, tag table at byte 544 of 32-byte entries; each
// entry names the 512-byte page where its tag header starts.
constexpr size_t kMdxPage = 512;
constexpr size_t kMdxTagCount = 28;  // u16, tags in use
constexpr size_t kMdxEntryLength = 26;
constexpr size_t kMdxTagTable = 544;
constexpr size_t kMdxEntrySize = 32;
// A full table ends on a page boundary: 544 + 47 * 32 = 2,048.
constexpr size_t kMdxMaxTags = 47;
constexpr size_t kMdxEntryName = 4;
constexpr size_t kMdxNameSize = 11;
// Tag header.
constexpr size_t kMdxKeyFormat = 8;  // bit 0x08 descending
constexpr size_t kMdxKeyLength = 12;  // u16
constexpr size_t kMdxUnique = 23;
constexpr size_t kMdxKey = 24;
constexpr size_t kMdxKeySize = 220;
constexpr size_t kMdxHasFor = 245;
constexpr size_t kMdxFor = 762;
constexpr size_t kMdxForSize = 220;
// Bytes to read per tag header, up to the end of the FOR field: 762 + 220 = 982, so a header spans
// two pages.
constexpr size_t kMdxTagHeader = kMdxFor + kMdxForSize;
constexpr uint8_t kMdxDescending = 0x08;

// ---- Reading ------------------------------------------------------------------

struct Damaged {
  // Thrown by the readers below and caught in ReadIndexFile, which puts the reason after "is
  // damaged or of an unknown kind: ". Word new reasons so that they read on from that.
  std::string reason;
};

// Owns the open file and gives out bounds-checked copies of its bytes. Each read seeks first, so
// reads may come in any order and do not depend on one another. The handle makes it move-only,
// hence the readers take it by const reference.
class Reader {
 public:
  explicit Reader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) return;
    // If seeking or telling fails, the size stays or becomes negative, and open() then reports the
    // file as unusable.
    if (std::fseek(file_.get(), 0, SEEK_END) == 0) size_ = std::ftell(file_.get());
  }
  bool open() const { return file_ != nullptr && size_ >= 0; }
  int64_t size() const { return size_; }
  // Exactly `count` bytes at `offset`, or Damaged naming `what`.
  std::vector<uint8_t> read(uint64_t offset, size_t count, const char* what) const {
    // Call this only after open() has returned true, since a negative size would turn into a huge
    // unsigned one. The offset is tested first so that the subtraction cannot wrap, and offset +
    // count is never formed because that sum could overflow. The buffer is allocated only after
    // the check, so a wild length from a header costs no memory.
    if (offset > static_cast<uint64_t>(size_) || count > static_cast<uint64_t>(size_) - offset)
      throw Damaged{std::string("the ") + what + " lies past the end of the file"};
    std::vector<uint8_t> bytes(count);
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, count, file_.get()) != count)
      throw Damaged{std::string("cannot read the ") + what};
    return bytes;
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  int64_t size_ = -1;
};

// The integer helpers do no bounds checks: the caller must have read enough bytes to cover the
// whole field.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted
  // by 24 does not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Child offsets in the tag tree's interior nodes are stored high byte first, unlike the header
// fields.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The text of a field of `size` bytes at `at`, up to its terminator, with
// trailing blanks dropped. A field without a terminator is taken whole.
std::string fieldText(const std::vector<uint8_t>& b, size_t at, size_t size) {
  size_t end = at;
  while (end < at + size && b[end] != 0) ++end;
  while (end > at && (b[end - 1] == ' ')) --end;
  // Leading blanks go too, so "  NAME  " gives "NAME", and a field of nothing but blanks gives an
  // empty string. The caller must make sure that `at` + `size` lies within the buffer.
  size_t begin = at;
  while (begin < end && b[begin] == ' ') ++begin;
  return std::string(reinterpret_cast<const char*>(b.data()) + begin, end - begin);
}

// An expression must be printable text: a control byte says the header is not one.
void checkExpression(const std::string& text, const char* what, bool required) {
  if (required && text.empty()) throw Damaged{std::string("the ") + what + " is empty"};
  // The unsigned type matters: expressions are 8-bit text, and a byte such as 0xE9 would be
  // negative as a signed char and be refused as a control byte.
  for (unsigned char c : text) {
    if (c < 0x20) throw Damaged{std::string("the ") + what + " is not text"};
  }
}

std::string stemOf(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// ---- Compact headers (.cdx tags, compact .idx) -----------------------------------

IndexTag compactTag(const Reader& reader, uint64_t offset, std::string name) {
  const std::vector<uint8_t> h = reader.read(offset, kCompactHeader, "tag header");
  const uint8_t options = h[kCompactOptions];
  const uint16_t keyLength = le16(h, kCompactKeyLength);
  if (keyLength == 0 || keyLength > 240) throw Damaged{"a tag's key length is out of range"};
  const size_t keyPos = le16(h, kCompactKeyPos), keyLen = le16(h, kCompactKeyLen);
  const size_t forPos = le16(h, kCompactForPos), forLen = le16(h, kCompactForLen);
  // Both sums are done in size_t, so two u16 values cannot wrap. This check is what lets fieldText
  // run over the pool without bounds checks of its own: position 500 with length 40 would end at
  // 540, past the 512 bytes of the pool.
  if (keyPos + keyLen > kCompactPoolSize || forPos + forLen > kCompactPoolSize)
    throw Damaged{"a tag's expressions lie outside its header"};
  IndexTag tag;
  tag.name = std::move(name);
  tag.keyExpression = fieldText(h, kCompactPool + keyPos, keyLen);
  // The length counts the terminator, so 1 means an empty expression, while "!DELETED()" is stored
  // with length 11.
  if (forLen > 1) tag.forExpression = fieldText(h, kCompactPool + forPos, forLen);
  checkExpression(tag.keyExpression, "key expression", true);
  checkExpression(tag.forExpression, "FOR expression", false);
  // Only this direction is an error: a FOR expression found in the pool is kept even when the
  // option bit is clear.
  if ((options & kOptionFor) && tag.forExpression.empty())
    throw Damaged{"a tag says it has a FOR expression but holds none"};
  tag.unique = (options & kOptionUnique) != 0;
  tag.candidate = (options & kOptionCandidate) != 0;
  const uint16_t order = le16(h, kCompactDescending);
  if (order > 1) throw Damaged{"a tag's order is neither ascending nor descending"};
  tag.descending = order == 1;
  return tag;
}

struct TagEntry {
  std::string name;
  uint32_t offset;
};

// Walks the bag's tree of tag names: leaves are compact nodes, interior nodes
// hold each child's last key, a record number and the child's offset.
class BagWalker {
 public:
  explicit BagWalker(const Reader& reader) : reader_(reader) {}

  // Visits children from left to right, so entries come out in the order of the tree. The root is
  // walked at depth 0.
  void walk(uint32_t node, int depth) {
    if (depth > 16) throw Damaged{"the tag tree is too deep"};
    if (node % kCompactPage != 0) throw Damaged{"a tag tree node is not on a page"};
    // A node is marked before it is read, so a node that names itself as a child is refused on the
    // second visit. Two parents sharing one child are refused in the same way, which also keeps
    // any tag from being listed twice through one leaf.
    if (!visited_.insert(node).second || visited_.size() > kMaxNodes)
      throw Damaged{"the tag tree loops"};
    const std::vector<uint8_t> p = reader_.read(node, kCompactPage, "tag tree node");
    const uint16_t attributes = le16(p, 0);
    const uint16_t count = le16(p, 2);
    if (attributes & kNodeLeaf) {
      leaf(p, count);
      return;
    }
    // Ten bytes of key, four of record number and four of child offset make 18, so a page has room
    // for 27 entries: 12 + 27 * 18 = 498.
    const size_t entry = kCdxTagNameLength + 8;
    if (kInteriorHeader + count * entry > kCompactPage)
      throw Damaged{"a tag tree node holds more entries than fit"};
    // The key and record number are skipped, because every child is visited and no search by name
    // takes place. The first child offset is at 12 + 10 + 4 = 26.
    for (size_t i = 0; i < count; ++i)
      walk(be32(p, kInteriorHeader + i * entry + kCdxTagNameLength + 4), depth + 1);
  }

  // Filled by walk() in tree order. In this tree a key's record number is the file offset of that
  // tag's header.
  std::vector<TagEntry> entries;

 private:
  // A compact leaf: after its 24-byte head, one packed word per key (record
  // number, then the count of bytes shared with the key before, then the count
  // of trailing blanks dropped), and the keys' remaining bytes stored from the
  // end of the page downwards.
  void leaf(const std::vector<uint8_t>& p, uint16_t count) {
    // The leaf describes its own packing: masks for the three parts of a word, their widths in
    // bits, and the size of a word in bytes.
    const uint32_t recordMask = le32(p, 14);
    const uint8_t duplicateMask = p[18], trailMask = p[19];
    const uint8_t recordBits = p[20], duplicateBits = p[21];
    const uint8_t wordBytes = p[23];
    // The three widths together must fit in a word, and a word must fit in the 64 bits used to
    // assemble it.
    if (wordBytes == 0 || wordBytes > 8 || recordBits + duplicateBits + p[22] > wordBytes * 8)
      throw Damaged{"a tag tree leaf has an impossible layout"};
    if (kLeafHeader + size_t{count} * wordBytes > kCompactPage)
      throw Damaged{"a tag tree leaf holds more keys than fit"};
    // Keys grow down from the end of the page while words grow up from byte 24. `end` is the start
    // of the key stored last.
    size_t end = kCompactPage;
    std::string previous;
    for (size_t i = 0; i < count; ++i) {
      uint64_t word = 0;
      for (size_t b = 0; b < wordBytes; ++b)
        word |= uint64_t{p[kLeafHeader + i * wordBytes + b]} << (8 * b);
      // With widths of 16, 4 and 4 bits, the word 0x440C00 splits into record 0x0C00 (3,072), 4
      // shared bytes and 4 dropped blanks. After "CITY" that leaves 10 - 4 - 4 = 2 stored bytes,
      // for instance "ID", which makes "CITYID".
      const uint32_t record = static_cast<uint32_t>(word) & recordMask;
      const size_t duplicates = (word >> recordBits) & duplicateMask;
      const size_t trail = (word >> (recordBits + duplicateBits)) & trailMask;
      // For the first key `previous` is empty, so it may not claim any shared bytes.
      if (duplicates + trail > kCdxTagNameLength || duplicates > previous.size())
        throw Damaged{"a tag name in the tag tree does not fit"};
      const size_t stored = kCdxTagNameLength - duplicates - trail;
      // Stored bytes may not run down into the packed words. `end` never drops below the end of
      // the words, so the subtraction cannot wrap.
      if (stored > end - (kLeafHeader + size_t{count} * wordBytes))
        throw Damaged{"a tag name in the tag tree does not fit"};
      end -= stored;
      std::string key = previous.substr(0, duplicates) +
                        std::string(reinterpret_cast<const char*>(p.data()) + end, stored);
      // The blanks are put back here because the next key may count some of them as shared bytes.
      // Only the copy that goes into entries is trimmed.
      previous = key + std::string(trail, ' ');
      while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
      if (entries.size() >= kMaxTags) throw Damaged{"the tag tree holds too many tags"};
      entries.push_back({key, record});
    }
  }

  // Held by reference, so the Reader must outlive the walker.
  const Reader& reader_;
  std::set<uint32_t> visited_;
};

// The bag has a compact header of its own, whose first four bytes locate the root of the tag tree.
// Walking that tree comes first, since it alone gives the tags' names and header offsets.
IndexFile readCdx(const Reader& reader, const std::string& path) {
  const std::vector<uint8_t> h = reader.read(0, kCompactHeader, "file header");
  // The key length is checked as well because BagWalker decodes nodes on the assumption of
  // ten-byte keys.
  if (!(h[kCompactOptions] & kOptionCompound) || le16(h, kCompactKeyLength) != kCdxTagNameLength)
    throw Damaged{"it is not a compound index"};
  BagWalker walker(reader);
  walker.walk(le32(h, 0), 0);
  IndexFile file{path, IndexFormat::Cdx, {}};
  for (const TagEntry& e : walker.entries) {
    if (e.name.empty()) throw Damaged{"a tag has no name"};
    // Offset 0 is the bag's own header, so it cannot be a tag.
    if (e.offset % kCompactPage != 0 || e.offset == 0)
      throw Damaged{"the tag \"" + e.name + "\" points outside the file's pages"};
    file.tags.push_back(compactTag(reader, e.offset, e.name));
  }
  return file;
}

IndexFile readIdx(const Reader& reader, const std::string& path) {
  const std::vector<uint8_t> h = reader.read(0, kCompactPage, "file header");
  const uint8_t options = h[kCompactOptions];
  if (options & kOptionCompound) throw Damaged{"it is a compound index, not a single one"};
  IndexFile file{path, IndexFormat::Idx, {}};
  // A compact file is read again from the start by compactTag, which needs the full 1,024 bytes.
  // The older layout has only the 512 already at hand, so asking for more up front would refuse a
  // short file of that kind.
  if (options & kOptionCompact) {
    file.tags.push_back(compactTag(reader, 0, stemOf(path)));
    return file;
  }
  const uint16_t keyLength = le16(h, kCompactKeyLength);
  if (keyLength == 0 || keyLength > 240) throw Damaged{"the key length is out of range"};
  IndexTag tag;
  tag.name = stemOf(path);
  tag.keyExpression = fieldText(h, kOldIdxKey, kOldIdxExpressionSize);
  // The FOR option bit is not consulted in this layout: text in the field is enough, and an empty
  // field means no filter.
  tag.forExpression = fieldText(h, kOldIdxFor, kOldIdxExpressionSize);
  checkExpression(tag.keyExpression, "key expression", true);
  checkExpression(tag.forExpression, "FOR expression", false);
  tag.unique = (options & kOptionUnique) != 0;
  file.tags.push_back(std::move(tag));
  return file;
}

IndexFile readNdx(const Reader& reader, const std::string& path) {
  const std::vector<uint8_t> h = reader.read(0, kNdxHeader, "file header");
  const uint16_t keyLength = le16(h, kNdxKeyLength);
  if (keyLength == 0 || keyLength > kNdxMaxKeyLength) throw Damaged{"the key length is out of range"};
  IndexTag tag;
  tag.name = stemOf(path);
  // The field is taken to run to the end of the header, 512 - 24 = 488 bytes. Text after the
  // terminator is ignored by fieldText.
  tag.keyExpression = fieldText(h, kNdxKey, kNdxHeader - kNdxKey);
  checkExpression(tag.keyExpression, "key expression", true);
  tag.unique = h[kNdxUnique] != 0;
  return IndexFile{path, IndexFormat::Ndx, {std::move(tag)}};
}

IndexFile readNtx(const Reader& reader, const std::string& path) {
  const std::vector<uint8_t> h = reader.read(0, kNtxHeader, "file header");
  // The signature's low byte is 6, or 7 in files that carry a FOR expression.
  if ((h[0] & 0xFE) != 0x06) throw Damaged{"it has no Clipper index signature"};
  const uint16_t keySize = le16(h, kNtxKeySize);
  if (keySize == 0 || keySize > kNtxExpressionSize) throw Damaged{"the key size is out of range"};
  IndexTag tag;
  tag.name = fieldText(h, kNtxName, kNtxNameSize);
  // A blank name falls back to the file's own, so the later name check fails only for control
  // bytes or an empty stem.
  if (tag.name.empty()) tag.name = stemOf(path);
  tag.keyExpression = fieldText(h, kNtxKey, kNtxExpressionSize);
  tag.forExpression = fieldText(h, kNtxFor, kNtxExpressionSize);
  checkExpression(tag.keyExpression, "key expression", true);
  checkExpression(tag.forExpression, "FOR expression", false);
  checkExpression(tag.name, "tag name", true);
  tag.unique = h[kNtxUnique] != 0;
  tag.descending = h[kNtxDescending] != 0;
  return IndexFile{path, IndexFormat::Ntx, {std::move(tag)}};
}

IndexFile readMdx(const Reader& reader, const std::string& path) {
  // Reads exactly up to the tag table. The table is read separately, once its entry size and count
  // have been checked, so a file needs to hold only the entries it counts.
  const std::vector<uint8_t> h = reader.read(0, kMdxTagTable, "file header");
  const uint16_t count = le16(h, kMdxTagCount);
  if (h[kMdxEntryLength] != kMdxEntrySize) throw Damaged{"its tag table has an unknown layout"};
  if (count > kMdxMaxTags) throw Damaged{"it counts more tags than its table holds"};
  const std::vector<uint8_t> table =
      reader.read(kMdxTagTable, count * kMdxEntrySize, "tag table");
  IndexFile file{path, IndexFormat::Mdx, {}};
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * kMdxEntrySize;
    const uint32_t page = le32(table, at);
    IndexTag tag;
    tag.name = fieldText(table, at + kMdxEntryName, kMdxNameSize);
    checkExpression(tag.name, "tag name", true);
    if (page == 0) throw Damaged{"the tag \"" + tag.name + "\" has no header"};
    const std::vector<uint8_t> t =
        reader.read(uint64_t{page} * kMdxPage, kMdxTagHeader, "tag header");
    const uint16_t keyLength = le16(t, kMdxKeyLength);
    if (keyLength == 0 || keyLength > kMdxKeySize) throw Damaged{"a tag's key length is out of range"};
    tag.keyExpression = fieldText(t, kMdxKey, kMdxKeySize);
    // When the flag byte is zero, whatever stands in the FOR field is ignored and the tag has no
    // filter.
    if (t[kMdxHasFor] != 0) tag.forExpression = fieldText(t, kMdxFor, kMdxForSize);
    checkExpression(tag.keyExpression, "key expression", true);
    checkExpression(tag.forExpression, "FOR expression", false);
    tag.unique = t[kMdxUnique] != 0;
    tag.descending = (t[kMdxKeyFormat] & kMdxDescending) != 0;
    file.tags.push_back(std::move(tag));
  }
  return file;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<IndexFormat> IndexFormatForPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "keys.cdx/orders" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  const std::string_view ext = path.substr(dot);
  if (platform::equalsIgnoringAsciiCase(ext, ".cdx")) return IndexFormat::Cdx;
  if (platform::equalsIgnoringAsciiCase(ext, ".mdx")) return IndexFormat::Mdx;
  if (platform::equalsIgnoringAsciiCase(ext, ".idx")) return IndexFormat::Idx;
  if (platform::equalsIgnoringAsciiCase(ext, ".ndx")) return IndexFormat::Ndx;
  if (platform::equalsIgnoringAsciiCase(ext, ".ntx")) return IndexFormat::Ntx;
  return std::nullopt;
}

// `reason` is left untouched on success. Only Damaged is caught here, so other exceptions, such as
// a failed allocation, pass to the caller.
std::optional<IndexFile> ReadIndexFile(const std::string& path, IndexFormat format,
                                       std::string& reason) {
  Reader reader(path);
  if (!reader.open()) {
    reason = "cannot be opened";
    return std::nullopt;
  }
  try {
    switch (format) {
      case IndexFormat::Cdx: return readCdx(reader, path);
      case IndexFormat::Mdx: return readMdx(reader, path);
      case IndexFormat::Idx: return readIdx(reader, path);
      case IndexFormat::Ndx: return readNdx(reader, path);
      case IndexFormat::Ntx: return readNtx(reader, path);
    }
  } catch (const Damaged& d) {
    reason = "is damaged or of an unknown kind: " + d.reason;
  }
  return std::nullopt;
}

TableIndexes FindTableIndexes(const std::string& tablePath, bool headerSaysStructural) {
  TableIndexes result;
  const std::filesystem::path table(tablePath);
  const std::filesystem::path folder =
      table.has_parent_path() ? table.parent_path() : std::filesystem::path(".");
  const std::string stem = table.stem().string();
  const std::string tableName = table.filename().string();

  // The folder's files in name order, so runs are reproducible.
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing. The listing then ends
  // early and the search goes on with the names found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one entry whose type cannot be told is passed over without
    // ending the listing.
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  // The order is by byte value, so capitals come before small letters. It decides both which file
  // wins in the any-case search below and the order of the results.
  std::sort(names.begin(), names.end());
  size_t tables = 0;
  for (const std::string& name : names) {
    if (platform::equalsIgnoringAsciiCase(std::filesystem::path(name).extension().string(), ".dbf"))
      ++tables;
  }

  // The structural index: exactly the table's name first, then any case of it.
  std::optional<std::string> structural;
  // With an exact stem a .cdx is preferred to a .mdx. The any-case search has no such preference
  // and takes the first name in sorted order.
  for (const char* ext : {".cdx", ".CDX", ".mdx", ".MDX"}) {
    if (std::find(names.begin(), names.end(), stem + ext) != names.end()) {
      structural = stem + ext;
      break;
    }
  }
  if (!structural) {
    for (const std::string& name : names) {
      const std::filesystem::path p(name);
      const auto format = IndexFormatForPath(name);
      // This pass is what matches "ORDERS.cdx" to the table "Orders.DBF".
      if (format && (*format == IndexFormat::Cdx || *format == IndexFormat::Mdx) &&
          platform::equalsIgnoringAsciiCase(p.stem().string(), stem)) {
        structural = name;
        break;
      }
    }
  }
  std::vector<std::pair<std::string, IndexFormat>> chosen;
  if (structural) {
    // The format can be dereferenced unchecked, because both searches accept only names ending in
    // .cdx or .mdx. Being added first, the structural index also comes first in the results.
    chosen.emplace_back(*structural, *IndexFormatForPath(*structural));
  } else if (headerSaysStructural) {
    result.skipped.push_back({(folder / (stem + ".cdx")).string(),
                              "(or .mdx) was not found, though the table's header says the "
                              "table has a structural index"});
  }
  for (const std::string& name : names) {
    const auto format = IndexFormatForPath(name);
    // Other compound and multiple indexes in the folder are passed over silently, without an entry
    // in `skipped`.
    if (!format || *format == IndexFormat::Cdx || *format == IndexFormat::Mdx) continue;
    const std::string indexStem = std::filesystem::path(name).stem().string();
    // For the table "Orders" this takes "orders_date.NDX" by its prefix. With a single .dbf in the
    // folder the name no longer matters, so "CUSTNAME.NTX" goes to "customer.dbf" although the
    // prefix does not match.
    if (startsWithIgnoringCase(indexStem, stem) || (tables == 1 && name != tableName))
      chosen.emplace_back(name, *format);
  }

  for (const auto& [name, format] : chosen) {
    const std::string path = (folder / name).string();
    std::string reason;
    // A file that fails is recorded with its reason and the loop goes on, so one damaged index
    // does not cost the table its others.
    if (auto file = ReadIndexFile(path, format, reason)) {
      result.files.push_back(std::move(*file));
    } else {
      result.skipped.push_back({path, reason});
    }
  }
  return result;
}
