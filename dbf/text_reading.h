// How a table's text is read: which ANSI/OEM code-page pair, and which member
// of it the text is in. Decided once per opened table, the same way for a
// headless run, the library and the wizard's preview and run.
#pragma once

#include <optional>

#include "dbf/dbf_table.h"

// What the user said about the text's code page (the /SOURCE= option, or the
// wizard's choice for a table without a mark).
enum class TextChoice { None, Ansi, Oem };

struct TextReading {
  bool textIsAnsi = false;
  // Set when the header's mark decided: the text is read and converted with
  // this pair (held with a platform::ScopedCodePages while the table is used).
  std::optional<MarkedCodePages> marked;
};

// A choice the user made wins. Otherwise a mark this system can convert
// decides, unless the pair is overridden by the environment; a table without
// one is read as the locale's OEM text.
TextReading DecideTextReading(const DbfTable& table, TextChoice choice);
