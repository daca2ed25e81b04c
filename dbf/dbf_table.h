// DbfTable: one opened .dbf table of the dBase III/IV, dBase level 7, FoxBASE,
// FoxPro 2.x and Visual FoxPro families, read-only.
//
// A table holds its header, its field descriptors, one loaded record, one
// rendered value and one memo text at a time, and the record list that the
// filter and the sort produce. Every buffer that record loading and value
// rendering use is allocated at open, so walking a table allocates nothing per
// record or value. Failures are reported by return values only: nothing
// (nullptr), false, -1, an empty or blank text.
//
// A table is used by one thread at a time.
//
// The record filter (DbfTable::ApplyFilter, DbfTable::ClearFilter) is defined
// in the filter module, which may depend on this one but not the other way
// round. It works through the public record-list operations below
// (RecordCount, ReadRecord, LoadedRecordNumber, RecordIsDeleted, FieldText,
// FieldName, IsNumericField, the settings members, FilterText/SetFilterText,
// SetFilteredList, DropSortOrder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Fixed limits of the table format and of the reader.
inline constexpr int kMaxFields = 2047;
inline constexpr size_t kMaxFieldNameLength = 31;    // level-7 names and long names
inline constexpr size_t kShortFieldNameLength = 10;  // names from 32-byte descriptors
inline constexpr size_t kRecordBufferSize = 65535;   // also the longest record we accept
// Rendered values: the longest field (65,535 bytes) plus its terminator.
inline constexpr size_t kValueBufferSize = 65536;
inline constexpr int kMaxSortFields = 20;
// Records read one after another are read ahead this many bytes at a time
// (at least one record), once this many reads in a row were sequential.
inline constexpr size_t kReadAheadSize = size_t{128} << 10;
inline constexpr int kSequentialReadsBeforeReadAhead = 2;
// Memo values that follow one another in the memo file (a value at most this
// many bytes past the one before) are read from a block of this size.
inline constexpr size_t kMemoReadAheadSize = size_t{64} << 10;

// One field descriptor, in the shape shared by both descriptor layouts.
struct DbfField {
  char name[kMaxFieldNameLength + 1] = {};  // NUL-terminated
  char type = 0;                            // type letter
  uint8_t length = 0;                       // stored length byte
  uint8_t decimals = 0;                     // stored decimal count
  uint16_t offset = 0;                      // first byte in the record (deletion byte is 0)
  uint16_t fullLength = 0;                  // C: length + 256 * decimals, else length
  // Visual FoxPro field flags (descriptor byte 18 of tables with version byte
  // 0x30, 0x31 or 0x32; 0 in every other table):
  // kFieldSystem, kFieldNullable, kFieldBinary.
  uint8_t flags = 0;
  // Bits of the record's _NullFlags field that belong to this field, counted
  // from the low bit of its first byte; -1 when the field has none. A V or Q
  // field's length bit says that the value is shorter than the field and that
  // the field's last byte holds its length; the null bit says it is NULL.
  int16_t lengthBit = -1;
  int16_t nullBit = -1;
};

// Visual FoxPro field flags.
inline constexpr uint8_t kFieldSystem = 0x01;    // hidden, like _NullFlags
inline constexpr uint8_t kFieldNullable = 0x02;  // the field has a null bit
inline constexpr uint8_t kFieldBinary = 0x04;    // bytes, not text (no code page)

// Which memo-file reader a table's version byte selects.
enum class MemoKind { None, DbaseIII, DbaseIV, FoxPro, E5 };

// Asks ApplyFilter for a pass in which only skipDeleted decides.
struct DeletedOnlyRequest {};
inline constexpr DeletedOnlyRequest kDeletedOnly{};

class DbfTable {
 public:
  // Opens a table; nothing when the file cannot be used as a table.
  static std::unique_ptr<DbfTable> Open(std::string_view path);
  // Why Open refuses `path`, in words that follow "Cannot convert <path>: ":
  // "no such file", "it is a folder", the system's reason when it cannot be
  // read, a table without fields (which Access cannot hold), or "not a dBase
  // or FoxPro table".
  static std::string WhyNotOpened(const std::string& path);

  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Closes the file and releases everything the table owns. The destructor
  // does the same; after Close the table has no fields and no records.
  void Close();

  // ---- Header and field metadata -------------------------------------------
  uint8_t VersionByte() const { return header_[0]; }
  // Header byte 28: bit 0 a structural index, bit 1 memos, bit 2 a container (.dbc).
  uint8_t TableFlags() const { return header_[28]; }
  // Header byte 29: the language driver mark that names the table's code page
  // (0 when the writer set none); see TableCodePages.
  uint8_t CodePageMark() const { return header_[29]; }
  bool IsLevel7() const { return level7_; }
  uint16_t HeaderLength() const { return headerLength_; }
  uint32_t RecordLength() const { return recordLength_; }
  uint32_t TableRecordCount() const { return tableRecordCount_; }  // physical records
  const std::string& Path() const { return path_; }
  const std::string& MemoPath() const { return memoPath_; }
  // Memo values that name a block while the memo file cannot be opened (it
  // is missing or unreadable): each read gave no text. Counts from the open.
  uint64_t UnreadMemoValues() const { return unreadMemoValues_; }
  MemoKind GetMemoKind() const;
  int FirstMemoField() const { return firstMemoField_; }

  int FieldCount() const { return fieldCount_; }
  // nullptr beyond the field count. This and the type tests below are asked
  // for every value of a run, so they are defined here, where they inline.
  const DbfField* Field(int i) const { return i >= 0 && i < fieldCount_ ? &fields_[i] : nullptr; }
  const char* FieldName(int i) const;
  const char* FieldLongName(int i) const;
  void SetFieldLongName(int i, std::string_view name);
  int FindField(std::string_view name) const;  // stored names, ignoring case; -1
  int FieldLength(int i) const;                // full length
  int FieldLengthByte(int i) const;
  int FieldDecimals(int i) const;
  // '#' beyond the field count.
  char FieldType(int i) const {
    const DbfField* f = Field(i);
    return f ? f->type : '#';
  }
  bool IsNumericField(int i) const {
    const DbfField* f = Field(i);
    if (!f) return false;
    switch (f->type) {
      case '+':
      case 'F':
      case 'I':
      case 'N':
      case 'O':
      case 'Y':
        return true;
      case 'B':
        return f->length == 8;
      default:
        return false;
    }
  }
  bool IsMemoField(int i) const {
    const DbfField* f = Field(i);
    return f && IsMemoLike(*f);
  }
  const char* FieldTypeName(int i) const;
  // Visual FoxPro flags of field i (0 beyond the field count).
  uint8_t FieldFlags(int i) const {
    const DbfField* f = Field(i);
    return f ? f->flags : 0;
  }
  // True when the loaded record's _NullFlags field marks field i as NULL.
  // Inline: a conversion asks it of every field of every record.
  bool FieldIsNull(int i) const {
    const DbfField* f = Field(i);
    return f && NullFlagSet(f->nullBit);
  }
  // Field i of the loaded record as stored, untrimmed and not cut at a NUL;
  // a V or Q value shorter than its field has the length its _NullFlags bit
  // and last byte give. Points into the loaded record.
  std::string_view FieldStoredBytes(int i) const;

  // ---- Record list -----------------------------------------------------------
  // Positions of the filtered list when one exists, else the table's records.
  uint32_t RecordCount() const;
  // Loads the record at `position` of the record list into the record buffer.
  // False when the position is outside the list or the read call fails (the
  // previous record stays); a read cut short by the end of the file is not an
  // error and leaves the unread tail of the buffer as it was. Once reading is
  // sequential, records come from a block read ahead of them, which holds the
  // file as it was when the block was read.
  bool ReadRecord(uint32_t position);
  // Physical record number of the last record that ReadRecord loaded; -1 when
  // none has been loaded.
  int64_t LoadedRecordNumber() const { return loadedRecordNumber_; }
  bool RecordIsDeleted() const { return recordBuffer_[0] == '*'; }
  // The loaded record as stored, RecordLength() bytes.
  const uint8_t* RecordBuffer() const { return recordBuffer_.get(); }
  // Puts back RecordLength() bytes that RecordBuffer() held when record
  // `recordNumber` (LoadedRecordNumber() then) was loaded, so that its values
  // render again as they did, whatever was loaded since.
  void RestoreRecord(const uint8_t* bytes, int64_t recordNumber);
  // Drops the sort order and the filtered list; the filter text remains.
  void ResetRecordList();
  // Orders the current record list by the named fields; false when the first
  // name is not a field (nothing changes then).
  bool SortBy(std::string_view names);

  // Record-list building blocks for the filter.
  // Physical record number at `position` of the record list, -1 outside it.
  int64_t PhysicalRecordNumber(uint32_t position) const;
  void DropSortOrder();
  // Replaces the filtered list (physical record numbers, in list order); an
  // empty list is a list too and leaves RecordCount() at 0.
  void SetFilteredList(std::vector<uint32_t> recordNumbers);
  bool HasFilteredList() const { return hasFilteredList_; }
  const std::vector<uint32_t>& FilteredList() const { return filteredList_; }
  bool HasSortOrder() const { return hasSortOrder_; }
  // Stored filter text; nullopt when there is none.
  const std::optional<std::string>& FilterText() const { return filterText_; }
  void SetFilterText(std::optional<std::string> text) { filterText_ = std::move(text); }

  // ---- Record filter (defined in the filter module) ------------------------
  // With a text: joins it to the stored filter text with '&' (or stores it when
  // there is none) and rebuilds the record list; with nullopt: applies the
  // stored text again (nothing happens when there is none).
  void ApplyFilter(std::optional<std::string_view> filterText);
  // A pass in which only skipDeleted decides; the stored text is kept.
  void ApplyFilter(DeletedOnlyRequest);
  // Drops the filter text, the filtered list and the sort order.
  void ClearFilter();

  // ---- Field values ----------------------------------------------------------
  // Renders field i of the loaded record into the value buffer and returns it
  // (NUL-terminated; callers may change it in place until the next rendering).
  // nullptr beyond the field count.
  char* FieldText(int i);
  // The same rendering with its length (the text up to its terminator); an
  // empty view whose data() is nullptr beyond the field count.
  std::string_view FieldValue(int i);
  // The same text again, without a copy where the rendering is the stored
  // bytes themselves (stored texts, numbers stored as they render, logical
  // values): then it points into the loaded record, else into the value
  // buffer. Read-only, valid until the next load or rendering; not
  // NUL-terminated.
  std::string_view FieldView(int i);
  // A numeric (N or F) field of the loaded record whose stored text renders as
  // itself (see FieldView), read in one pass: the text without its leading
  // blanks (pointing into the loaded record), its digits as one integer, the
  // places after its point, and whether it has a minus. False, `number` not
  // all set, for every other field and text.
  struct RenderedDigits {
    std::string_view text;
    uint64_t digits = 0;  // at most 15 of them
    uint16_t decimals = 0;
    bool negative = false;
    size_t begin = 0;  // of the text in the field
  };
  bool RenderedNumber(int i, RenderedDigits& number) const;
  // Field i as a number; 0 for types without one and beyond the field count.
  double FieldNumber(int i);
  // Trims spaces from the value buffer in place: 1 trailing, 2 leading, 3 both.
  char* TrimValue(int mode);
  // Puts `separator` (0 means '.') into date and date-time formats 1 to 3.
  void SetDateSeparator(char separator);
  char DateSeparator() const { return dateSeparator_; }
  char* ValueBuffer() { return valueBuffer_.get(); }

  // ---- Memo values -----------------------------------------------------------
  // Reads the memo value of field i of the loaded record. Returns the text,
  // NUL-terminated (it may hold NUL bytes; `length` counts its bytes), valid
  // until the next ReadMemo, ReleaseMemo or Close; nullptr when there is none.
  const char* ReadMemo(int i, size_t& length);
  void ReleaseMemo();
  // ReadMemo opens the memo file at the first value it reads and keeps it open
  // for the values that follow, so that a run over many records pays one open
  // in all instead of an open, a stat and a close per value; a memo file that
  // cannot be opened is tried again at the next value. Values that follow one
  // another in the file come from a block read ahead of them, which holds the
  // file as it was when the block was read (bytes appended since are read from
  // the file). This closes it: the next ReadMemo opens the file anew, as it is
  // on disk then. Close does the same.
  void CloseMemoFile();

  // ---- Settings: plain members, all 0 at open, set by the caller -------------
  int dateFormat = 0;  // 0 stored text, 1 D.M.Y, 2 M.D.Y, 3 Y.M.D, 4 YYYYMMDD
  int textIsAnsi = 0;  // 1 when the text is already in the ANSI code page
  int trimMode = 0;    // 0 none, 1 trailing, 2 leading, 3 both
  int skipDeleted = 0;
  bool hasLongNames = false;

 private:
  DbfTable() = default;
  class File;

  // Types G, M, W, and B whose 16-bit length (length + 256 * decimals) is 10:
  // fields that hold a reference into the memo file.
  static bool IsMemoLike(const DbfField& f) {
    return f.type == 'G' || f.type == 'M' || f.type == 'W' ||
           (f.type == 'B' && f.length + 256 * f.decimals == 10);
  }

  void AssignNullFlagBits();
  // Memo block number (or 0) of field i of the loaded record, non-0xE5 tables.
  int64_t MemoBlockNumber(const DbfField& f) const;
  // Whether bit `bit` of the loaded record's _NullFlags field is set.
  bool NullFlagSet(int bit) const {
    if (bit < 0 || nullFlagsField_ < 0) return false;
    const DbfField& flags = fields_[nullFlagsField_];
    return (recordBuffer_[flags.offset + bit / 8] >> (bit % 8) & 1) != 0;
  }
  // The stored bytes of a V or Q field that belong to its value.
  size_t VarLength(const DbfField& f) const;
  bool MemoIsFull(const DbfField& f) const;
  // The renderings write into the value buffer and return the length written.
  size_t RenderValue(const DbfField& f);
  size_t RenderStoredText(const DbfField& f);
  // The stored text of field f in the loaded record, up to its first NUL and
  // trimmed by trimMode.
  std::string_view StoredText(const DbfField& f) const;
  size_t RenderDate(const DbfField& f);
  size_t CopyDateDigits(const char* stored);
  size_t RenderDateTime(const DbfField& f, bool checkValidity);
  double TextNumber(const DbfField& f) const;
  // Reads like File::ReadAt from the open memo file, through the read-ahead
  // block when the range lies in it or just past the previous read.
  int64_t MemoReadAt(uint64_t position, void* buffer, size_t count);
  void BuildSortKey(uint32_t position, const std::vector<int>& fields, char* key);
  size_t SortKeyPartWidth(int i) const;

  std::unique_ptr<File> file_;
  std::string path_;
  std::string memoPath_;
  uint8_t header_[68] = {};
  bool level7_ = false;
  bool versionWasUnknown_ = false;
  uint16_t headerLength_ = 0;
  uint32_t recordLength_ = 0;
  uint32_t tableRecordCount_ = 0;

  std::unique_ptr<DbfField[]> fields_;  // kMaxFields entries
  int fieldCount_ = 0;
  std::unique_ptr<char[][kMaxFieldNameLength + 1]> longNames_;  // one slot per field
  int firstMemoField_ = -1;
  int nullFlagsField_ = -1;  // the _NullFlags field of a Visual FoxPro table, or -1

  std::unique_ptr<uint8_t[]> recordBuffer_;  // kRecordBufferSize bytes
  std::unique_ptr<uint8_t[]> blankRecord_;   // RecordLength() bytes
  std::unique_ptr<char[]> valueBuffer_;      // kValueBufferSize bytes
  char dateSeparator_ = '.';
  int64_t loadedRecordNumber_ = -1;
  // Read-ahead block: readAheadBytes_ bytes of the file from readAheadOffset_;
  // readAheadReachedEnd_ when the read that filled it stopped at the end of
  // the file.
  std::unique_ptr<uint8_t[]> readAhead_;  // readAheadCapacity_ bytes
  size_t readAheadCapacity_ = 0;
  uint64_t readAheadOffset_ = 0;
  size_t readAheadBytes_ = 0;
  bool readAheadReachedEnd_ = false;
  int sequentialReads_ = 0;

  std::optional<std::string> filterText_;
  bool hasFilteredList_ = false;
  std::vector<uint32_t> filteredList_;
  bool hasSortOrder_ = false;
  std::vector<uint32_t> sortOrder_;

  bool hasMemo_ = false;
  std::vector<char> memo_;  // held memo text plus terminator
  // The memo file between CloseMemoFile calls, with its size as last seen
  // (looked up again when a read reaches past it, as the file may grow) and
  // its block size once the file header was read whole.
  std::unique_ptr<File> memoFile_;
  uint64_t memoFileSize_ = 0;
  uint64_t unreadMemoValues_ = 0;
  std::optional<uint64_t> memoBlockSize_;
  // Memo read-ahead block: memoAheadBytes_ bytes of the file from
  // memoAheadOffset_; the position of the last read, to tell reads that move
  // forward through the file from jumps.
  std::unique_ptr<uint8_t[]> memoAhead_;  // kMemoReadAheadSize bytes, once needed
  uint64_t memoAheadOffset_ = 0;
  size_t memoAheadBytes_ = 0;
  std::optional<uint64_t> memoLastPosition_;
};

// The code pages a table's mark (header byte 29) says its text is in, as the
// ANSI/OEM pair of its language, with which member the text is in; nothing
// for a table without a mark or with one this system has no pair for.
struct MarkedCodePages {
  int codePage = 0;       // the mark's code page
  int ansi = 0;           // the pair the text is read and converted with
  int oem = 0;
  bool textIsAnsi = false;  // the text is in `ansi` (else in `oem`)
};
std::optional<MarkedCodePages> TableCodePages(const DbfTable& table);
