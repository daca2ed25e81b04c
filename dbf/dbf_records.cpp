// The record list (table, filtered list, sort order), record loading and the
// sort.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbf/dbf_file.h"
#include "dbf/dbf_table.h"

namespace {

constexpr std::string_view kNameSeparators = ";, \t\n\r";
constexpr size_t kPositionWidth = 10;  // "%10d" tail that keeps equal keys in list order
// Precomputed keys for the whole list are used up to this many bytes; beyond
// it each comparison builds its keys again, remembering the last one per side.
constexpr size_t kPrecomputedKeyBudget = size_t{64} << 20;

}  // namespace

uint32_t DbfTable::RecordCount() const {
  return hasFilteredList_ ? static_cast<uint32_t>(filteredList_.size()) : tableRecordCount_;
}

int64_t DbfTable::PhysicalRecordNumber(uint32_t position) const {
  if (position >= RecordCount()) return -1;
  uint32_t n = position;
  if (hasSortOrder_) {
    if (n >= sortOrder_.size()) return -1;
    n = sortOrder_[n];
  }
  if (hasFilteredList_) {
    if (n >= filteredList_.size()) return -1;
    n = filteredList_[n];
  }
  return n;
}

bool DbfTable::ReadRecord(uint32_t position) {
  if (!file_) return false;
  int64_t recno = PhysicalRecordNumber(position);
  if (recno < 0) return false;
  const uint64_t offset = headerLength_ + uint64_t{recordLength_} * static_cast<uint64_t>(recno);
  sequentialReads_ = recno == loadedRecordNumber_ + 1 ? sequentialReads_ + 1 : 0;
  const bool cached =
      offset >= readAheadOffset_ && offset < readAheadOffset_ + readAheadBytes_ &&
      (offset + recordLength_ <= readAheadOffset_ + readAheadBytes_ || readAheadReachedEnd_);
  if (!cached) {
    if (sequentialReads_ < kSequentialReadsBeforeReadAhead) {
      if (file_->ReadAt(offset, recordBuffer_.get(), recordLength_) < 0) return false;
      loadedRecordNumber_ = recno;
      return true;
    }
    const int64_t got = file_->ReadAt(offset, readAhead_.get(), readAheadCapacity_);
    if (got < 0) return false;
    readAheadOffset_ = offset;
    readAheadBytes_ = static_cast<size_t>(got);
    readAheadReachedEnd_ = readAheadBytes_ < readAheadCapacity_;
  }
  // A record cut short by the end of the file fills only the front of the buffer.
  const size_t at = static_cast<size_t>(offset - readAheadOffset_);
  const size_t length = std::min<size_t>(recordLength_, readAheadBytes_ - at);
  std::memcpy(recordBuffer_.get(), readAhead_.get() + at, length);
  loadedRecordNumber_ = recno;
  return true;
}

void DbfTable::RestoreRecord(const uint8_t* bytes, int64_t recordNumber) {
  std::memcpy(recordBuffer_.get(), bytes, recordLength_);
  loadedRecordNumber_ = recordNumber;
}

void DbfTable::DropSortOrder() {
  sortOrder_ = {};
  hasSortOrder_ = false;
}

void DbfTable::ResetRecordList() {
  DropSortOrder();
  filteredList_ = {};
  hasFilteredList_ = false;
}

void DbfTable::SetFilteredList(std::vector<uint32_t> recordNumbers) {
  DropSortOrder();
  filteredList_ = std::move(recordNumbers);
  hasFilteredList_ = true;
}

size_t DbfTable::SortKeyPartWidth(int i) const {
  const DbfField& f = fields_[i];
  switch (f.type) {
    case '@':
    case 'T':
      return 14;
    case 'D':
      return 8;
    // Binary numbers render wider than they are stored; the key holds the
    // whole rendering so that it orders by value.
    case '+':
    case 'I':
      return 10;
    case 'Y':
      return 24;
    case 'O':
      return 20;
    case 'B':
      return f.length == 8 ? 20 : f.fullLength;
    default:
      return f.fullLength;
  }
}

// Key of the record at `position` of the current list: each sort field's
// rendering (dates as YYYYMMDD[hhmmss]) padded to its width, negative numbers
// mapped so that they order before all others, then the position.
void DbfTable::BuildSortKey(uint32_t position, const std::vector<int>& fields, char* key) {
  // Start from a blank record so that a record cut short by the end of the
  // file always gives the same key, whatever was loaded before.
  std::memcpy(recordBuffer_.get(), blankRecord_.get(), recordLength_);
  ReadRecord(position);
  int savedDateFormat = dateFormat;
  dateFormat = 4;
  char* out = key;
  for (int i : fields) {
    size_t width = SortKeyPartWidth(i);
    const char* text = FieldText(i);
    size_t length = std::min(std::strlen(text), width);
    std::memcpy(out, text, length);
    std::memset(out + length, ' ', width - length);
    if (IsNumericField(i) && std::memchr(out, '-', width) != nullptr) {
      for (size_t k = 0; k < width; ++k) {
        auto c = static_cast<unsigned char>(out[k]);
        if (c == ' ' || c == '-')
          out[k] = 0x0A;
        else if (c != '.')
          out[k] = static_cast<char>(58 - c);
      }
    }
    out += width;
  }
  dateFormat = savedDateFormat;
  std::snprintf(out, kPositionWidth + 1, "%10u", position);
}

bool DbfTable::SortBy(std::string_view names) {
  std::vector<int> keyFields;
  size_t start = 0;
  while (start < names.size() && static_cast<int>(keyFields.size()) < kMaxSortFields) {
    size_t end = names.find_first_of(kNameSeparators, start);
    if (end == std::string_view::npos) end = names.size();
    if (end > start) {
      int field = FindField(names.substr(start, end - start));
      if (field < 0) break;
      keyFields.push_back(field);
    }
    start = end + 1;
  }
  if (keyFields.empty()) return false;

  DropSortOrder();
  const uint32_t count = RecordCount();
  std::vector<uint32_t> order(count);
  for (uint32_t p = 0; p < count; ++p) order[p] = p;

  size_t keyLength = kPositionWidth;
  for (int i : keyFields) keyLength += SortKeyPartWidth(i);
  const size_t stride = keyLength + 1;  // room for the terminator snprintf writes

  if (uint64_t{count} * stride <= kPrecomputedKeyBudget) {
    std::vector<char> keys(count * stride);
    for (uint32_t p = 0; p < count; ++p) BuildSortKey(p, keyFields, keys.data() + p * stride);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(keys.data() + a * stride, keys.data() + b * stride, keyLength) < 0;
    });
  } else {
    std::vector<char> left(stride), right(stride);
    int64_t leftPosition = -1, rightPosition = -1;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (leftPosition != a) {
        BuildSortKey(a, keyFields, left.data());
        leftPosition = a;
      }
      if (rightPosition != b) {
        BuildSortKey(b, keyFields, right.data());
        rightPosition = b;
      }
      return std::memcmp(left.data(), right.data(), keyLength) < 0;
    });
  }
  sortOrder_ = std::move(order);
  hasSortOrder_ = true;
  return true;
}
