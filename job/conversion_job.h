// ConversionJob: the one record of a conversion — what to read, where to
// write, every option, and the live state of a run. The program keeps one for
// its whole run; each library call keeps one of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DbfTable;

// A text field that is not a path (the filter): 259 characters and a terminator.
inline constexpr size_t kTextFieldSize = 260;
// A path field: the longest path Linux takes (PATH_MAX, 4,096 bytes with the
// terminator). A longer path is refused, never cut.
inline constexpr size_t kPathFieldSize = 4096;
// The ORDER= text: 99 characters and a terminator.
inline constexpr size_t kOrderTextSize = 100;
// Slots of typeChanges; further CHANGETYPE:/CT: entries are dropped.
inline constexpr size_t kMaxTypeChanges = 2048;

// Values of the small option fields.
inline constexpr int32_t kOverwriteSkip = 2;  // overwriteFile, overwriteTable
inline constexpr int32_t kCodePageAsIs = 0;   // codePage
inline constexpr int32_t kCodePageAnsi = 1;
inline constexpr int32_t kCodePageOem = 2;
inline constexpr int32_t kSourceCharsetAnsi = 1;  // sourceCharset
inline constexpr int32_t kSourceCharsetOem = 2;
inline constexpr int32_t kVersion40 = 0;  // version
inline constexpr int32_t kVersion30 = 1;
inline constexpr int32_t kVersion20 = 2;
inline constexpr int32_t kVersion10 = 3;
inline constexpr int32_t kVersion120 = 4;        // the .accdb format
inline constexpr int32_t kDateDayMonthYear = 1;  // dateOrder
inline constexpr int32_t kDateMonthDayYear = 2;
inline constexpr int32_t kDateYearMonthDay = 3;

// A flag one thread sets while another reads it. Unlike std::atomic it can be
// copied (the copy takes the current value), so jobs stay copyable.
class SharedFlag {
 public:
  SharedFlag(int32_t value = 0) : value_(value) {}  // NOLINT: reads like the plain flag
  SharedFlag(const SharedFlag& other) : value_(other.load()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    store(other.load());
    return *this;
  }
  SharedFlag& operator=(int32_t value) {
    store(value);
    return *this;
  }
  operator int32_t() const { return load(); }  // NOLINT
  int32_t load() const { return value_.load(std::memory_order_relaxed); }
  void store(int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

// Fields in the order of the job's description; defaults are those that
// resetToDefaults sets, so a newly constructed job is already reset. Fixed
// text fields always hold a terminated text (see setTextField).
struct ConversionJob {
  // The wizard's bold headline font, created and destroyed by the program's
  // entry; opaque here because only the wizard knows its type. Null in the library.
  void* titleFont = nullptr;
  char sourcePath[kPathFieldSize] = {};
  DbfTable* sourceTable = nullptr;  // owned by whoever opened it, never by the job
  int32_t codePageScore = 0;
  char targetPath[kPathFieldSize] = {};
  char outputFolder[kPathFieldSize] = {};
  char dbcPath[kPathFieldSize] = {};
  int32_t overwriteFile = 0;   // 0 add to an existing file, 1 delete it first, 2 "SKIP"
  int32_t overwriteTable = 1;  // 0 insert into it, 1 drop and recreate it, 2 "SKIP"
  // The progress page while a wizard conversion runs; opaque as above.
  void* progressWindow = nullptr;
  int32_t removeTrailingSpaces = 1;
  int32_t removeCrLf = 1;
  int32_t logicalAsChar = 0;
  // INDEXES: 1 brings the source's index tags, primary keys and relations
  // into the database after each table's records; 0 (the default) does not.
  int32_t createIndexes = 0;
  int32_t codePage = kCodePageAnsi;  // text written: 0 as is, 1 ANSI, 2 OEM
  int32_t languageIndex = 0;         // 0..20 a list entry, 21 the custom entry
  std::string languageName;          // list text or locale string; empty is "none"
  int32_t version = kVersion40;
  int32_t hasNullFlags = 0;
  int32_t dateOrder = kDateMonthDayYear;
  char filter[kTextFieldSize] = {};
  int32_t skipDeleted = 0;
  int32_t sourceCharset = 0;  // one-shot: 0 none, 1 ANSI, 2 OEM
  int32_t importRecords = 1;
  int32_t maxLength = 0;
  int32_t autoLimit = 0;
  // Written by the user-interface thread while the worker reads it before
  // each record; the only field the two threads share during a run.
  SharedFlag cancelRequested = 0;
  int32_t importedCount = 0;
  std::string columnList;
  int32_t firstColumn = 0;
  int32_t lastColumn = 0;
  // CHANGETYPE:/CT: entries ("name=type") in the order given; never more than
  // kMaxTypeChanges, never an entry without "=".
  std::vector<std::string> typeChanges;
  char orderText[kOrderTextSize] = {};
  int32_t logEnabled = 0;
  int32_t openWhenDone = 1;
  int32_t batch = 0;
  int32_t wait = 0;
  int32_t silent = 0;
  char statusPath[kPathFieldSize] = {};
};

// Sets every field to zero or empty, then the nine defaults.
void resetToDefaults(ConversionJob& job);

// Copies `text` into a fixed field, cut to fit with its terminator. `text`
// may overlap the field. Callers that must not cut check fitsTextField first.
void setTextField(std::span<char> field, std::string_view text);

// True when `text` fits the field with its terminator.
inline bool fitsTextField(std::span<const char> field, std::string_view text) {
  return text.size() < field.size();
}

// The text of a fixed field, up to its terminator (or its end, should a
// terminator be missing).
std::string_view textField(std::span<const char> field);
