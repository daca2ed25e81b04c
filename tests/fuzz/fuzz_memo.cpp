// Fuzz target: memo files on their own. The table is built here, one of each
// memo kind, so every input reaches the memo reader instead of stopping at a
// table header; the fuzzer drives the memo file and the references into it.
//
// Input layout: one byte choosing the kind (dBase III .dbt, dBase IV .dbt,
// FoxPro .fpt with block numbers as text, Visual FoxPro .fpt with binary
// block numbers, .smt with length and block), kRecords references of 8 bytes
// each (block number, then length, little-endian; the length is used by the
// .smt kind only), then the memo file.
//
// Checks, beyond "no crash": a memo is NUL-terminated at its length and no
// longer than the memo file (the bytes have to come from somewhere, so a
// length field claiming more must not make the reader allocate it); the
// memo field's text fits the value buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kRecords = 4;
constexpr size_t kReferenceBytes = 8;
constexpr size_t kHeadBytes = 1 + kRecords * kReferenceBytes;

struct Kind {
  uint8_t version;
  uint8_t referenceLength;  // bytes of the memo field in a record
  bool binary;              // the block number is stored as a 32-bit integer
  bool lengthToo;           // a 10-byte reference: 16-bit flags, length, block
};
constexpr Kind kKinds[] = {
    {0x83, 10, false, false},  // dBase III
    {0x8B, 10, false, false},  // dBase IV
    {0xF5, 10, false, false},  // FoxPro 2
    {0x30, 4, true, false},    // Visual FoxPro
    {0xE5, 10, false, true},   // .smt
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A table with a two-byte text field and the memo field, one record per reference.
std::string Table(const Kind& kind, const uint8_t* references) {
  const uint32_t recordLength = 1 + 2 + kind.referenceLength;
  const bool fox = kind.version == 0x30;
  const size_t backlink = fox ? 263 : 0;
  std::string out(32, '\0');
  out[0] = static_cast<char>(kind.version);
  out[1] = 124, out[2] = 5, out[3] = 17;
  PutLe(out, 4, kRecords, 4);
  PutLe(out, 8, static_cast<uint32_t>(32 + 2 * 32 + 1 + backlink), 2);
  PutLe(out, 10, recordLength, 2);
  const struct {
    const char* name;
    char type;
    uint8_t length;
  } fields[] = {{"C", 'C', 2}, {"M", 'M', kind.referenceLength}};
  uint32_t offset = 1;
  for (const auto& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    if (fox) PutLe(d, 12, offset, 4);
    d[16] = static_cast<char>(f.length);
    out += d;
    offset += f.length;
  }
  out += '\x0D';
  out += std::string(backlink, '\0');
  for (size_t r = 0; r < kRecords; ++r) {
    const uint8_t* ref = references + r * kReferenceBytes;
    std::string record = " ab";
    std::string field(kind.referenceLength, ' ');
    if (kind.binary) {
      PutLe(field, 0, Le32(ref), 4);
    } else if (kind.lengthToo) {
      field.assign(10, '\0');
      PutLe(field, 2, Le32(ref + 4), 4);
      PutLe(field, 6, Le32(ref), 4);
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "%10u", Le32(ref));
      field = text;
    }
    out += record + field;
  }
  return out + '\x1A';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeadBytes) return 0;
  const Kind& kind = kKinds[data[0] % std::size(kKinds)];
  const std::string_view memo = fuzz::AsText(data + kHeadBytes, size - kHeadBytes);

  fuzz::ScratchDir::Clear();
  const auto path = fuzz::ScratchDir::Path() / "t.dbf";
  if (!fuzz::WriteFile(path, Table(kind, data + 1))) std::abort();
  auto t = DbfTable::Open(path.string());
  FUZZ_CHECK(t != nullptr, "the built table opens");
  FUZZ_CHECK(!t->MemoPath().empty(), "the built table has a memo file");
  if (!fuzz::WriteFile(t->MemoPath(), memo)) std::abort();

  for (uint32_t p = 0; p < t->RecordCount(); ++p) {
    if (!t->ReadRecord(p)) continue;
    const char* text = t->FieldText(1);
    FUZZ_CHECK(text && std::strlen(text) < kValueBufferSize, "the memo field's text fits");
    size_t length = 0;
    if (const char* value = t->ReadMemo(1, length)) {
      FUZZ_CHECK(value[length] == '\0', "a memo is NUL-terminated at its length");
      FUZZ_CHECK(length <= memo.size(), "a memo is no longer than its file");
    }
    t->ReleaseMemo();
  }
  t->Close();
  return 0;
}

// ---- Seeds ------------------------------------------------------------------

namespace {

std::string Head(uint8_t kind, std::vector<std::pair<uint32_t, uint32_t>> refs) {
  std::string head(kHeadBytes, '\0');
  head[0] = static_cast<char>(kind);
  refs.resize(kRecords);
  for (size_t r = 0; r < kRecords; ++r) {
    PutLe(head, 1 + r * kReferenceBytes, refs[r].first, 4);
    PutLe(head, 5 + r * kReferenceBytes, refs[r].second, 4);
  }
  return head;
}

std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

}  // namespace

std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds;
  {  // dBase III: text up to two 0x1A bytes, 512-byte blocks
    std::string memo(512, '\0');
    PutLe(memo, 0, 3, 4);
    memo += "first memo\x1A\x1A" + std::string(500, '\0') + "second\r\nmemo\x1A\x1A";
    seeds.push_back(Head(0, {{1, 0}, {2, 0}, {0, 0}, {9, 0}}) + memo);
  }
  {  // dBase IV: FF FF 08 00, then a length that counts the 8-byte block header
    std::string memo(512, '\0');
    PutLe(memo, 0, 3, 4);
    PutLe(memo, 20, 512, 2);
    std::string block = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + "dBase IV";
    PutLe(block, 4, 16, 4);
    memo += block + std::string(512 - block.size(), '\0') + "plain\x1A";
    seeds.push_back(Head(1, {{1, 0}, {2, 0}, {1, 0}}) + memo);
  }
  for (uint8_t kind : {2, 3}) {  // FoxPro: big-endian block size, type and length
    std::string memo = BigEndian(4) + std::string(2, '\0') + std::string("\x00\x40", 2);
    memo.resize(512, '\0');
    memo += BigEndian(1) + BigEndian(9) + "fox memo!" + std::string(64 - 17, '\0');
    memo += BigEndian(0) + BigEndian(3) + "pic";
    seeds.push_back(Head(kind, {{8, 0}, {9, 0}, {0, 0}, {100, 0}}) + memo);
  }
  {  // .smt: block size in the header, length and block in the record
    std::string memo(64, '\0');
    PutLe(memo, 4, 32, 2);
    memo += "smt memo text";
    seeds.push_back(Head(4, {{2, 13}, {2, 0}, {1, 100}}) + memo);
  }
  return seeds;
}
