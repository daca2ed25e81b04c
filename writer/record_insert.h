// One source record as one INSERT statement: each field's text encoded as an
// SQL literal ("text" with doubled quotes, #date#, numbers as rendered, NULL).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
  // Shortens the text to `size` bytes (at most its size).
  void truncate(size_t size) { size_ = size < size_ ? size : size_; }
  void assign(std::string_view text) {
    size_ = 0;
    append(text);
  }
  void append(std::string_view text) {
    if (text.empty()) return;
    char* at = extend(text.size());
    std::char_traits<char>::copy(at, text.data(), text.size());
    size_ += text.size();
  }
  void append(char c) {
    *extend(1) = c;
    ++size_;
  }
  // Room for `n` more bytes; returns where they start. The text keeps its
  // size until commit.
  char* extend(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  // Ends the text at `end`, a place in the room that extend gave.
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  // Frees the room (a huge memo's statement does not keep it for the run).
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  void grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Turns every carriage return and line feed into a blank; the length stays.
void ReplaceLineBreaks(std::string& text);

// The SQL value of field i of the table's loaded record. Texts of the plain
// kind (character, memo and other non-numeric, non-date fields) are cut to
// `lengthLimit` bytes when it is above 0. Releases the memo text it reads.
std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit);
// The same value appended to `out`, the statement being built. The text is
// converted, its line breaks blanked and its quotes doubled in the one pass
// that copies it into the statement.
void AppendValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
                 StatementText& out);

}  // namespace writer
