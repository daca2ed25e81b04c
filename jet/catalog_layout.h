// Layout helpers shared by the catalog's parts: where usage-map rows go, and
// the order of a definition's descriptors.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {

// Places usage-map rows on owner-0 data pages, opening a new page when one is full.
class MapRowPlacer {
 public:
  MapRowPlacer(Pager& pager, const Format& f, GlobalMap& global)
      : pager_(pager), f_(f), global_(global) {}
  uint32_t place(const std::vector<uint8_t>& row) {
    if (page_ == 0 || !dataRowFits(pager_.read(page_), f_, row.size())) {
      page_ = global_.allocate();
      initDataPage(pager_.modify(page_), f_, 0);
    }
    const uint16_t r = appendDataRow(pager_.modify(page_), f_, row);
    return makeRowPointer(page_, static_cast<uint8_t>(r));
  }

 private:
  Pager& pager_;
  const Format& f_;
  GlobalMap& global_;
  uint32_t page_ = 0;
};

// Descriptor order as the engines write it: Jet 4 and ACE list columns by
// name, Jet 3 by column number (every Jet 3 file seen, system and user tables
// alike). Logical indexes and long-value maps go by name in both.
inline void sortForDefinition(TableDef& def, const Format& f) {
  if (f.jet3)
    std::stable_sort(def.columns.begin(), def.columns.end(),
                     [](const ColumnInfo& a, const ColumnInfo& b) { return a.number < b.number; });
  else
    std::stable_sort(
        def.columns.begin(), def.columns.end(),
        [](const ColumnInfo& a, const ColumnInfo& b) { return nameLess(a.def.name, b.def.name); });
  std::stable_sort(
      def.logicalIndexes.begin(), def.logicalIndexes.end(),
      [](const LogicalIndexDef& a, const LogicalIndexDef& b) { return nameLess(a.name, b.name); });
  std::vector<std::string> names(1024);
  for (const auto& c : def.columns) names[c.number] = c.def.name;
  std::stable_sort(def.longValueMaps.begin(), def.longValueMaps.end(),
                   [&](const LongValueMaps& a, const LongValueMaps& b) {
                     return nameLess(names[a.column], names[b.column]);
                   });
}

}  // namespace jet
