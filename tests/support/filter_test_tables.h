// Small dBase III tables written by the filter tests, so that each test shows
// the records it filters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace filter::testing {

// WriteTable stores `length` across two descriptor bytes for a C field, so text can be wider than
// 255; other types have one byte for it.
struct FieldLayout {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

struct Row {
  std::vector<std::string> values;  // one per field, padded to the field's width
  bool deleted = false;
};

// Starts at 1 for the deletion byte: fields of 10 and 5 give 16.
inline size_t RecordLength(const std::vector<FieldLayout>& fields) {
  size_t length = 1;
  for (const auto& f : fields) length += static_cast<size_t>(f.length);
  return length;
}

// A record as stored: numbers right-aligned, everything else left-aligned,
// values cut to the field's width.
inline std::string FormatRecord(const std::vector<FieldLayout>& fields, const Row& row) {
  std::string record(1, row.deleted ? '*' : ' ');
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto width = static_cast<size_t>(fields[i].length);
    // A row may list fewer values than there are fields; the rest become blanks.
    std::string value = i < row.values.size() ? row.values[i] : std::string();
    // Cutting comes first, so that the unsigned `width - value.size()` below cannot wrap around.
    value.resize(std::min(value.size(), width));
    const std::string pad(width - value.size(), ' ');
    const bool right = fields[i].type == 'N' || fields[i].type == 'F';
    record += right ? pad + value : value + pad;
  }
  return record;
}

// Writes a table of `count` records; `record(n, bytes)` fills record n (its
// deletion byte included, RecordLength bytes).
inline void WriteTable(const std::filesystem::path& path, const std::vector<FieldLayout>& fields,
                       uint32_t count, const std::function<void(uint32_t, std::string&)>& record) {
  // The deleter closes the file even when `record` throws.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  // Header, one descriptor per field and the 0x0D terminator: two fields give 97.
  const size_t headerLength = 32 + 32 * fields.size() + 1;
  const size_t recordLength = RecordLength(fields);
  std::string header(32, '\0');
  header[0] = 0x03;
  header[1] = 124, header[2] = 1, header[3] = 1;
  // Low byte first: a count of 300 is stored as 2C 01 00 00.
  for (int b = 0; b < 4; ++b) header[4 + b] = static_cast<char>((count >> (8 * b)) & 0xFF);
  header[8] = static_cast<char>(headerLength & 0xFF),
  header[9] = static_cast<char>(headerLength >> 8);
  header[10] = static_cast<char>(recordLength & 0xFF);
  header[11] = static_cast<char>(recordLength >> 8);
  for (const auto& f : fields) {
    std::string descriptor(32, '\0');
    // Ten characters at most, so that byte 10 stays zero and ends the name.
    std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), 10), descriptor.begin());
    descriptor[11] = f.type;
    descriptor[16] = static_cast<char>(f.length & 0xFF);
    // A C field of length 300 stores 44 in byte 16 and 1 here, as 256 + 44; its `decimals` is
    // ignored.
    descriptor[17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
    header += descriptor;
  }
  header += '\x0D';
  std::fwrite(header.data(), 1, header.size(), file.get());
  std::string bytes;
  for (uint32_t n = 0; n < count; ++n) {
    // Blanked for each record, so a callback that sets only some bytes inherits nothing from the
    // previous one.
    bytes.assign(recordLength, ' ');
    record(n, bytes);
    // Writes `recordLength` bytes whatever the string's size, so the callback must not leave it
    // shorter.
    std::fwrite(bytes.data(), 1, recordLength, file.get());
  }
  std::fputc(0x1A, file.get());
}

inline void WriteTable(const std::filesystem::path& path, const std::vector<FieldLayout>& fields,
                       const std::vector<Row>& rows) {
  // Replacing the whole buffer is fine here, as FormatRecord pads every field and so returns
  // exactly RecordLength bytes.
  WriteTable(path, fields, static_cast<uint32_t>(rows.size()),
             [&](uint32_t n, std::string& bytes) { bytes = FormatRecord(fields, rows[n]); });
}

}  // namespace filter::testing
