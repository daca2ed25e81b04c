// Every fixture table that the reference reader could read must give the
// reference values: numbers as numbers, dates as dates, logicals, trimmed
// text and memo bytes. Where our rendering is defined differently from the
// reference reader's, the difference is listed below, not skipped silently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "tests/support/fixtures.h"

namespace {

// ---- A minimal JSON reader for the reference lines ----------------------------

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String: code points below 256 as bytes (the reference is Latin-1)
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // Gives nullptr for a missing key, and also for a value that is not an object, since its members
  // are empty. The pointer leads into this value and is good only as long as it lives.
  const Json* Get(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
};

// A recursive-descent parser whose methods share the position i_: each starts reading there and,
// on success, leaves it just past what it consumed. It holds a reference to the text, so the
// string must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  // Only white space may follow the value; anything else makes the line bad. After a failure, out
  // may be partly filled.
  bool Parse(Json& out) {
    bool ok = Value(out);
    Space();
    return ok && i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // A mismatch leaves i_ where it was, so Value can try the next alternative from the same
  // character.
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool Value(Json& v) {
    Space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return ObjectValue(v);
    if (c == '[') return ArrayValue(v);
    if (c == '"') {
      v.kind = Json::String;
      return StringValue(v.text);
    }
    // Nothing is assigned for null, because a new Json already has the kind Null.
    if (Literal("null")) return true;
    if (Literal("true") || Literal("false")) {
      v.kind = Json::Bool;
      // Looks back at the last two letters consumed: "true" ends in "ue" and "false" in "se".
      v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
      return true;
    }
    char* end = nullptr;
    v.number = std::strtod(s_.c_str() + i_, &end);
    // strtod leaves end at its start when it finds no number, which is how a stray character such
    // as ']' or '}' is rejected here.
    if (end == s_.c_str() + i_) return false;
    v.kind = Json::Number;
    i_ = static_cast<size_t>(end - s_.c_str());
    return true;
  }
  // Entered with i_ on the opening quote. It appends to out, and fails when the text ends before
  // the closing quote.
  bool StringValue(std::string& out) {
    ++i_;  // opening quote
    while (i_ < s_.size() && s_[i_] != '"') {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        char e = s_[i_++];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u': {
            if (i_ + 4 > s_.size()) return false;
            unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
            i_ += 4;
            out += cp < 256 ? static_cast<char>(cp) : '?';
            break;
          }
          default:
            // Covers the escapes that stand for themselves: the quote, the backslash and the
            // slash.
            out += e;
            break;
        }
      } else if (c >= 0x80) {
        // UTF-8 sequence: keep Latin-1 code points as single bytes.
        unsigned cp = 0;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        // The mask keeps the lead byte's payload bits. For C3 A9, more is 1 and the mask 0x1F,
        // leaving 3; the next byte adds its low six bits, 3 << 6 | 0x29 = 0xE9.
        cp = c & (0x3F >> more);
        for (int k = 0; k < more && i_ < s_.size(); ++k)
          cp = cp << 6 | (static_cast<unsigned char>(s_[i_++]) & 0x3F);
        out += cp < 256 ? static_cast<char>(cp) : '?';
      } else {
        out += static_cast<char>(c);
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool ArrayValue(Json& v) {
    v.kind = Json::Array;
    ++i_;
    Space();
    // The empty array has to be caught before the loop, which demands a value on each pass; for
    // the same reason "[1,]" fails.
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    while (true) {
      v.items.emplace_back();
      // The reference to the last item stays valid during the nested call, which grows only that
      // item's own containers and not v.items.
      if (!Value(v.items.back())) return false;
      Space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      return false;
    }
  }
  bool ObjectValue(Json& v) {
    v.kind = Json::Object;
    ++i_;
    Space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    while (true) {
      Space();
      std::string key;
      if (i_ >= s_.size() || s_[i_] != '"' || !StringValue(key)) return false;
      Space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!Value(v.members[key])) return false;
      Space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      return false;
    }
  }
  const std::string& s_;
  size_t i_ = 0;
};

// Collects six bits per character and emits a byte as soon as eight are there. Characters outside
// the alphabet, '=' padding included, are skipped, and leftover bits are dropped. "TWE=" gives 19,
// 22 and 4: after two characters 1238 >> 4 is 'M', after the third the next eight bits are 'a',
// and two bits remain unused.
std::string Base64Decode(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    buffer = buffer << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Takes two digits per byte; a lone last digit is ignored.
std::string HexDecode(const std::string& hex) {
  std::string out;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return out;
}

// Text as both readers agree to compare it: up to the first NUL, without
// trailing spaces.
std::string Normalized(std::string s) {
  // The cut comes before the spaces are stripped, so that spaces standing in front of the NUL go
  // too.
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Drops the separators of a date, so "2020-01-31" becomes "20200131".
std::string Digits(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// ---- Expected differences --------------------------------------------------------

// Differences by type, applied wherever they occur:
// - a blank N/F field is null for the reference reader and 0 here;
// - a blank or invalid D/T field is null (or an error) there and blank text here;
// - a logical byte other than T/t/Y/y/F/f/N/n is null there and that byte here;
// - a memo field without a memo value is null there and no text here (compared
//   as empty);
// - values that the reference reader cannot decode ($error, $unsupported) have
//   nothing to compare against and are counted, not compared.

enum class Difference { OpenFails, FewerRecords, FirstRecordOnly, MemoIsPrefix, MemoNotCompared };
// One table may have several entries, one for each kind of difference. The path must be spelled
// exactly as in the manifest, or the entry has no effect.
struct TableDifference {
  const char* path;
  Difference what;
  const char* why;
};
constexpr TableDifference kTableDifferences[] = {
    {"infused-dbf/polygon.dbf", Difference::OpenFails,
     "header length 33 leaves no room for a field descriptor, so the table does not open"},
    {"shapefile-js/empty.dbf", Difference::OpenFails,
     "header length 33 leaves no room for a field descriptor, so the table does not open"},
    {"dbase-rs/stations_with_deleted.dbf", Difference::FewerRecords,
     "the partly written last record is not a record here; the reference reads it"},
    {"dbase-rs/stations_with_deleted.dbf", Difference::FirstRecordOnly,
     "the header's record length (1016) is one short of the fields' (1017); records are "
     "stepped by the fields' length here and by the header's in the reference, whose values "
     "shift by one byte per record"},
    {"dbf_reader/dbase3_invalid_fields.dbf", Difference::FirstRecordOnly,
     "a numeric field declared with length 0 makes records 58 bytes long here; the header and "
     "the reference step by 77"},
    {"infused-dbf/dbase_8b.dbf", Difference::MemoIsPrefix,
     "dBase IV memo: the length stated in the block header is read here; the reference reads "
     "on to an end mark and picks up stale bytes of an earlier, longer value"},
    {"ndbfreaderex/BDE_TEST_4_64.dbf", Difference::MemoNotCompared,
     "dBase IV memo with 64-byte blocks: the reference reads another block than the header's "
     "block size points to (the values here match each record's other fields)"},
    {"ndbfreader/CzechEncoding.dbf", Difference::FewerRecords,
     "the partly written last record is not a record here; the reference reads it"},
    {"pyshp/corrupt_too_long.dbf", Difference::FewerRecords,
     "the partly written last record is not a record here; the reference reads it"},
};

const TableDifference* FindDifference(const std::string& path, Difference what) {
  for (const auto& d : kTableDifferences)
    if (path == d.path && d.what == what) return &d;
  return nullptr;
}

// Totals over all tables: values counts the comparisons made, undecodable the fields that were
// passed over.
struct Counts {
  int tables = 0, values = 0, undecodable = 0;
};

// Compares one field of the loaded record with the reference value; returns a
// description of the mismatch, or empty text.
std::string CompareField(const std::string& path, DbfTable& table, int i, const Json& ref,
                         const Json* raw, Counts& counts) {
  const DbfField& f = *table.Field(i);
  if (ref.kind == Json::Object && (ref.Get("$error") || ref.Get("$unsupported"))) {
    ++counts.undecodable;
    return {};
  }
  // Counted in advance; the paths below that turn out to have nothing to compare take it back.
  ++counts.values;
  std::ostringstream why;
  if (table.IsMemoField(i)) {
    size_t length = 0;
    const char* memo = table.ReadMemo(i, length);
    std::string ours = memo ? std::string(memo, length) : std::string();
    std::string theirs;
    if (ref.kind == Json::String) theirs = ref.text;
    if (ref.kind == Json::Object && ref.Get("$b64")) theirs = Base64Decode(ref.Get("$b64")->text);
    // A dBase III memo ends at its first NUL here.
    if (table.GetMemoKind() == MemoKind::DbaseIII) theirs = theirs.substr(0, theirs.find('\0'));
    // Tested only after ReadMemo, so the memo is still read even though its content is not
    // compared.
    if (FindDifference(path, Difference::MemoNotCompared)) {
      --counts.values;
      ++counts.undecodable;
      return {};
    }
    // Passes when the reference text begins with ours, which an empty memo of ours does as well.
    if (FindDifference(path, Difference::MemoIsPrefix) && theirs.compare(0, ours.size(), ours) == 0)
      return {};
    if (ours != theirs)
      why << "memo " << ours.size() << " bytes '" << ours.substr(0, 40) << "' vs " << theirs.size()
          << " bytes '" << theirs.substr(0, 40) << "'";
    return why.str();
  }
  // The rendering with its length is the same text as the terminated one,
  // and so is the view that points into the record where it can.
  const std::string value(table.FieldValue(i));
  // These two checks report directly to the test framework, so they neither enter the returned
  // text nor count toward the caller's limit on reported mismatches.
  EXPECT_EQ(value, std::string(table.FieldText(i))) << path << " field " << i;
  EXPECT_EQ(value, std::string(table.FieldView(i))) << path << " field " << i;
  switch (f.type) {
    case 'C':
    case 'V':
    case 'Q':
    case '0': {
      std::string ours = Normalized(table.FieldText(i));
      std::string theirs;
      if (raw)
        theirs = HexDecode(raw->text);
      else if (ref.kind == Json::String)
        theirs = ref.text;
      else if (ref.kind == Json::Object && ref.Get("$b64"))
        theirs = Base64Decode(ref.Get("$b64")->text);
      // A short V or Q value's length comes from its _NullFlags bit and its
      // last byte, which the reference reader does not read: its text runs
      // to the end of the field.
      const size_t length = table.FieldStoredBytes(i).size();
      // If 3 bytes of a 10-byte field are in use, the reference text is cut to 3 before both sides
      // are normalized; a field in full use is left alone.
      if (length < f.fullLength && theirs.size() > length) theirs.resize(length);
      theirs = Normalized(theirs);
      if (ours != theirs) why << "text '" << ours << "' vs '" << theirs << "'";
      break;
    }
    case 'N':
    case 'F':
    case 'I':
    case '+':
    case 'Y':
    case 'B':
    case 'O': {
      // A null reference keeps this 0, which is what a blank numeric field gives here.
      double theirs = 0;
      if (ref.kind == Json::Number) theirs = ref.number;
      if (ref.kind == Json::String) theirs = std::strtod(ref.text.c_str(), nullptr);
      double ours = table.FieldNumber(i);
      // Relative for large values and absolute for small ones: 1e-3 at a million, but 1e-9 for
      // anything up to 1.
      double tolerance = 1e-9 * std::max(1.0, std::fabs(theirs));
      if (std::fabs(ours - theirs) > tolerance) why << "number " << ours << " vs " << theirs;
      // The rendering is rounded to the field's decimals.
      double rendered = std::strtod(table.FieldText(i), nullptr);
      int decimals = f.type == 'I' || f.type == '+' ? 0
                     : f.type == 'Y'                ? 4
                     : f.type == 'O'                ? 8
                                                    : f.decimals;
      // Rounding may move a value by half a unit of its last decimal: with 2 decimals 0.005 is
      // allowed, plus the tolerance above.
      double renderTolerance = 0.5 * std::pow(10.0, -decimals) + tolerance;
      if (std::fabs(rendered - theirs) > renderTolerance)
        why << "rendered '" << table.FieldText(i) << "' vs " << theirs;
      break;
    }
    case 'D':
    case 'T': {
      std::string ours = table.FieldText(i);
      // The reference may also state a time of day. Cutting its digits to the length of our text
      // drops it: 20200131000000 against 8 characters leaves 20200131. A null gives empty text,
      // which matches a blank date once its spaces are stripped.
      std::string theirs = ref.kind == Json::String ? Digits(ref.text).substr(0, ours.size()) : "";
      if (Normalized(ours) != theirs) why << "date '" << ours << "' vs '" << theirs << "'";
      break;
    }
    case 'L': {
      char c = table.FieldText(i)[0];
      const char* ours = "null";
      // The test of c is needed because strchr also finds the terminating NUL, so empty text would
      // otherwise count as true.
      if (c && std::strchr("TtYy", c)) ours = "true";
      if (c && std::strchr("FfNn", c)) ours = "false";
      const char* theirs = ref.kind == Json::Bool ? (ref.boolean ? "true" : "false") : "null";
      if (std::strcmp(ours, theirs) != 0) why << "logical " << ours << " vs " << theirs;
      break;
    }
    default:
      // A type without a case above is not compared, so it moves from one count to the other.
      --counts.values;
      ++counts.undecodable;
      break;
  }
  return why.str();
}

TEST(ReferenceTest, EveryReadableFixtureGivesTheReferenceValues) {
  SKIP_WITHOUT_SHARED();
  const auto root = testsupport::sharedDir() / "fixtures" / "dbf";
  std::ifstream manifest(root / "MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "no MANIFEST.tsv";
  std::string line;
  std::getline(manifest, line);  // column names
  Counts counts;
  int failures = 0;
  while (std::getline(manifest, line)) {
    std::string path = line.substr(0, line.find('\t'));
    auto referencePath = root / "reference" / (path + ".jsonl");
    std::ifstream reference(referencePath);
    if (!reference) continue;  // the reference reader could not read this table
    SCOPED_TRACE(path);
    auto table = DbfTable::Open((root / path).string());
    // A listed table must really fail to open; if it ever opens, this check reports the outdated
    // entry. It comes before the assertion that all other tables open.
    if (FindDifference(path, Difference::OpenFails)) {
      EXPECT_EQ(table, nullptr) << "listed as failing to open";
      continue;
    }
    ASSERT_NE(table, nullptr) << "does not open";
    ++counts.tables;
    // Set before any value is rendered. The date comparison reduces the reference to digits, so it
    // needs a format without separators.
    table->dateFormat = 4;
    table->trimMode = 1;

    std::vector<std::string> keys;
    for (int i = 0; i < table->FieldCount(); ++i) {
      std::string key = table->FieldName(i);
      // Repeated field names are numbered to match the reference's keys: A, B, A becomes A, B,
      // A#2. The comparison uses the plain names, so a third A becomes A#3.
      int copies = 1;
      for (int k = 0; k < i; ++k)
        if (key == table->FieldName(k)) ++copies;
      keys.push_back(copies > 1 ? key + "#" + std::to_string(copies) : key);
    }

    uint32_t position = 0;
    std::string recordLine;
    while (std::getline(reference, recordLine)) {
      Json record;
      ASSERT_TRUE(JsonParser(recordLine).Parse(record)) << "bad reference line " << position;
      // Surplus reference records are accepted only for tables listed with FewerRecords; either
      // way there is no record of ours left to compare.
      if (position >= table->RecordCount()) {
        EXPECT_NE(FindDifference(path, Difference::FewerRecords), nullptr)
            << "the reference has more records than " << table->RecordCount();
        break;
      }
      // Loads the record that the deleted flag and all field calls below refer to, so it has to
      // come first.
      ASSERT_TRUE(table->ReadRecord(position));
      const Json* deleted = record.Get("deleted");
      ASSERT_NE(deleted, nullptr);
      EXPECT_EQ(table->RecordIsDeleted(), deleted->boolean) << "record " << position;
      const Json* data = record.Get("data");
      const Json* raws = record.Get("raw");
      ASSERT_NE(data, nullptr);
      for (int i = 0; i < table->FieldCount(); ++i) {
        // The exact key is tried first; failing that, a name exactly one character longer that
        // begins with the key is accepted.
        const Json* value = data->Get(keys[i]);
        // Names from 32-byte descriptors keep 10 characters; the reference
        // reader keeps 11.
        if (!value)
          for (const auto& [name, v] : data->members)
            if (name.compare(0, keys[i].size(), keys[i]) == 0 && name.size() == keys[i].size() + 1)
              value = &v;
        if (!value) {
          ADD_FAILURE() << "record " << position << ": no reference value for " << keys[i];
          continue;
        }
        // The raw bytes are optional; without them CompareField falls back on the decoded value.
        const Json* raw = raws ? raws->Get(keys[i]) : nullptr;
        std::string mismatch = CompareField(path, *table, i, *value, raw, counts);
        // The count runs across all tables and goes on past 40, though only the first 40
        // mismatches are printed; the check after the loop still sees the full number.
        if (!mismatch.empty() && ++failures <= 40) {
          ADD_FAILURE() << path << " record " << position << " field " << keys[i] << " ("
                        << table->FieldType(i) << "): " << mismatch;
        }
      }
      ++position;
      // Leaves after one record, because later ones start at different offsets in the two readers.
      if (FindDifference(path, Difference::FirstRecordOnly)) break;
    }
    if (!FindDifference(path, Difference::FewerRecords) &&
        !FindDifference(path, Difference::FirstRecordOnly)) {
      // Here the reference ran out first or both ended together, so a smaller position means
      // records of ours that it lacks.
      EXPECT_EQ(position, table->RecordCount()) << "we have more records than the reference";
    }
  }
  EXPECT_EQ(failures, 0);
  std::printf("compared %d values of %d tables; %d values the reference could not decode\n",
              counts.values, counts.tables, counts.undecodable);
  // Tables without a reference file are skipped silently, so this lower bound keeps the test from
  // passing when hardly anything was compared.
  EXPECT_GT(counts.tables, 150);
}

}  // namespace
