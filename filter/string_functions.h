// The string functions of a text comparison in the record filter: TRIM, LTRIM,
// RTRIM, SUBSTR, LEFT, RIGHT, DTOS, UPPER, LOWER, CAP, SPACE and REPLICATE.
#pragma once

#include <cstddef>

#include "filter/fixed_text.h"

namespace filter {

// One side of a comparison; its buffer in the work area has room for a
// terminator as well.
inline constexpr size_t kSideCapacity = 1023;
using SideText = FixedText<kSideCapacity>;

// Replaces every call in `side` (a name in any case, its argument up to the
// first ')', and that ')') with its result. Calls are replaced from the right,
// so an inner call is done before the call whose argument holds it, and a
// result is never scanned again. `dateFormat` is the table's, which gives DTOS
// the layout of the dates it reads. `scratch` is work space. Returns false,
// leaving `side` unspecified, when a result would not fit into a side.
bool ReplaceStringFunctions(SideText& side, SideText& scratch, int dateFormat);

}  // namespace filter
