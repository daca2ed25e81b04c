// One source record as one INSERT statement: each field's text encoded as an
// SQL literal ("text" with doubled quotes, #date#, numbers as rendered, NULL).
#pragma once

#include <string>
#include <string_view>

class DbfTable;

namespace writer {

// The job's options that shape the values.
struct EncodeOptions {
  bool logicalAsChar = false;
  int codePage = 1;       // 0 as is, 1 OEM tables to ANSI, 2 ANSI tables to OEM
  bool removeCrLf = true;  // carriage returns and line feeds become blanks
  // The system's OEM and ANSI code pages, looked up at the first text that is
  // converted and kept for the options' life (a run); 0 until then.
  mutable int oemCodePage = 0;
  mutable int ansiCodePage = 0;
};

// Turns every carriage return and line feed into a blank; the length stays.
void ReplaceLineBreaks(std::string& text);

// The SQL value of field i of the table's loaded record. Texts of the plain
// kind (character, memo and other non-numeric, non-date fields) are cut to
// `lengthLimit` bytes when it is above 0. Releases the memo text it reads.
std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit);
// The same value appended to `out`, the statement being built: the value is
// converted where it lands, so building a record allocates nothing once `out`
// has grown to the statement's size.
void AppendValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
                 std::string& out);

}  // namespace writer
