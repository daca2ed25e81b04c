// The Access properties that a database container's entries for a table give
// the converted table and its columns: captions, comments, simple default
// values, and the decimal places of numeric fields. What has no sure
// counterpart in Access is left out and named.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dbf/container_keys.h"
#include "jet/database.h"
#include "writer/schema.h"

class DbfTable;

namespace writer {

struct ContainerPropertiesOutcome {
  // Text values are 8-bit ANSI text, as the container stores them; column
  // names are the converted columns' names.
  std::vector<jet::PropertySetting> settings;
  std::vector<std::string> leftOut;  // one line per property not converted, with its reason
};

// Reads the converted table back: the named columns' definitions, and with
// a row callback their values in every row (EngineConnection::ScanColumns).
using ConvertedColumns = std::function<std::vector<jet::ColumnDef>(
    const std::vector<std::string>& columns,
    const std::function<void(const std::vector<jet::ColumnDef>&, std::vector<jet::Value>&)>& row)>;

// `container` is the container's entry for `table`, converted with `columns`.
// Validation rules are checked against the converted records through `read`:
// a rule they break, or that cannot be checked, is left out and named. A
// field the table declares not nullable whose rule refuses its blank value
// is Required when no converted record holds NULL in it. `today` is the
// day the run's DATE() stands for (days since 1899-12-30), `now` DATETIME().
ContainerPropertiesOutcome ContainerProperties(const ContainerTable& container,
                                               const DbfTable& table,
                                               const std::vector<Column>& columns,
                                               const ConvertedColumns& read, double today,
                                               double now);

// A dBase level 7 table's own field properties (its header's default,
// minimum, maximum and required settings) as DefaultValue, a ValidationRule
// ">=minimum And <=maximum" and Required, checked against the converted
// records through `read` as container rules are. `table`'s loaded record is
// used to read the values and put back.
ContainerPropertiesOutcome Level7FieldProperties(DbfTable& table, const std::vector<Column>& columns,
                                                 const ConvertedColumns& read, double today,
                                                 double now);

// A field's default value expression in Access's words: numbers as they are,
// .T./.F. as True/False, a string in "", '' or [] as a "" string, DATE() and
// DATETIME() as Date() and Now(). Empty when it is anything else.
std::string TranslateDefaultValue(const std::string& expression);

}  // namespace writer
