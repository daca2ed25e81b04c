// Opening a table: header layouts, field descriptors, record geometry, memo
// path; field metadata and closing.
#include "dbf/dbf_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbf/dbf_file.h"
#include "platform/ascii.h"

namespace {

constexpr size_t kShortHeaderSize = 32;
constexpr size_t kLevel7HeaderSize = 68;
constexpr size_t kShortDescriptorSize = 32;
constexpr size_t kLevel7DescriptorSize = 48;
constexpr size_t kLevel7ProbeSize = 128;  // bytes read for the level-7 test
constexpr size_t kLevel7ProbeByte = 64;
constexpr uint8_t kDescriptorEnd = 0x0D;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

constexpr uint8_t kAcceptedVersions[] = {0x02, 0x03, 0x04, 0x30, 0x31, 0x43, 0x63, 0x83,
                                         0x8B, 0x8C, 0xCB, 0xF5, 0xFB, 0xE5, 0x32, 0x42,
                                         0x62, 0x82, 0x8A, 0xCA, 0xF4, 0xFA};
constexpr std::string_view kValidTypes = "CNFDLMTGYBI0@+OVQW";

bool IsAcceptedVersion(uint8_t v) {
  for (uint8_t a : kAcceptedVersions)
    if (a == v) return true;
  return false;
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Byte that fills field `f` of a blank record.
uint8_t BlankByte(const DbfField& f, uint8_t version) {
  switch (f.type) {
    case 'C':
    case 'D':
    case 'F':
    case 'L':
    case 'N':
    case 'V':
      return ' ';
    case 'T':
    case '@':
      return f.length == 14 ? ' ' : 0;
    case 'B':
      return f.length == 8 || f.length == 4 ? 0 : ' ';
    case 'G':
    case 'M':
      return f.length == 10 && version != 0xE5 ? ' ' : 0;
    default:
      return 0;
  }
}

const char* MemoExtension(uint8_t version, bool level7, std::string_view tableExtension) {
  if (level7) return ".dbt";
  switch (version) {
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
      return platform::equalsIgnoringAsciiCase(tableExtension, ".dbc") ? ".dct" : ".fpt";
    case 0xE5:
      return ".smt";
    default:
      return ".dbt";
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The memo file beside the table: folder + name + memo extension. File names
// are case-sensitive here while the tables come from systems where they are
// not, so the extension follows the case of the table's own extension, and
// when no file of that exact name exists, a file whose name differs only in
// case is taken.
std::string DeriveMemoPath(const std::string& tablePath, uint8_t version, bool level7) {
  size_t slash = tablePath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = tablePath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = tablePath.size();
  std::string_view extension(tablePath.data() + dot, tablePath.size() - dot);
  std::string memoExtension = MemoExtension(version, level7, extension);
  bool upper = false;
  for (char c : extension)
    if (c >= 'A' && c <= 'Z') upper = true;
  if (upper)
    for (char& c : memoExtension)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string memoPath = tablePath.substr(0, dot) + memoExtension;
  if (FileExists(memoPath)) return memoPath;

  std::string folder = nameStart == 0 ? "." : tablePath.substr(0, nameStart);
  std::string_view wanted(memoPath.data() + nameStart, memoPath.size() - nameStart);
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
      if (platform::equalsIgnoringAsciiCase(entry->d_name, wanted)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return tablePath.substr(0, nameStart) + found;
  }
  return memoPath;
}

}  // namespace

// ---- File ---------------------------------------------------------------------

std::unique_ptr<DbfTable::File> DbfTable::File::OpenShared(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<File>(fd);
}

DbfTable::File::~File() {
  ::close(fd_);
}

int64_t DbfTable::File::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t DbfTable::File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

// ---- Opening -------------------------------------------------------------------

std::string DbfTable::WhyNotOpened(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "no such file" : std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  // A header that ends where the first field descriptor would begin: a
  // table without fields (shapefiles with no attributes are written so).
  unsigned char header[33];
  const bool whole = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (whole) {
    const unsigned headerLength = header[8] | (header[9] << 8);
    if (header[0] != 0 && headerLength == sizeof header &&
        (header[32] == 0x0D || header[32] == 0x0A))
      return "the table has no fields, and Access cannot hold a table without columns";
  }
  return "not a dBase or FoxPro table";
}

std::unique_ptr<DbfTable> DbfTable::Open(std::string_view path) {
  std::unique_ptr<DbfTable> table(new DbfTable());
  table->path_.assign(path);
  table->file_ = File::OpenShared(table->path_);
  if (!table->file_) return nullptr;
  File& file = *table->file_;

  // Level-7 test: a 68-byte header leaves byte 64 zero, where a short-layout
  // table has the second descriptor's name or the descriptor terminator.
  uint8_t probe[kLevel7ProbeSize];
  bool level7 = file.ReadAt(0, probe, sizeof probe) == static_cast<int64_t>(sizeof probe) &&
                probe[kLevel7ProbeByte] == 0;
  const size_t headerSize = level7 ? kLevel7HeaderSize : kShortHeaderSize;
  const size_t descriptorSize = level7 ? kLevel7DescriptorSize : kShortDescriptorSize;
  table->level7_ = level7;

  if (file.ReadAt(0, table->header_, headerSize) != static_cast<int64_t>(headerSize))
    return nullptr;
  uint8_t version = table->header_[0];
  table->versionWasUnknown_ = version == 0 || !IsAcceptedVersion(version);
  table->headerLength_ = Le16(table->header_ + 8);
  if (table->headerLength_ <= headerSize + descriptorSize) return nullptr;

  std::vector<uint8_t> descriptors(kMaxFields * descriptorSize);
  int64_t got = file.ReadAt(headerSize, descriptors.data(), descriptors.size());
  if (got <= 0) return nullptr;
  // Only whole descriptors that were actually read are taken.
  const size_t available = static_cast<size_t>(got) / descriptorSize;

  const bool visualFoxPro = !level7 && (version == 0x30 || version == 0x31 || version == 0x32);
  table->fields_ = std::make_unique<DbfField[]>(kMaxFields);
  DbfField* fields = table->fields_.get();

  // First pass: take the descriptors and sum both readings of the lengths.
  size_t count = 0;
  uint32_t sumLengthBytes = 1;
  uint32_t sumFullLengths = 1;
  for (size_t i = 0; i < available && i < static_cast<size_t>(kMaxFields); ++i) {
    const uint8_t* d = descriptors.data() + i * descriptorSize;
    // A descriptor must lie inside the header: a table whose terminator is
    // missing or damaged would otherwise take record bytes as descriptors.
    if (d[0] == kDescriptorEnd || headerSize + (i + 1) * descriptorSize > table->headerLength_)
      break;
    DbfField& f = fields[i];
    size_t nameLength = level7 ? kMaxFieldNameLength : kShortFieldNameLength;
    for (size_t k = 0; k < nameLength && d[k] != 0; ++k) f.name[k] = static_cast<char>(d[k]);
    f.type = static_cast<char>(level7 ? d[32] : d[11]);
    f.length = level7 ? d[33] : d[16];
    f.decimals = level7 ? d[34] : d[17];
    // Only Visual FoxPro gives descriptor byte 18 a meaning; other writers
    // leave anything there.
    f.flags = visualFoxPro ? d[18] : 0;
    sumLengthBytes += f.length;
    sumFullLengths += f.type == 'C' ? f.length + 256u * f.decimals : f.length;
    ++count;
  }

  // One-byte character lengths: when the header's record length counts only
  // the length bytes, a C field's decimal byte is not a length high byte.
  uint16_t storedRecordLength = Le16(table->header_ + 10);
  if (storedRecordLength == sumLengthBytes && storedRecordLength != sumFullLengths) {
    for (size_t i = 0; i < count; ++i)
      if (fields[i].type == 'C') fields[i].decimals = 0;
  }

  // Second pass: offsets, the type balance and the first memo-like field.
  int balance = 0;
  uint32_t offset = 1;
  for (size_t i = 0; i < count; ++i) {
    DbfField& f = fields[i];
    f.fullLength = static_cast<uint16_t>(f.type == 'C' ? f.length + 256u * f.decimals : f.length);
    balance += kValidTypes.find(f.type) != std::string_view::npos ? 1 : -1;
    if (table->firstMemoField_ < 0 && IsMemoLike(f)) table->firstMemoField_ = static_cast<int>(i);
    // Records longer than the record buffer cannot be held; such a header
    // is corrupt (no writer stores them), so the table is refused below.
    if (offset <= 0xFFFF) f.offset = static_cast<uint16_t>(offset);
    offset += f.fullLength;
  }
  table->fieldCount_ = static_cast<int>(count);
  table->recordLength_ = offset;
  table->AssignNullFlagBits();
  if (balance < 0) return nullptr;
  if (table->recordLength_ > kRecordBufferSize) return nullptr;

  table->recordBuffer_ = std::make_unique<uint8_t[]>(kRecordBufferSize);
  // Whole records only, so that a block never ends inside one unless the file does.
  table->readAheadCapacity_ =
      std::max<size_t>(1, kReadAheadSize / table->recordLength_) * table->recordLength_;
  table->readAhead_ = std::make_unique_for_overwrite<uint8_t[]>(table->readAheadCapacity_);
  table->valueBuffer_ = std::make_unique<char[]>(kValueBufferSize);
  table->longNames_ = std::make_unique<char[][kMaxFieldNameLength + 1]>(kMaxFields);

  if (table->versionWasUnknown_) table->header_[0] = table->firstMemoField_ >= 0 ? 0xF5 : 0x03;
  version = table->header_[0];

  table->blankRecord_ = std::make_unique<uint8_t[]>(table->recordLength_);
  uint8_t* blank = table->blankRecord_.get();
  blank[0] = ' ';
  for (size_t i = 0; i < count; ++i)
    std::memset(blank + fields[i].offset, BlankByte(fields[i], version), fields[i].fullLength);
  std::memcpy(table->recordBuffer_.get(), blank, table->recordLength_);

  // The record count follows the file, not the header: a trailing end-of-file
  // byte or a partly written last record is not a record, and records
  // appended by a writer that died before it updated the header are.
  int32_t stored;
  std::memcpy(&stored, table->header_ + 4, sizeof stored);
  const uint32_t headerCount = stored > 0 ? static_cast<uint32_t>(stored) : 0;
  int64_t size = file.Size();
  if (size >= 0 && static_cast<uint64_t>(size) < kFourGiB) {
    uint64_t bytes = static_cast<uint64_t>(size);
    table->tableRecordCount_ =
        bytes > table->headerLength_
            ? static_cast<uint32_t>((bytes - table->headerLength_) / table->recordLength_)
            : 0;
    // Bytes past the header's count are records only when they start as a
    // record does, with a deletion flag. Some writers leave stale bytes
    // after the end-of-file mark (0x1A), and those are no records.
    if (headerCount < table->tableRecordCount_) {
      uint8_t flag = 0;
      const uint64_t at = table->headerLength_ + uint64_t{headerCount} * table->recordLength_;
      if (file.ReadAt(at, &flag, 1) == 1 && flag != ' ' && flag != '*')
        table->tableRecordCount_ = headerCount;
    }
  } else {
    table->tableRecordCount_ = headerCount;
  }
  std::memcpy(table->header_ + 4, &table->tableRecordCount_, 4);
  uint16_t recordLength16 = static_cast<uint16_t>(table->recordLength_);
  std::memcpy(table->header_ + 10, &recordLength16, 2);

  table->memoPath_ = DeriveMemoPath(table->path_, version, level7);
  return table;
}

// Visual FoxPro keeps NULL marks and the true lengths of V and Q values in
// the bits of its hidden _NullFlags field, given out in field order: first a
// V or Q field's length bit, then a nullable field's null bit.
void DbfTable::AssignNullFlagBits() {
  nullFlagsField_ = -1;
  for (int i = 0; i < fieldCount_; ++i) {
    if (fields_[i].type == '0' && platform::equalsIgnoringAsciiCase(fields_[i].name, "_NullFlags"))
      nullFlagsField_ = i;
  }
  if (nullFlagsField_ < 0) return;
  const int bits = 8 * fields_[nullFlagsField_].fullLength;
  int next = 0;
  for (int i = 0; i < fieldCount_; ++i) {
    DbfField& f = fields_[i];
    if (i == nullFlagsField_) continue;
    if (f.type == 'V' || f.type == 'Q') f.lengthBit = static_cast<int16_t>(next++);
    if (f.flags & kFieldNullable) f.nullBit = static_cast<int16_t>(next++);
    if (f.lengthBit >= bits) f.lengthBit = -1;
    if (f.nullBit >= bits) f.nullBit = -1;
  }
}

DbfTable::~DbfTable() {
  Close();
}

void DbfTable::Close() {
  file_.reset();
  fields_.reset();
  longNames_.reset();
  fieldCount_ = 0;
  firstMemoField_ = -1;
  nullFlagsField_ = -1;
  tableRecordCount_ = 0;
  recordBuffer_.reset();
  readAhead_.reset();
  readAheadCapacity_ = 0;
  readAheadBytes_ = 0;
  readAheadReachedEnd_ = false;
  sequentialReads_ = 0;
  blankRecord_.reset();
  valueBuffer_.reset();
  filterText_.reset();
  filteredList_ = {};
  hasFilteredList_ = false;
  sortOrder_ = {};
  hasSortOrder_ = false;
  memo_ = {};
  hasMemo_ = false;
  CloseMemoFile();
  path_.clear();
  memoPath_.clear();
  unreadMemoValues_ = 0;
}

// ---- Field metadata -------------------------------------------------------------

MemoKind DbfTable::GetMemoKind() const {
  switch (header_[0]) {
    case 0x03:
    case 0x83:
      return MemoKind::DbaseIII;
    case 0x04:
    case 0x8B:
    case 0x8C:
      return MemoKind::DbaseIV;
    // 0x32 tables (with varchar fields) keep their memos in the same blocks
    // as the other Visual FoxPro tables.
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
      return MemoKind::FoxPro;
    case 0xE5:
      return MemoKind::E5;
    default:
      return MemoKind::None;
  }
}

const char* DbfTable::FieldName(int i) const {
  const DbfField* f = Field(i);
  return f ? f->name : nullptr;
}

const char* DbfTable::FieldLongName(int i) const {
  const DbfField* f = Field(i);
  if (!f) return nullptr;
  if (hasLongNames && longNames_[i][0] != 0) return longNames_[i];
  return f->name;
}

void DbfTable::SetFieldLongName(int i, std::string_view name) {
  if (!Field(i)) return;
  size_t n = std::min(name.size(), kMaxFieldNameLength);
  std::memcpy(longNames_[i], name.data(), n);
  longNames_[i][n] = 0;
}

int DbfTable::FindField(std::string_view name) const {
  for (int i = 0; i < fieldCount_; ++i)
    if (platform::equalsIgnoringAsciiCase(fields_[i].name, name)) return i;
  return -1;
}

int DbfTable::FieldLength(int i) const {
  const DbfField* f = Field(i);
  return f ? f->fullLength : 0;
}

int DbfTable::FieldLengthByte(int i) const {
  const DbfField* f = Field(i);
  return f ? f->length : 0;
}

int DbfTable::FieldDecimals(int i) const {
  const DbfField* f = Field(i);
  return f ? f->decimals : 0;
}

const char* DbfTable::FieldTypeName(int i) const {
  const DbfField* f = Field(i);
  if (!f) return "Unknown";
  switch (f->type) {
    case 'C':
      return "Character";
    case 'N':
      return "Numeric";
    case 'F':
      return "Float";
    case 'L':
      return "Logical";
    case 'D':
      return "Date";
    case 'M':
      return "Memo";
    case 'T':
    case '@':
      return "DateTime";
    case 'G':
      return "General";
    case 'B':
    case 'O':
      return f->length == 8 ? "Double" : "Binary";
    case '+':
    case 'I':
      return "Integer";
    case 'Y':
      return "Currency";
    case '0':
      return "System";
    case 'P':
      return "Picture";
    case 'V':
      return "Variant";
    case 'W':
      return "Blob";
    case 'Q':
      return "Varbinary";
    default:
      return "Unknown";
  }
}

namespace {

// Language driver marks of dBase and FoxPro tables and the code page each
// names (as the xBase format references list them).
struct Mark {
  uint8_t mark;
  int codePage;
};
constexpr Mark kMarks[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x08, 865},  {0x09, 437},  {0x0A, 850},
    {0x0B, 437},  {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},
    {0x12, 850},  {0x14, 850},  {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},
    {0x19, 437},  {0x1A, 850},  {0x1B, 437},  {0x1D, 850},  {0x1F, 852},  {0x22, 852},
    {0x23, 852},  {0x24, 860},  {0x25, 850},  {0x26, 866},  {0x37, 850},  {0x40, 852},
    {0x4D, 936},  {0x4E, 949},  {0x4F, 950},  {0x50, 874},  {0x57, 1252}, {0x58, 1252},
    {0x59, 1252}, {0x64, 852},  {0x65, 865},  {0x66, 866},  {0x67, 861},  {0x6A, 737},
    {0x6B, 857},  {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},  {0x7B, 932},
    {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0x86, 737},  {0x87, 852},  {0x88, 857},
    {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
};

// The ANSI/OEM pair a code page belongs to, as Windows pairs them by
// language; the bool says whether the code page is the pair's ANSI member.
struct Pair {
  int codePage;
  int ansi;
  int oem;
};
constexpr Pair kPairs[] = {
    {1250, 1250, 852}, {1251, 1251, 866}, {1252, 1252, 850}, {1253, 1253, 737},
    {1254, 1254, 857}, {1255, 1255, 862}, {1256, 1256, 720}, {1257, 1257, 775},
    {874, 874, 874},   {932, 932, 932},   {936, 936, 936},   {949, 949, 949},
    {950, 950, 950},   {437, 1252, 437},  {850, 1252, 850},  {852, 1250, 852},
    {860, 1252, 860},  {861, 1252, 861},  {863, 1252, 863},  {865, 1252, 865},
    {866, 1251, 866},  {737, 1253, 737},  {857, 1254, 857},
};

}  // namespace

std::optional<MarkedCodePages> TableCodePages(const DbfTable& table) {
  const uint8_t mark = table.CodePageMark();
  if (mark == 0) return std::nullopt;
  for (const Mark& m : kMarks) {
    if (m.mark != mark) continue;
    for (const Pair& p : kPairs) {
      if (p.codePage != m.codePage) continue;
      MarkedCodePages out;
      out.codePage = m.codePage;
      out.ansi = p.ansi;
      out.oem = p.oem;
      out.textIsAnsi = p.ansi == m.codePage;
      return out;
    }
  }
  return std::nullopt;
}

