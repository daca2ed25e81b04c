// Names for the target database: the table name taken from the source file's
// name and the column names taken from its fields, made into names that
// Access can hold, so that a name alone never fails a table.
//
// Every name here is UTF-8, as the engine takes it. A name keeps every
// character that Access accepts in a name (non-ASCII letters included); only
// what it refuses is replaced, each character by "_":
//   . ! ` [ and the control characters below 0x20 anywhere, blanks at the start.
// "]" is left as it is: it would change a statement's meaning and is refused
// with its own message before any statement is built. A name longer than
// Access's 64 characters is cut to 64.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace writer {

// Longest name Access holds, in UTF-16 code units.
inline constexpr size_t kMaxNameUnits = 64;

// One name the conversion changed, both sides UTF-8.
struct NameChange {
  std::string from;
  std::string to;
};

// A name taken from the file system as the characters the user sees: file
// names are UTF-8; one that is not valid UTF-8 is read as text in the ANSI
// code page `ansiCodePage`.
std::string FileNameToUtf8(std::string_view name, int ansiCodePage);

// `name` with every character that Access refuses in a name replaced by "_"
// and cut to kMaxNameUnits; an empty name becomes "_". Invalid UTF-8 bytes
// are each replaced too.
std::string UsableName(std::string_view name);

// Gives every later duplicate of a name (ASCII letters compared without regard
// to case, as the engine compares) the first free suffix "_2", "_3", ...,
// cutting the name where name and suffix would pass kMaxNameUnits.
void MakeNamesUnique(std::vector<std::string>& names);

// The table names that the tables of one run have taken in each database, so
// that no table of the run replaces another. A table that was in the database
// before the run is not here: the run replaces or keeps it as the job says.
class RunTableNames {
 public:
  // `name` when no earlier table of the run took it in `database` (ASCII
  // letters compared without regard to case, as the engine compares), else
  // the name with the first free suffix "_2", "_3", ..., cut where name and
  // suffix would pass kMaxNameUnits. The name returned is then taken.
  std::string Claim(const std::string& database, const std::string& name);

 private:
  std::map<std::string, std::vector<std::string>> taken_;  // per database, case folded
};

struct Column;

// Makes the run's names into names Access can hold, in UTF-8: `tableName`
// (taken from the file system), then the column names (8-bit text in the ANSI
// code page, as found in the table or its long-name source), whose later
// duplicates are made unique. Returns the names that changed, in that order.
std::vector<NameChange> MakeUsableNames(std::string& tableName, std::vector<Column>& columns,
                                        int ansiCodePage);

// The text that reports the changes, one line: the changed names, each as
// "from" -> "to".
std::string NameChangesText(const std::vector<NameChange>& changes);

}  // namespace writer
