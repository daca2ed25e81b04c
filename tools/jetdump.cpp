// jetdump FILE: an Access database as JSON - its format and locale, per user
// table the columns (type, length, collation), the indexes, the rows and the
// stored properties (the database's too), and the relationships. Dates are
// ISO 8601, binary values hex, decimals exact.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "jet/error.h"
#include "jet/inspect.h"
#include "jet/properties.h"

namespace {

// Gives the names Access shows its users, so Money becomes "Currency" and Numeric "Decimal". The
// switch has no default, which lets a compiler warn when an enumerator is added; a value outside
// the list falls through to "Unknown".
const char* typeName(jet::ColumnType t) {
  using jet::ColumnType;
  switch (t) {
    case ColumnType::Boolean:
      return "Boolean";
    case ColumnType::Byte:
      return "Byte";
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Long:
      return "Long";
    case ColumnType::Money:
      return "Currency";
    case ColumnType::Single:
      return "Single";
    case ColumnType::Double:
      return "Double";
    case ColumnType::DateTime:
      return "DateTime";
    case ColumnType::Binary:
      return "Binary";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Ole:
      return "OLE";
    case ColumnType::Memo:
      return "Memo";
    case ColumnType::Guid:
      return "GUID";
    case ColumnType::Numeric:
      return "Decimal";
    case ColumnType::Complex:
      return "Complex";
    case ColumnType::BigInt:
      return "BigInt";
  }
  return "Unknown";
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // The loop variable must be unsigned: as signed chars, bytes from 0x80 up would be negative,
  // pass the test below 0x20 and be escaped as control characters. As it is, multi-byte UTF-8 goes
  // through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Days since 1899-12-30 (time of day as the absolute fraction) to ISO 8601.
std::string isoDate(double ole) {
  // trunc cuts towards zero, which suits a format where the fraction is the time of day even
  // before the epoch: -1.25 is day -1 and 0.25, so 1899-12-29T06:00:00. The value must be finite
  // and its whole part must fit a long long; valueJson checks this before calling.
  double whole = std::trunc(ole);
  double fraction = std::fabs(ole - whole);
  // Rounding to whole milliseconds hides the binary error of fractions such as 1/86400, but can
  // yield a full day of 86400000.
  long long ms = std::llround(fraction * 86400000.0);
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    whole += ole < 0 ? -1 : 1;
  }
  // Civil date from days since 1970-01-01.
  long long z = static_cast<long long>(whole) - 25569 + 719468;
  // z counts days from 0000-03-01, and an era is 400 Gregorian years, 146097 days. Division
  // truncates, so a negative z is shifted first to land in the era below. Day 0 gives z 693899,
  // era 4 and day of era 109511, which the next lines turn into 1899-12-30.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  // Years start in March here, so a leap day is the last day of its year and needs no special
  // case. For the example, year 299 of the era leaves day 304.
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 9 is December, while 10 and 11 are January and February, which
  // belong to the next calendar year and get it from the line below.
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60);
  std::string out = buf;
  if (ms % 1000) {
    std::snprintf(buf, sizeof buf, ".%03lld", ms % 1000);
    out += buf;
  }
  return out;
}

// Writes an integer that is scaled by a power of ten without going through floating point. Zeros
// are put in front until there is a digit before the point: -5 with scale 4 becomes 00005, then
// -0.0005.
std::string decimalText(__int128 v, int scale) {
  const bool negative = v < 0;
  unsigned __int128 mag =
      negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  std::string digits;
  // A do loop, so that zero still produces one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  return (negative ? "-" : "") + digits;
}

std::string number(double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) return "null";
  // The shortest text that reads back as the same double.
  char buf[40];
  // 15 digits suffice for a value like 0.1, while the sum 0.1 + 0.2 needs all 17. Seventeen
  // significant digits identify any finite double, so the last pass is always good enough.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
  std::string h;
  for (uint8_t b : bytes) {
    h += "0123456789abcdef"[b >> 4];
    h += "0123456789abcdef"[b & 15];
  }
  return h;
}

// Null and byte values are settled by what the value holds, before the column type is looked at;
// after that the type decides which field of the value is read.
std::string valueJson(const jet::ColumnInfo& c, const jet::Value& v) {
  using jet::ColumnType;
  if (v.isNull()) return "null";
  if (v.kind == jet::Value::Kind::Bytes) return jsonString(hexText(v.bytes));
  switch (c.def.type) {
    case ColumnType::Boolean:
      return v.i ? "true" : "false";
    case ColumnType::Money:
      // Currency is an integer count of ten-thousandths, so 12345 becomes "1.2345". It is quoted,
      // as decimals are, because many JSON readers would turn a bare number into a double and lose
      // digits.
      return jsonString(decimalText(v.i, 4));
    case ColumnType::Single:
    case ColumnType::Double:
      return number(v.d);
    case ColumnType::DateTime:
      // A damaged row can hold any eight bytes: what no calendar date is
      // (NaN, or far past Access's years 100 to 9999) is shown as the number.
      if (!std::isfinite(v.d) || std::fabs(v.d) > 1e9) return number(v.d);
      return jsonString(isoDate(v.d));
    case ColumnType::Text:
    case ColumnType::Memo:
      return jsonString(v.text);
    case ColumnType::Numeric:
      return jsonString(decimalText(v.decimal, c.def.scale));
    // The remaining types print their integer field as a bare number.
    default:
      return std::to_string(v.i);
  }
}

// `"properties": [...]` with a leading comma, or nothing when the blob holds none.
std::string propertiesJson(const std::vector<uint8_t>& stored, const jet::PropertyText& codec,
                           const std::string& indent) {
  jet::PropertyBlob blob;
  try {
    blob = jet::parsePropertyBlob(stored, codec);
  } catch (const jet::EngineError&) {
    // A blob whose lengths do not add up is named, not a reason to dump nothing.
    return ",\n" + indent + "\"properties\": \"damaged\"";
  }
  // An empty result lets the caller append it unconditionally: the member and its comma vanish
  // together.
  if (blob.empty()) return {};
  std::ostringstream o;
  o << ",\n" << indent << "\"properties\": [";
  // One flag serves both loops, because the comma depends on whether any property was written
  // before, not on the position within a map.
  bool first = true;
  for (const auto& m : blob.maps)
    for (const auto& p : m.properties) {
      o << (first ? "\n" : ",\n") << indent << "  {";
      // Only a map that belongs to a column names its owner; other properties belong to the table
      // or database whose blob this is.
      if (m.column) o << "\"column\": " << jsonString(m.name) << ", ";
      o << "\"name\": " << jsonString(p.name) << ", \"type\": \"" << typeName(p.type)
        << "\", \"value\": " << jsonString(jet::propertyValueText(p, codec)) << "}";
      first = false;
    }
  o << "\n" << indent << "]";
  return o.str();
}

// A table's (or with an empty name the database's) blob; none when its catalog row is missing.
std::vector<uint8_t> blobOf(jet::DatabaseReader& db, const std::string& table) {
  try {
    return db.propertyBlob(table);
  } catch (const jet::EngineError&) {
    return {};
  }
}

const char* formatName(jet::FormatKind k) {
  switch (k) {
    case jet::FormatKind::Jet3:
      return "Jet3";
    case jet::FormatKind::Jet4:
      return "Jet4";
    case jet::FormatKind::Ace12:
      return "ACE12";
    case jet::FormatKind::Ace14:
      return "ACE14";
    case jet::FormatKind::Ace16:
      return "ACE16";
    case jet::FormatKind::Ace17:
      return "ACE17";
  }
  return "?";
}

}  // namespace

// Exits with 0 on success, 1 when reading fails and 2 on wrong usage. The JSON is written while
// the database is read, so after a failure standard output can hold an unfinished document and the
// exit status has to be checked.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: jetdump FILE\n";
    return 2;
  }
  try {
    jet::DatabaseReader db(argv[1]);
    std::ostream& o = std::cout;
    o << "{\n  \"format\": \"" << formatName(db.format().kind)
      << "\",\n  \"codePage\": " << db.header().codePage
      << ",\n  \"collation\": " << db.header().collation;
    // Text inside property blobs can only be decoded with the file's format and code page, so both
    // travel together to each propertiesJson call.
    const jet::PropertyText codec{db.format().kind, db.header().codePage};
    o << propertiesJson(blobOf(db, ""), codec, "  ") << ",\n  \"tables\": [";
    bool firstTable = true;
    for (const auto& t : db.tables()) {
      const jet::TableDef& def = db.definition(t.id);
      // This order is used for the column list and again for each row, so the value at position i
      // of a row belongs to the column at position i of the list.
      const auto columns = def.byNumber();
      o << (firstTable ? "\n" : ",\n") << "    {\n      \"name\": " << jsonString(t.name)
        << ",\n      \"rowCount\": " << def.rowCount << ",\n      \"columns\": [";
      firstTable = false;
      for (size_t i = 0; i < columns.size(); ++i) {
        const auto* c = columns[i];
        o << (i ? ",\n" : "\n") << "        {\"name\": " << jsonString(c->def.name)
          << ", \"type\": \"" << typeName(c->def.type) << "\", \"length\": " << c->byteLength;
        if (c->def.type == jet::ColumnType::Text || c->def.type == jet::ColumnType::Memo)
          o << ", \"collation\": " << c->collation;
        // The int conversions below make the stream print numbers even if the fields are
        // byte-sized, which it would otherwise write as characters.
        if (c->def.type == jet::ColumnType::Numeric)
          o << ", \"precision\": " << int(c->def.precision) << ", \"scale\": " << int(c->def.scale);
        if (c->def.autoNumber) o << ", \"autoNumber\": true";
        o << "}";
      }
      o << "\n      ],\n      \"indexes\": [";
      // Logical indexes in number order, each with its real index's columns and flags.
      std::vector<const jet::LogicalIndexDef*> logical;
      // Pointers are sorted instead of the definitions, which leaves the table definition as it
      // was; they are valid only as long as def is.
      for (const auto& li : def.logicalIndexes) logical.push_back(&li);
      std::sort(logical.begin(), logical.end(),
                [](auto* a, auto* b) { return a->number < b->number; });
      for (size_t i = 0; i < logical.size(); ++i) {
        const jet::LogicalIndexDef& li = *logical[i];
        o << (i ? ",\n" : "\n") << "        {\"name\": " << jsonString(li.name) << ", \"columns\": [";
        uint8_t flags = 0;
        // A logical index refers to its real index by position. When that position is out of range
        // the entry is still written, with no columns and with the flags left at 0.
        if (li.realIndex < def.realIndexes.size()) {
          const jet::RealIndexDef& ri = def.realIndexes[li.realIndex];
          flags = ri.flags;
          for (size_t k = 0; k < ri.columns.size(); ++k) {
            // The number, as in "#3", stands in for the name if no column of the table has it.
            std::string name = "#" + std::to_string(ri.columns[k].column);
            for (const auto& c : def.columns)
              if (c.number == ri.columns[k].column) name = c.def.name;
            o << (k ? ", " : "") << "{\"name\": " << jsonString(name) << ", \"order\": \""
              << ((ri.columns[k].flags & jet::kIndexColumnAscending) ? "asc" : "desc") << "\"}";
          }
        }
        // Uniqueness and null handling come from the real index, but primary and foreign are
        // decided by the type of the logical one.
        o << "], \"unique\": " << ((flags & jet::kIndexUnique) ? "true" : "false")
          << ", \"primary\": " << (li.type == jet::kLogicalPrimaryKey ? "true" : "false")
          << ", \"foreign\": " << (li.type == jet::kLogicalForeignKey ? "true" : "false")
          << ", \"required\": " << ((flags & jet::kIndexRequired) ? "true" : "false")
          << ", \"ignoreNulls\": " << ((flags & jet::kIndexIgnoresNulls) ? "true" : "false")
          << "}";
      }
      o << "\n      ],\n      \"rows\": [";
      bool firstRow = true;
      // The callback writes each row as it gets it, and uses this loop's local variables by
      // reference, so it must not be kept after the call.
      db.rows(t.id, [&](std::vector<jet::Value>& values) {
        o << (firstRow ? "\n" : ",\n") << "        [";
        firstRow = false;
        // Values are looked up by column number, not by position, since numbers may have gaps:
        // with columns 0 and 2, position 1 reads values[2].
        for (size_t i = 0; i < columns.size(); ++i)
          o << (i ? ", " : "") << valueJson(*columns[i], values[columns[i]->number]);
        o << "]";
      });
      o << "\n      ]" << propertiesJson(blobOf(db, t.name), codec, "      ") << "\n    }";
    }
    o << "\n  ],\n  \"relationships\": [";
    const auto relationships = db.relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
      const jet::Relationship& r = relationships[i];
      o << (i ? ",\n" : "\n") << "    {\"name\": " << jsonString(r.name)
        << ", \"table\": " << jsonString(r.table) << ", \"column\": " << jsonString(r.column)
        << ", \"referencedTable\": " << jsonString(r.referencedTable)
        << ", \"referencedColumn\": " << jsonString(r.referencedColumn)
        << ", \"position\": " << r.position
        << ", \"enforced\": " << (r.enforced ? "true" : "false") << "}";
    }
    o << "\n  ]\n}\n";
  } catch (const jet::EngineError& raised) {
    // A damaged page met deep in a read is raised without the file's path:
    // the message gets it here, and the line names the file for every cause.
    const jet::EngineError e = raised.about(argv[1]);
    std::cerr << "jetdump: " << argv[1] << ": " << e.description() << " (code 0x" << std::hex
              << e.code() << ")\n";
    return 1;
  } catch (const std::exception& e) {
    // Failures from outside the engine, such as running out of memory, have no engine code to
    // show.
    std::cerr << "jetdump: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
