#include "writer/statement_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace writer {

namespace {

// Records per batch: one hand-over (a lock and a wake-up) per this many
// statements keeps the threads' meeting off the profile.
constexpr uint32_t kBatchRecords = 256;
// A batch is closed early once its statements hold this many bytes, and the
// reader waits while the statements handed over and not yet executed hold
// this many: memos make statements of any size.
constexpr size_t kBatchBytes = size_t{256} << 10;
constexpr size_t kBytesWaiting = size_t{4} << 20;
// Room for the records' bytes in one batch: long records make smaller batches.
constexpr size_t kBatchRecordBytes = size_t{1} << 20;

// Processors this process may run on (a task set narrows the machine's).
int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

namespace {

// A packed value: its kind, whether its text is known ASCII, whether it
// carries a date or a read number, the date (8 bytes, only when it does), the
// number (its PlainNumber's fields: 8, 2 and 1 bytes, only when it does), its
// text's length (4 bytes) and its text.
enum PackedFlags : uint8_t { kPackedAscii = 1, kPackedDate = 2, kPackedNumber = 4 };
constexpr size_t kPackedNumberBytes = sizeof(uint64_t) + sizeof(uint16_t) + 1;

}  // namespace

bool PackValues(const std::vector<jet::sql::Literal>& values, std::string& out) {
  size_t textBytes = 0;
  size_t size = 0;
  for (const auto& value : values) {
    textBytes += value.text.size();
    size += 2 + (value.date ? sizeof(double) : 0) + (value.plain ? kPackedNumberBytes : 0) +
            sizeof(uint32_t) + value.text.size();
  }
  if (textBytes > kMostPackedBytes) return false;
  const size_t begin = out.size();
  out.resize(begin + size);
  char* at = out.data() + begin;
  for (const auto& value : values) {
    *at++ = static_cast<char>(value.kind);
    *at++ = static_cast<char>((value.ascii ? kPackedAscii : 0) | (value.date ? kPackedDate : 0) |
                              (value.plain ? kPackedNumber : 0));
    if (value.date) {
      const double date = *value.date;
      std::memcpy(at, &date, sizeof date);
      at += sizeof date;
    }
    if (value.plain) {
      std::memcpy(at, &value.plain->digits, sizeof value.plain->digits);
      at += sizeof value.plain->digits;
      std::memcpy(at, &value.plain->decimals, sizeof value.plain->decimals);
      at += sizeof value.plain->decimals;
      *at++ = value.plain->negative ? 1 : 0;
    }
    const auto length = static_cast<uint32_t>(value.text.size());
    std::memcpy(at, &length, sizeof length);
    at += sizeof length;
    std::memcpy(at, value.text.data(), length);
    at += length;
  }
  return true;
}

void UnpackValues(std::string_view packed, std::vector<jet::sql::Literal>& values) {
  size_t count = 0;
  const char* at = packed.data();
  const char* const end = at + packed.size();
  while (at < end) {
    if (values.size() <= count) values.emplace_back();
    jet::sql::Literal& value = values[count++];
    value.kind = static_cast<jet::sql::Literal::Kind>(static_cast<uint8_t>(*at++));
    const auto flags = static_cast<uint8_t>(*at++);
    value.ascii = (flags & kPackedAscii) != 0;
    if ((flags & kPackedDate) != 0) {
      double date;
      std::memcpy(&date, at, sizeof date);
      at += sizeof date;
      value.date = date;
    } else {
      value.date.reset();
    }
    if ((flags & kPackedNumber) != 0) {
      jet::sql::PlainNumber& number = value.plain.emplace();
      std::memcpy(&number.digits, at, sizeof number.digits);
      at += sizeof number.digits;
      std::memcpy(&number.decimals, at, sizeof number.decimals);
      at += sizeof number.decimals;
      number.negative = *at++ != 0;
    } else {
      value.plain.reset();
    }
    uint32_t length;
    std::memcpy(&length, at, sizeof length);
    at += sizeof length;
    value.text.assign(at, length);
    at += length;
  }
  values.resize(count);
}

bool UsePipeline(const PipelineSettings& settings, uint32_t records) {
  switch (settings.mode) {
    case PipelineMode::Off: return false;
    case PipelineMode::On: return true;
    case PipelineMode::Auto: break;
  }
  if (const char* value = std::getenv("VARNHOLT_PIPELINE")) {
    const std::string_view v(value);
    if (v == "0" || v == "off") return false;
    if (v == "1" || v == "on") return true;
  }
  return records >= kPipelineMinRecords && usableProcessors() >= 2;
}

StatementPipeline::StatementPipeline(uint32_t first, uint32_t end, size_t recordBytes,
                                     Build build, const PipelineSettings& settings)
    : next_(first), end_(end), build_(std::move(build)), ring_(kRingBatches) {
  batchRecords_ = settings.batchRecords;
  if (batchRecords_ == 0) {
    batchRecords_ = kBatchRecords;
    if (recordBytes > 0)
      batchRecords_ = static_cast<uint32_t>(
          std::clamp<size_t>(kBatchRecordBytes / recordBytes, 1, kBatchRecords));
  }
  for (Batch& batch : ring_) {
    batch.statements = std::make_unique<BuiltStatement[]>(batchRecords_);
    for (uint32_t k = 0; k < batchRecords_; ++k) batch.statements[k].arena = &batch.arena;
    if (recordBytes == 0) continue;
    batch.records = std::make_unique_for_overwrite<uint8_t[]>(batchRecords_ * recordBytes);
    for (uint32_t k = 0; k < batchRecords_; ++k)
      batch.statements[k].record = batch.records.get() + k * recordBytes;
  }
}

StatementPipeline::~StatementPipeline() { Stop(); }

bool StatementPipeline::Start() {
  try {
    reader_ = std::thread([this] { Read(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void StatementPipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Seen between two records: the reader ends without filling its batch.
    pauseRequested_.store(true, std::memory_order_release);
  }
  readerWakes_.notify_all();
  runWakes_.notify_all();
  if (reader_.joinable()) reader_.join();
}

bool StatementPipeline::CanFill() const {
  return !pauseRequested_.load(std::memory_order_relaxed) && published_ < ring_.size() &&
         (published_ == 0 || bytesWaiting_ < kBytesWaiting);
}

bool StatementPipeline::CanRefill() const {
  return CanFill() && published_ <= ring_.size() / 2;
}

void StatementPipeline::Park() {
  parked_ = true;
  // Only a Pause waits for this; it asked under mutex_ before waiting.
  if (pauseRequested_.load(std::memory_order_relaxed)) runWakes_.notify_all();
}

bool StatementPipeline::AcquireBatch(std::unique_lock<std::mutex>& lock) {
  if (stop_) return false;
  if (CanFill()) return true;
  Park();
  readerWaiting_ = true;
  readerWakes_.wait(lock, [this] { return stop_ || CanRefill(); });
  readerWaiting_ = false;
  parked_ = false;
  return !stop_;
}

void StatementPipeline::HoldWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  Park();
  readerWakes_.wait(lock,
                    [this] { return stop_ || !pauseRequested_.load(std::memory_order_relaxed); });
  parked_ = false;
}

void StatementPipeline::Read() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool goOn = true;
  while (goOn && next_ < end_) {
    if (!AcquireBatch(lock)) return;
    Batch& batch = ring_[fillAt_];
    lock.unlock();
    batch.count = 0;
    batch.bytes = 0;
    batch.arena.clear();
    while (batch.count < batchRecords_ && next_ < end_ && batch.bytes < kBatchBytes) {
      // Between two records: the run's thread may want the table.
      if (pauseRequested_.load(std::memory_order_acquire)) {
        HoldWhilePaused();
        // A stop while held: the batch is left unpublished, Next is not called again.
        if (std::lock_guard<std::mutex> check(mutex_); stop_) return;
      }
      BuiltStatement& out = batch.statements[batch.count];
      out.position = next_;
      out.failure = nullptr;
      try {
        goOn = build_(next_, out);
      } catch (...) {
        out.failure = std::current_exception();
      }
      batch.bytes += out.Bytes();
      ++batch.count;
      ++next_;
      if (!goOn) break;
    }
    lock.lock();
    ++published_;
    bytesWaiting_ += batch.bytes;
    fillAt_ = (fillAt_ + 1) % ring_.size();
    if (runWaiting_) runWakes_.notify_one();
  }
  finished_ = true;
  parked_ = true;
  runWakes_.notify_all();
}

BuiltStatement* StatementPipeline::Next() {
  if (reading_ && readIndex_ < reading_->count) return &reading_->statements[readIndex_++];
  std::unique_lock<std::mutex> lock(mutex_);
  if (reading_) {
    // Every statement of the batch was executed: the reader may fill it again.
    --published_;
    bytesWaiting_ -= reading_->bytes;
    readAt_ = (readAt_ + 1) % ring_.size();
    reading_ = nullptr;
    if (readerWaiting_ && CanRefill()) readerWakes_.notify_one();
  }
  if (published_ == 0 && !finished_ && !stop_) {
    runWaiting_ = true;
    runWakes_.wait(lock, [this] { return published_ > 0 || finished_ || stop_; });
    runWaiting_ = false;
  }
  if (published_ == 0) return nullptr;
  reading_ = &ring_[readAt_];
  readIndex_ = 0;
  return &reading_->statements[readIndex_++];
}

void StatementPipeline::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  pauseRequested_.store(true, std::memory_order_release);
  runWakes_.wait(lock, [this] { return parked_ || stop_ || !reader_.joinable(); });
}

void StatementPipeline::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pauseRequested_.store(false, std::memory_order_release);
  }
  readerWakes_.notify_all();
}

}  // namespace writer
