// Types shared by the engine's layers: column types, column definitions and
// typed values. Storage, index keys and the SQL front end all speak these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

// The on-disk families of page layout.
enum class FormatKind : uint8_t { Jet3, Jet4, Ace12, Ace14, Ace16, Ace17 };

// Column type codes as stored in a table definition.
enum class ColumnType : uint8_t {
  Boolean = 0x01,
  Byte = 0x02,
  Integer = 0x03,   // 16-bit
  Long = 0x04,      // 32-bit
  Money = 0x05,     // 64-bit, scaled by 10,000
  Single = 0x06,
  Double = 0x07,
  DateTime = 0x08,  // double: days since 1899-12-30
  Binary = 0x09,
  Text = 0x0A,
  Ole = 0x0B,
  Memo = 0x0C,
  Guid = 0x0F,
  Numeric = 0x10,   // decimal: precision and scale
  Complex = 0x12,
  BigInt = 0x13,
};

// One column as CREATE TABLE defines it (or as a table definition holds it).
struct ColumnDef {
  std::string name;       // UTF-8
  ColumnType type = ColumnType::Text;
  uint16_t length = 0;    // characters for Text, bytes for Binary; 0 = the type's default
  uint8_t precision = 0;  // Numeric only
  uint8_t scale = 0;      // Numeric only
  bool autoNumber = false;
  bool notNull = false;
  // Text and Memo in Jet 4 and ACE: values may be stored compressed (one byte
  // per character where every character fits one); Access calls it the
  // column's Unicode Compression. Jet 3 stores code-page text and has none.
  bool compressedUnicode = false;
};

// A value converted to a column's type, ready to store or to key.
struct Value {
  enum class Kind : uint8_t { Null, Int, Double, Text, Bytes, Decimal };
  Kind kind = Kind::Null;
  int64_t i = 0;             // Boolean (0/1), Byte, Integer, Long, BigInt, Money (scaled 10^4)
  double d = 0;              // Single, Double, DateTime
  std::string text;          // Text, Memo (UTF-8)
  // Text: every byte of `text` is known to be ASCII. Only a hint, set by the
  // one that fills `text` and has looked; false: nobody looked.
  bool asciiText = false;
  std::vector<uint8_t> bytes;  // Binary, Ole, Guid (16 bytes, stored order)
  __int128 decimal = 0;      // Numeric: unscaled value; the column's scale applies

  bool isNull() const { return kind == Kind::Null; }
  static Value null() { return {}; }
  static Value ofInt(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value ofDouble(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
  static Value ofText(std::string v) { Value x; x.kind = Kind::Text; x.text = std::move(v); return x; }
  static Value ofBytes(std::vector<uint8_t> v) { Value x; x.kind = Kind::Bytes; x.bytes = std::move(v); return x; }
  static Value ofDecimal(__int128 v) { Value x; x.kind = Kind::Decimal; x.decimal = v; return x; }
};

}  // namespace jet
