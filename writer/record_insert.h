// One source record as one INSERT statement: each field's text encoded as an
// SQL literal ("text" with doubled quotes, #date#, numbers as rendered, NULL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "jet/sql.h"
#include "platform/codepage.h"

class DbfTable;

namespace writer {

// The job's options that shape the values.
struct EncodeOptions {
  bool logicalAsChar = false;
  int codePage = 1;        // 0 as is, 1 OEM tables to ANSI, 2 ANSI tables to OEM
  bool removeCrLf = true;  // carriage returns and line feeds become blanks
  // The system's OEM and ANSI code pages and the byte tables between them,
  // looked up at the first text that is converted and kept for the options'
  // life (a run); 0 and not ready until then. keepsAscii tells whether a table
  // leaves the bytes below 0x80 as they are, which most do: ASCII runs are
  // then copied without a look-up per byte.
  mutable int oemCodePage = 0;
  mutable int ansiCodePage = 0;
  struct Conversion {
    bool ready = false;                               // looked up
    const platform::ByteConversion* table = nullptr;  // none: the same code page
    bool keepsAscii = false;
  };
  mutable Conversion toAnsi;
  mutable Conversion toOem;
};

// A growable text that values are written into where they land: its room is
// kept from statement to statement, and growing it leaves the new room
// unfilled, so that a value reserves the most it can take, writes, and gives
// back what it did not use.
class StatementText {
 public:
  StatementText() = default;
  StatementText(const StatementText&) = delete;
  StatementText& operator=(const StatementText&) = delete;

  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // True when every byte is below 0x80, known without looking at the text
  // again: each piece is looked at as it is written. False also after a
  // truncate that keeps only a part of a piece that held a byte above 0x7F.
  bool isAscii() const { return nonAsciiFrom_ >= size_; }
  // Shortens the text to `size` bytes (at most its size).
  void truncate(size_t size) {
    size_ = size < size_ ? size : size_;
    if (nonAsciiFrom_ >= size_) nonAsciiFrom_ = kAllAscii;
  }
  void assign(std::string_view text) {
    truncate(0);
    append(text);
  }
  void append(std::string_view text) {
    if (text.empty()) return;
    char* at = extend(text.size());
    unsigned char seen = 0;
    for (size_t k = 0; k < text.size(); ++k) {
      at[k] = text[k];
      seen |= static_cast<unsigned char>(text[k]);
    }
    commit(at + text.size(), seen);
  }
  void append(char c) {
    char* at = extend(1);
    *at = c;
    commit(at + 1, static_cast<unsigned char>(c));
  }
  // Room for `n` more bytes; returns where they start. The text keeps its
  // size until commit.
  char* extend(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  // Ends the text at `end`, a place in the room that extend gave. `seen` is
  // the bitwise OR of the bytes written there (or any value with its high
  // bit set when that is not known).
  void commit(const char* end, uint64_t seen) {
    if ((seen & kHighBits) != 0 && nonAsciiFrom_ > size_) nonAsciiFrom_ = size_;
    size_ = static_cast<size_t>(end - data_.get());
  }
  // Frees the room (a huge memo's statement does not keep it for the run).
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
    nonAsciiFrom_ = kAllAscii;
  }

 private:
  static constexpr size_t kAllAscii = static_cast<size_t>(-1);
  static constexpr uint64_t kHighBits = 0x8080808080808080ull;
  void grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  // Where the first piece with a byte of 0x80 or above begins; kAllAscii
  // when there is none in the text.
  size_t nonAsciiFrom_ = kAllAscii;
};

// Turns every carriage return and line feed into a blank; the length stays.
void ReplaceLineBreaks(std::string& text);

// True for fields whose values are bytes, not text: W, P and Q, and V, M and
// G marked binary. Their columns hold the bytes unchanged.
bool IsBinaryField(const DbfTable& table, int i);
// True for the type letters the conversion knows; any other letter's value is
// its stored text.
bool IsKnownType(char type);
// Field i's bytes as a binary literal (0x and two hex digits a byte), or NULL
// when there are none; a memo-like field's bytes come from the memo file.
void AppendBinaryValue(DbfTable& table, int i, StatementText& out);

// The SQL value of field i of the table's loaded record. Texts of the plain
// kind (character, memo and other non-numeric, non-date fields) are cut to
// `lengthLimit` bytes when it is above 0. Releases the memo text it reads.
// What reports and logs show of a statement: the statement itself up to
// kStatementExcerptBytes, the first of those bytes and its total length
// beyond, so that a record with a huge memo is not written out whole.
inline constexpr size_t kStatementExcerptBytes = 1024;
std::string StatementExcerpt(std::string_view statement);

std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit);
// The same value appended to `out`, the statement being built. The text is
// converted, its line breaks blanked and its quotes doubled in the one pass
// that copies it into the statement.
void AppendValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
                 StatementText& out);

// Field i's value as the literal the engine reads from the text that
// AppendValue (or AppendBinaryValue, for a binary field) writes, without the
// text: a plain text is copied as AppendValue copies it but without its
// quotes, the other kinds are written into `scratch` and read back as the
// engine reads them. A text literal holds the statement's 8-bit text, in the
// code page the whole statement would be in; its `ascii` says whether any byte
// is above 0x7F. Returns false when the value's text would not read as one
// literal whatever surrounds it, or would read differently once converted to
// UTF-8 (a number, date or logical with a byte above 0x7F): the record then
// goes as statement text, which gives the engine's own error. Throws what
// AppendValue throws.
bool MakeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
               jet::sql::Literal& out, StatementText& scratch);
void MakeBinaryValue(DbfTable& table, int i, jet::sql::Literal& out);
// The literal the engine's reader reads from `text` when it is a date as
// AppendValue renders most, "#MM/DD/YYYY#" for a day that exists in the
// years a date may hold (month first, as the reader takes it whenever that
// day exists), read without the reader's general date rules; false, and
// `out` unchanged, for any other text.
bool ReadRenderedDate(std::string_view text, jet::sql::Literal& out);

}  // namespace writer
