// Fuzz target: the values a record becomes, on the two ways they reach the
// engine. Every field of every record is written as statement text
// (AppendValue, AppendBinaryValue) and made as a literal (MakeValue,
// MakeBinaryValue); a literal made must be the one the engine's reader reads
// from that text once the text is UTF-8, and making it must fail exactly where
// writing the text fails. A difference is a value that would be stored one
// way with the pipeline's typed values and another way as text.
//
// Input layout, as the DBF reader's target (its corpus serves here too): one
// settings byte, then the table file, then optionally kMemoSeparator and the
// memo file.
//   settings bits 0-2  dateFormat (mod 5)
//            bits 3-4  code page option: 0 as is, 1 to ANSI, 2 to OEM (3: 1)
//            bit 5     line breaks kept instead of blanked
//            bit 6     textIsAnsi
//            bit 7     logicals as characters, and texts cut at 4 bytes
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "jet/sql.h"
#include "platform/codepage.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_tables.h"
#include "writer/engine_connection.h"
#include "writer/record_insert.h"

namespace {

// Records per input: enough for memo blocks and odd tails, not for huge counts.
constexpr uint32_t kMaxRecordsRead = 32;
// The code pages the text's bytes are converted between: fixed, so that an
// input behaves the same on every machine.
constexpr int kOemCodePage = 866;
constexpr int kAnsiCodePage = 1251;

void CheckField(const writer::EncodeOptions& options, int limit, DbfTable& t, int field) {
  const bool binary = writer::IsBinaryField(t, field);
  writer::StatementText text;
  std::string textFailure;
  try {
    if (binary) {
      writer::AppendBinaryValue(t, field, text);
    } else {
      writer::AppendValue(options, t, field, limit, text);
    }
  } catch (const writer::EngineError& e) {
    textFailure = e.what();
    if (textFailure.empty()) textFailure = "(empty message)";
  }
  jet::sql::Literal literal;
  writer::StatementText scratch;
  bool typed = true;
  std::string valueFailure;
  try {
    if (binary) {
      writer::MakeBinaryValue(t, field, literal);
    } else {
      typed = writer::MakeValue(options, t, field, limit, literal, scratch);
    }
  } catch (const writer::EngineError& e) {
    valueFailure = e.what();
    if (valueFailure.empty()) valueFailure = "(empty message)";
  }
  FUZZ_CHECK(valueFailure == textFailure, "a value fails to make exactly where its text fails");
  if (!textFailure.empty() || !typed) return;
  // What the connection does: texts to UTF-8 from the ANSI code page, the
  // literal's as the whole statement's.
  if (literal.kind == jet::sql::Literal::Kind::Text && !literal.ascii) {
    literal.text = platform::toUtf8(literal.text, kAnsiCodePage);
    literal.ascii = platform::isAscii(literal.text);
  }
  const std::string statement =
      "V (" + platform::toUtf8(std::string(text.view()), kAnsiCodePage) + ")";
  std::vector<jet::sql::Literal> read;
  try {
    jet::sql::parseInsertValues(statement, 3, 1, read);
  } catch (...) {
    FUZZ_CHECK(false, "the text of a value that was made as a literal reads as one");
  }
  FUZZ_CHECK(read.size() == 1, "one value, one literal");
  FUZZ_CHECK(literal.kind == read[0].kind, "the made literal has the text's kind");
  FUZZ_CHECK(literal.text == read[0].text, "the made literal has the text's text");
  FUZZ_CHECK(literal.date == read[0].date, "the made literal has the text's date");
  FUZZ_CHECK(literal.ascii == read[0].ascii, "the made literal knows what the reader knows");
  FUZZ_CHECK(!literal.plain || (literal.kind == jet::sql::Literal::Kind::Number &&
                                literal.plain == jet::sql::readPlainNumber(literal.text)),
             "a number read on the way is the number its text is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool codePagesSet = [] {
    setenv("VARNHOLT_OEM_CP", std::to_string(kOemCodePage).c_str(), 1);
    setenv("VARNHOLT_ANSI_CP", std::to_string(kAnsiCodePage).c_str(), 1);
    return true;
  }();
  (void)codePagesSet;
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  auto t = fuzz::OpenInputTable(fuzz::AsText(data + 1, size - 1), "t.dbf");
  if (!t) return 0;

  // As a conversion sets the table up.
  t->dateFormat = (settings & 0x07) % 5;
  t->trimMode = 3;
  t->textIsAnsi = (settings >> 6) & 0x01;
  t->SetDateSeparator('/');
  writer::EncodeOptions options;
  const int codePage = (settings >> 3) & 0x03;
  options.codePage = codePage == 3 ? 1 : codePage;
  options.removeCrLf = (settings & 0x20) == 0;
  options.logicalAsChar = (settings & 0x80) != 0;
  const int limit = (settings & 0x80) != 0 ? 4 : 0;

  const uint32_t count = t->RecordCount();
  for (uint32_t r = 0; r < count && r < kMaxRecordsRead; ++r) {
    for (int field = 0; field < t->FieldCount(); ++field) {
      // Each way reads the record afresh: a memo read by one must not be
      // what the other finds.
      if (!t->ReadRecord(r)) break;
      CheckField(options, limit, *t, field);
    }
  }
  return 0;
}

// ---- Seeds ------------------------------------------------------------------

// The table builder and the input layout are fuzz_dbf's (seed_tables.h).
std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds;
  // dBase III: text with quotes and line breaks, numbers, dates (valid,
  // blank, a day that does not exist, before year 100), logicals, memos.
  std::string memo(512, '\0');
  PutLe(memo, 0, 3, 4);
  memo += "first \"memo\"\r\n\x8F\x1A\x1A" + std::string(496, '\0');
  memo += "second\x1A\x1A";
  const auto dbase = Table(0x83,
                           {{"NAME", 'C', 12},
                            {"AMOUNT", 'N', 10, 2},
                            {"BORN", 'D', 8},
                            {"OK", 'L', 1},
                            {"NOTES", 'M', 10},
                            {"RATE", 'F', 8, 3}},
                           {" say \"hi\"   19.50 20200305T         1  1.250",
                            " \x8F\r\n'x'     -7.5 00000000?         2 -0.001",
                            "             1e400        Y          ",
                            " a        2.00000 20210229N           nan",
                            " b        3       00991231F           1.5"});
  for (uint8_t settings : {0x02, 0x0A, 0x12, 0x22, 0x41, 0x83, 0x01})
    seeds.push_back(Input(settings, dbase, &memo));
  // Visual FoxPro: binary and nullable fields, date-times, integers,
  // currency, a row version and a letter no reader knows.
  const std::string when = std::string("\x5d\x67\x25\x00", 4) + std::string("\x80\x2e\xb2\x02", 4);
  const auto vfp = Table(0x32,
                         {{"T", 'T', 8},
                          {"I", 'I', 4},
                          {"Y", 'Y', 8},
                          {"VB", 'V', 6, 0, 0x06},
                          {"Q", 'Q', 4},
                          {"Z", 'Z', 3},
                          {"_NullFlags", '0', 1, 0, 0x05}},
                         {" " + when + std::string("\x07\0\0\0", 4) + std::string(8, '\x01') +
                              std::string("\0\xff\x41  \x03", 6) + "\x01\x02\x03\x04" + "a'\"" +
                              std::string(1, '\0'),
                          " " + std::string(8, '\0') + std::string(4, '\xff') +
                              std::string(8, '\0') + std::string(6, '\0') + std::string(4, '\0') +
                              "   " + "\x02"},
                         false, 263);
  for (uint8_t settings : {0x02, 0x8A, 0x52})
    seeds.push_back(Input(settings, vfp));
  // Real tables, when the shared fixtures are there.
  if (const auto shared = fuzz::SharedDir(); !shared.empty()) {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(shared / "fixtures" / "dbf", ec)) {
      const auto ext = entry.path().extension().string();
      if (ext != ".dbf" && ext != ".DBF") continue;
      // Small tables only: a seed is read again with every mutation.
      if (entry.file_size(ec) > 16 * 1024) continue;
      std::string table = fuzz::ReadFile(entry.path());
      std::string memoFile;
      for (const char* memoExt : {".dbt", ".fpt", ".DBT", ".FPT"}) {
        auto p = entry.path();
        p.replace_extension(memoExt);
        if (std::filesystem::exists(p, ec)) memoFile = fuzz::ReadFile(p);
      }
      seeds.push_back(Input(0x02, table, memoFile.empty() ? nullptr : &memoFile));
    }
  }
  return seeds;
}
