// Memo values: the reference in the record, and the four memo-file layouts.
// The memo file is opened at the first value and kept open until
// CloseMemoFile or Close.
#include <algorithm>
#include <cstring>
#include <optional>

#include "dbf/dbf_file.h"
#include "dbf/dbf_table.h"

namespace {

constexpr uint64_t kDbaseIIIBlockSize = 512;
// dBase III values are read a block first and then in chunks that double up
// to the largest, so that a short text costs one small read.
constexpr size_t kDbaseIIIFirstChunk = 512;
constexpr size_t kDbaseIIIChunk = 65535;
constexpr size_t kMaxMemoLength = size_t{1} << 31;  // memo files are read up to 2 GiB
constexpr uint8_t kDbaseIIIEnd = 0x1A;
constexpr size_t kDbaseIVHeaderSize = 22;
constexpr size_t kFoxProHeaderSize = 8;
constexpr size_t kE5HeaderSize = 14;
static_assert(kDbaseIVHeaderSize >= kFoxProHeaderSize && kDbaseIVHeaderSize >= kE5HeaderSize);
constexpr uint64_t kE5DefaultBlockSize = 256;
constexpr uint64_t kDbaseIVDefaultBlockSize = 512;
constexpr size_t kBlockHeaderSize = 8;
// Keep at most this much memo buffer between values; larger ones are freed.
constexpr size_t kKeptMemoCapacity = size_t{1} << 20;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

void DbfTable::ReleaseMemo() {
  hasMemo_ = false;
  // (Assigning {} would only clear it: the empty list keeps the room.)
  if (memo_.capacity() > kKeptMemoCapacity) std::vector<char>().swap(memo_);
}

void DbfTable::CloseMemoFile() {
  memoFile_.reset();
  memoFileSize_ = 0;
  memoBlockSize_.reset();
  memoAhead_.reset();
  memoAheadOffset_ = 0;
  memoAheadBytes_ = 0;
  memoLastPosition_.reset();
}

int64_t DbfTable::MemoReadAt(uint64_t position, void* buffer, size_t count) {
  if (count == 0) return 0;
  const std::optional<uint64_t> last = memoLastPosition_;
  memoLastPosition_ = position;
  if (position >= memoAheadOffset_ && count <= memoAheadBytes_ &&
      position - memoAheadOffset_ <= memoAheadBytes_ - count) {
    std::memcpy(buffer, memoAhead_.get() + (position - memoAheadOffset_), count);
    return static_cast<int64_t>(count);
  }
  // Only a read a little past the previous one starts a block: values read in
  // another order (a sorted run) would each pay for a whole block. A range the
  // block does not hold whole, near the end of the file too, goes to the file,
  // which may have grown.
  const bool forward = last && position > *last && position - *last <= kMemoReadAheadSize;
  if (!forward || count > kMemoReadAheadSize) return memoFile_->ReadAt(position, buffer, count);
  if (!memoAhead_) memoAhead_ = std::make_unique_for_overwrite<uint8_t[]>(kMemoReadAheadSize);
  const int64_t got = memoFile_->ReadAt(position, memoAhead_.get(), kMemoReadAheadSize);
  if (got < 0) {
    memoAheadBytes_ = 0;
    return -1;
  }
  memoAheadOffset_ = position;
  memoAheadBytes_ = static_cast<size_t>(got);
  const size_t n = std::min(count, memoAheadBytes_);
  std::memcpy(buffer, memoAhead_.get(), n);
  return static_cast<int64_t>(n);
}

const char* DbfTable::ReadMemo(int i, size_t& length) {
  length = 0;
  ReleaseMemo();
  const DbfField* field = Field(i);
  if (!field || !file_) return nullptr;
  const DbfField& f = *field;
  const MemoKind kind = GetMemoKind();

  int64_t block;
  uint64_t e5Length = 0;
  if (kind == MemoKind::E5) {
    uint8_t ref[10] = {};
    std::memcpy(ref, recordBuffer_.get() + f.offset, std::min<size_t>(f.fullLength, sizeof ref));
    e5Length = Le32(ref + 2);
    block = Le32(ref + 6);
  } else {
    block = MemoBlockNumber(f);
    if (block == 0) return nullptr;
  }
  if (kind == MemoKind::None || block < 0) return nullptr;

  if (!memoFile_) {
    memoFile_ = File::OpenShared(memoPath_);
    if (!memoFile_) {
      ++unreadMemoValues_;
      return nullptr;
    }
    const int64_t size = memoFile_->Size();
    if (size < 0) {
      CloseMemoFile();
      ++unreadMemoValues_;
      return nullptr;
    }
    memoFileSize_ = static_cast<uint64_t>(size);
  }
  File& memoFile = *memoFile_;

  // Reads up to `want` bytes at `position` into the held text; the count read
  // is bounded by the file, so a corrupt length cannot demand a huge buffer.
  // Other programs may append to the file while it is open, so a read that
  // reaches past the size last seen looks the size up again.
  auto readData = [&](uint64_t position, uint64_t want) -> int64_t {
    if (position > memoFileSize_ || want > memoFileSize_ - position) {
      const int64_t size = memoFile.Size();
      if (size < 0) return -1;
      memoFileSize_ = static_cast<uint64_t>(size);
    }
    uint64_t left = position < memoFileSize_ ? memoFileSize_ - position : 0;
    size_t n = static_cast<size_t>(std::min(want, left));
    memo_.resize(n + 1);
    int64_t got = n ? MemoReadAt(position, memo_.data(), n) : 0;
    if (got < 0) return -1;
    memo_[static_cast<size_t>(got)] = 0;
    return got;
  };

  // The block size from the file header, read once per open file: every
  // block of a memo file has the size its header gave at creation. A header
  // that could not be read whole is read again at the next value.
  auto blockSizeFromHeader =
      [&](size_t headerSize, uint64_t (*blockSizeOf)(const uint8_t*)) -> std::optional<uint64_t> {
    if (memoBlockSize_) return memoBlockSize_;
    uint8_t header[kDbaseIVHeaderSize];  // the largest of the three headers
    if (memoFile.ReadAt(0, header, headerSize) != static_cast<int64_t>(headerSize))
      return std::nullopt;
    memoBlockSize_ = blockSizeOf(header);
    return memoBlockSize_;
  };

  const uint64_t blockNumber = static_cast<uint64_t>(block);
  switch (kind) {
    case MemoKind::DbaseIII: {
      // The value runs to the first end mark, read chunk by chunk so that a
      // text longer than one chunk is not cut short.
      uint64_t position = blockNumber * kDbaseIIIBlockSize;
      size_t have = 0;
      size_t chunk = kDbaseIIIFirstChunk;
      while (true) {
        memo_.resize(have + chunk + 1);
        int64_t got = MemoReadAt(position + have, memo_.data() + have, chunk);
        if (got < 0) return nullptr;
        void* end = std::memchr(memo_.data() + have, kDbaseIIIEnd, static_cast<size_t>(got));
        if (end) {
          have = static_cast<size_t>(static_cast<char*>(end) - memo_.data());
          break;
        }
        have += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < chunk || have >= kMaxMemoLength) break;
        chunk = std::min(chunk * 2, kDbaseIIIChunk);
      }
      memo_[have] = 0;
      length = std::strlen(memo_.data());
      break;
    }
    case MemoKind::DbaseIV: {
      const std::optional<uint64_t> blockSize = blockSizeFromHeader(
          kDbaseIVHeaderSize, [](const uint8_t* h) -> uint64_t {
            // Some writers leave the size 0; dBase itself then uses its default.
            const uint64_t size = h[20] | h[21] << 8;
            return size != 0 ? size : kDbaseIVDefaultBlockSize;
          });
      if (!blockSize) return nullptr;
      uint64_t position = blockNumber * *blockSize;
      uint8_t blockHeader[kBlockHeaderSize];
      if (MemoReadAt(position, blockHeader, sizeof blockHeader) != kBlockHeaderSize) return nullptr;
      static constexpr uint8_t kSignature[4] = {0xFF, 0xFF, 0x08, 0x00};
      uint32_t total = Le32(blockHeader + 4);
      if (std::memcmp(blockHeader, kSignature, 4) != 0 || total < kBlockHeaderSize) return nullptr;
      int64_t got = readData(position + kBlockHeaderSize, total - kBlockHeaderSize);
      if (got < 0) return nullptr;
      length = static_cast<size_t>(got);
      break;
    }
    case MemoKind::FoxPro: {
      const std::optional<uint64_t> blockSize = blockSizeFromHeader(
          kFoxProHeaderSize, [](const uint8_t* h) -> uint64_t { return h[6] << 8 | h[7]; });
      if (!blockSize) return nullptr;
      uint64_t position = blockNumber * *blockSize;
      uint8_t blockHeader[kBlockHeaderSize];
      if (MemoReadAt(position, blockHeader, sizeof blockHeader) != kBlockHeaderSize) return nullptr;
      if (blockHeader[0] != 0 || blockHeader[1] != 0 || blockHeader[2] != 0) return nullptr;
      int64_t got = readData(position + kBlockHeaderSize, Be32(blockHeader + 4));
      if (got < 0) return nullptr;
      length = static_cast<size_t>(got);
      break;
    }
    case MemoKind::E5: {
      // A header too short to hold the block size means the default size.
      const uint64_t blockSize =
          blockSizeFromHeader(kE5HeaderSize, [](const uint8_t* h) -> uint64_t {
            return h[4] | h[5] << 8;
          }).value_or(kE5DefaultBlockSize);
      int64_t got = readData(blockNumber * blockSize, e5Length);
      if (got < 0) return nullptr;
      length = static_cast<size_t>(got);
      break;
    }
    case MemoKind::None:
      return nullptr;
  }
  hasMemo_ = true;
  return memo_.data();
}
