// Text index keys of the General sort orders (General 97, General Legacy,
// General), from the engine's published key tables.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet {

// Other: a collation without published key tables (Jet 4/ACE); Other97 the
// same in a Jet 3 file. Only ASCII text can be keyed in those.
enum class SortOrder : uint8_t { General97, GeneralLegacy, General, Other, Other97 };

// The sort order that a database header's collation id (and, for ACE, its
// version) selects.
SortOrder sortOrderFor(FormatKind kind, uint16_t collationId, uint8_t collationVersion);

// Appends the index key bytes of `utf8` in `order` (without the entry's leading
// flag byte), ascending; text keys cover the first 255 UTF-16 units without
// trailing spaces. Returns false, leaving `out` unchanged, when a character has no
// key this engine knows (then the text must be refused, never keyed wrongly).
bool appendTextKey(std::string_view utf8, SortOrder order, std::vector<uint8_t>& out);
// The same, always through the text's UTF-16 units: without the shortcut
// appendTextKey takes for plain ASCII, which is checked against it.
bool appendTextKeyByUnits(std::string_view utf8, SortOrder order, std::vector<uint8_t>& out);

}  // namespace jet
