// dbfdump: prints a .dbf table as JSON lines, for people and for tests.
//
//   dbfdump [--date-format N] [--trim N] [--codepage N] [--filter TEXT]
//           [--skip-deleted] [--sort NAMES] TABLE
//
// First line: the header and the field list. Then one line per position of
// the record list, with every field's rendering (memo fields: the memo text,
// or null). Text goes out byte for byte as Latin-1 code points, or decoded
// from code page N. Output is written record by record, so memory stays
// constant whatever the table's size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_table.h"
#include "platform/codepage.h"

namespace {

// Turns the command line into settings on one DbfTable, then prints that table to stdout as JSON.
// The settings, filter and sort are applied before the record count is taken, and each record must
// be loaded before its fields are asked for. Strings from the table pass through JsonText, which
// makes them UTF-8 and escapes them. Messages go to stderr, so stdout carries nothing but JSON.
// The exit code is 0 on success, 1 when the table or the output fails and 2 for a wrong command
// line.
const char* MemoKindName(MemoKind kind) {
  switch (kind) {
    case MemoKind::DbaseIII:
      return "dbt-iii";
    case MemoKind::DbaseIV:
      return "dbt-iv";
    case MemoKind::FoxPro:
      return "fpt";
    case MemoKind::E5:
      return "smt";
    case MemoKind::None:
      break;
  }
  return "none";
}

void AppendEscapedUtf8(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : utf8) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // escape them as control characters.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Holds the conversion buffer between calls, so that its memory is reused from field to field.
class JsonText {
 public:
  explicit JsonText(int codePage) : codePage_(codePage) {}

  // Appends `bytes` as a JSON string.
  void Append(std::string& out, std::string_view bytes) {
    // Zero or less selects the Latin-1 path. A --codepage value that is not a number also ends
    // there, as atoi gives 0 for it.
    if (codePage_ > 0) {
      AppendEscapedUtf8(out, platform::toUtf8(bytes, codePage_));
      return;
    }
    latin1_.clear();
    for (char ch : bytes) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        latin1_ += ch;
      } else {
        // Latin-1 values equal their Unicode code points, so two bytes are enough for the upper
        // half: 0xE9 becomes 0xC3 0xA9.
        latin1_ += static_cast<char>(0xC0 | (c >> 6));
        latin1_ += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    AppendEscapedUtf8(out, latin1_);
  }

 private:
  int codePage_;
  std::string latin1_;
};

// Returns the exit code so that main can print the help and leave in one statement.
int Usage() {
  std::fputs(
      "usage: dbfdump [--date-format N] [--trim N] [--codepage N] [--filter TEXT]\n"
      "               [--skip-deleted] [--sort NAMES] TABLE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int dateFormat = 4, trim = 1, codePage = 0;
  bool skipDeleted = false;
  const char* filter = nullptr;
  const char* sort = nullptr;
  const char* path = nullptr;
  for (int a = 1; a < argc; ++a) {
    std::string_view arg = argv[a];
    // An option that lacks its value matches none of the branches below and ends in Usage(), as do
    // an unknown option and a second table name.
    bool hasValue = a + 1 < argc;
    if (arg == "--date-format" && hasValue)
      dateFormat = std::atoi(argv[++a]);
    else if (arg == "--trim" && hasValue)
      trim = std::atoi(argv[++a]);
    else if (arg == "--codepage" && hasValue)
      codePage = std::atoi(argv[++a]);
    else if (arg == "--filter" && hasValue)
      filter = argv[++a];
    else if (arg == "--sort" && hasValue)
      sort = argv[++a];
    else if (arg == "--skip-deleted")
      skipDeleted = true;
    else if (!arg.empty() && arg[0] != '-' && !path)
      path = argv[a];
    else
      return Usage();
  }
  if (!path) return Usage();

  auto table = DbfTable::Open(path);
  if (!table) {
    std::fprintf(stderr, "dbfdump: cannot open %s as a table\n", path);
    return 1;
  }
  table->dateFormat = dateFormat;
  table->trimMode = trim;
  table->skipDeleted = skipDeleted ? 1 : 0;
  // At most one filter is applied, and an empty text counts as none. When a text is given together
  // with --skip-deleted, the wish to skip reaches the table only through the skipDeleted setting
  // above.
  if (filter && *filter)
    table->ApplyFilter(std::string_view(filter));
  else if (skipDeleted)
    table->ApplyFilter(kDeletedOnly);
  if (sort && !table->SortBy(sort)) {
    std::fprintf(stderr, "dbfdump: cannot sort by %s\n", sort);
    return 1;
  }

  JsonText json(codePage);
  std::string line;
  line += "{\"version\": " + std::to_string(table->VersionByte());
  line += ", \"level7\": ";
  line += table->IsLevel7() ? "true" : "false";
  line += ", \"header_length\": " + std::to_string(table->HeaderLength());
  line += ", \"record_length\": " + std::to_string(table->RecordLength());
  line += ", \"record_count\": " + std::to_string(table->RecordCount());
  line += ", \"fields\": [";
  // Keys of the record objects: a repeated field name gets "#2", "#3", ...
  std::vector<std::string> keys;
  for (int i = 0; i < table->FieldCount(); ++i) {
    const DbfField& f = *table->Field(i);
    std::string key = f.name;
    int copies = 1;
    // Counts only the earlier fields of the same name, so the first keeps its plain key: NOTE,
    // NOTE, NOTE give NOTE, NOTE#2, NOTE#3. Without the suffix, the record objects would repeat a
    // key. The field list still shows the name without it.
    for (int k = 0; k < i; ++k)
      if (std::strcmp(table->FieldName(k), f.name) == 0) ++copies;
    if (copies > 1) key += "#" + std::to_string(copies);
    keys.push_back(key);
    if (i) line += ", ";
    line += "{\"name\": ";
    json.Append(line, f.name);
    line += ", \"type\": ";
    // The type is a single character with no terminator, so its length is given explicitly.
    json.Append(line, std::string_view(&f.type, 1));
    line += ", \"length\": " + std::to_string(table->FieldLength(i));
    line += ", \"decimals\": " + std::to_string(f.decimals);
    line += ", \"offset\": " + std::to_string(f.offset) + "}";
  }
  line += "], \"memo_path\": ";
  json.Append(line, table->MemoPath());
  line += ", \"memo_kind\": \"";
  line += MemoKindName(table->GetMemoKind());
  line += "\"}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);

  const uint32_t count = table->RecordCount();
  for (uint32_t position = 0; position < count; ++position) {
    line.clear();
    // Loads the record that the calls below refer to, so it has to come first. On failure the
    // lines already printed stay in the output, and only the exit code and the message show that
    // it is incomplete.
    if (!table->ReadRecord(position)) {
      std::fprintf(stderr, "dbfdump: cannot read record at position %u\n", position);
      return 1;
    }
    line += "{\"position\": " + std::to_string(position);
    line += ", \"recno\": " + std::to_string(table->LoadedRecordNumber());
    line += ", \"deleted\": ";
    line += table->RecordIsDeleted() ? "true" : "false";
    line += ", \"fields\": {";
    for (int i = 0; i < table->FieldCount(); ++i) {
      if (i) line += ", ";
      json.Append(line, keys[i]);
      line += ": ";
      if (table->IsMemoField(i)) {
        size_t length = 0;
        const char* memo = table->ReadMemo(i, length);
        // A null pointer prints as null, while a memo of length 0 prints as an empty string, so
        // the two stay distinct.
        if (memo)
          json.Append(line, std::string_view(memo, length));
        else
          line += "null";
      } else {
        json.Append(line, table->FieldText(i));
      }
    }
    line += "}}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  table->ReleaseMemo();
  // Buffered output may fail only when it is flushed, for instance on a full disk, so the result
  // decides the exit code.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
