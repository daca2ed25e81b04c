// The conversion on two threads: a reading thread loads the records of the
// table's record list and builds each one's INSERT statement, while the
// run's own thread executes them in the engine, in the same order.
//
// Everything the run does besides reading and building (the engine, the
// reports, the log, the status values, the progress calls and the cancel
// check) stays on the run's thread, so a pipelined run shows and stores
// exactly what a run on one thread does. The statements travel in batches
// through a ring of a few reused batches, so memory stays flat: the reading
// thread waits when every batch is full or the statements waiting hold more
// than a few megabytes (a huge memo's statement waits alone).
//
// The reading thread owns the table while it runs. The run's thread may use
// the table only between Pause and Resume, which hold the reading thread
// between two records (it has finished every statement it began).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "writer/record_insert.h"

namespace writer {

// One record's statement as the reading thread built it: its text, or the
// values the text stands for.
struct BuiltStatement {
  uint32_t position = 0;  // in the table's record list
  // Room for the record buffer's bytes as they were when the statement was
  // built, and the loaded record number then, for a retry that must render
  // the same values again; nullptr when the run asked for no room.
  uint8_t* record = nullptr;
  int64_t recordNumber = -1;
  StatementText text;
  // When `typed`: the record's values as literals (see MakeValue), and no
  // text; the text is built from the record when a report needs it. A
  // record's short values travel packed (see PackValues), the others as
  // literals.
  bool typed = false;
  // When `packed`: the values are the `packedSize` bytes at `packedAt` of
  // `arena`, which the statements of one batch share (and the batch empties
  // before it is filled again): the run's thread reads them in one stream.
  bool packed = false;
  std::string* arena = nullptr;
  size_t packedAt = 0;
  size_t packedSize = 0;
  std::string_view Packed() const { return std::string_view(*arena).substr(packedAt, packedSize); }
  std::vector<jet::sql::Literal> values;
  // The bytes the statement holds, text or values.
  size_t Bytes() const {
    if (!typed) return text.size();
    if (packed) return packedSize;
    size_t bytes = 0;
    for (const auto& value : values) bytes += value.text.size();
    return bytes;
  }
  // What building it threw (the statement then holds what was built before
  // the throw); none when it was built whole.
  std::exception_ptr failure;
};

// A record's values written one after the other into one buffer, and read
// back into literals. The reading thread packs the values it made and the
// run's thread unpacks them into literals of its own: a handful of adjacent
// cache lines pass from one processor to the other per record, instead of
// each literal and each text's separate storage (which, read on the other
// processor, cost more than the whole hand-over of the batches). Records
// whose values hold more than kMostPackedBytes go as literals: a huge memo is
// not copied twice.
inline constexpr size_t kMostPackedBytes = size_t{4} << 10;
// Appends the packed values to `out`; false (and `out` unchanged) when their
// texts hold more than kMostPackedBytes.
bool PackValues(const std::vector<jet::sql::Literal>& values, std::string& out);
// The literals PackValues packed, into `values` (their storage reused).
void UnpackValues(std::string_view packed, std::vector<jet::sql::Literal>& values);

// Whether a run uses the reading thread.
enum class PipelineMode {
  Auto,  // VARNHOLT_PIPELINE decides when set, else two cores and enough records
  Off,   // one thread
  On,    // two threads whatever the machine and the record count
};

struct PipelineSettings {
  PipelineMode mode = PipelineMode::Auto;
  // Records per batch; 0 for the usual size. Tests make it small so that the
  // threads hand batches over often.
  uint32_t batchRecords = 0;
};

// Runs of fewer records than this stay on one thread in Auto mode: starting
// the thread costs more than overlapping saves.
inline constexpr uint32_t kPipelineMinRecords = 1000;

// Whether a run of `records` records uses the reading thread. In Auto mode
// the environment variable VARNHOLT_PIPELINE decides when it is set ("0" or
// "off": one thread; "1" or "on": two threads), else the processors this
// process may run on (at least two) and the record count.
bool UsePipeline(const PipelineSettings& settings, uint32_t records);

class StatementPipeline {
 public:
  // Batches in the ring: the reader is at most this many batches ahead.
  static constexpr size_t kRingBatches = 8;

  // Builds the statement of record list position `position` into `out`
  // (whose text may hold an earlier statement); returns false when no later
  // record is worth building (the run will stop at this one). Called on the
  // reading thread; an exception it throws is kept in out.failure.
  using Build = std::function<bool(uint32_t position, BuiltStatement& out)>;

  // Positions [first, end) in order; each statement gets `recordBytes` bytes
  // of room for its record (0: none).
  StatementPipeline(uint32_t first, uint32_t end, size_t recordBytes, Build build,
                    const PipelineSettings& settings = {});
  ~StatementPipeline();  // stops and joins the reading thread
  StatementPipeline(const StatementPipeline&) = delete;
  StatementPipeline& operator=(const StatementPipeline&) = delete;

  // Starts the reading thread; false when it cannot be started (the run then
  // goes on one thread).
  bool Start();
  // The next position's statement; blocks until it is built. Valid until the
  // next call, which hands it back to the reading thread. nullptr when the
  // reading thread stopped before it (its Build returned false).
  BuiltStatement* Next();
  // Holds the reading thread between two records until Resume; returns once
  // it is held. Called on the run's thread, which may then use the table.
  void Pause();
  void Resume();
  // Ends the reading thread; Next is not called after it.
  void Stop();

 private:
  static constexpr size_t kCacheLine = 64;

  // Each on its own cache line: the reader counts into one while the run's
  // thread reads another.
  struct alignas(kCacheLine) Batch {
    std::unique_ptr<BuiltStatement[]> statements;  // batchRecords_ of them
    std::unique_ptr<uint8_t[]> records;            // their records' room
    std::string arena;                             // their packed values
    size_t count = 0;  // statements built in it
    size_t bytes = 0;  // their text
  };

  void Read();
  // Whether the reader may fill the next batch of the ring now, and whether
  // a reader that had to wait may go on: it waits until half the ring is
  // free, so that each of its wake-ups fills several batches. Under mutex_.
  bool CanFill() const;
  bool CanRefill() const;
  // Waits, parked, until the next batch of the ring is free (or a stop);
  // false on a stop.
  bool AcquireBatch(std::unique_lock<std::mutex>& lock);
  void HoldWhilePaused();
  // Marks the reader parked and tells a Pause that waits for it. Under mutex_.
  void Park();

  uint32_t next_;
  uint32_t end_;
  Build build_;
  uint32_t batchRecords_;

  std::vector<Batch> ring_;
  std::thread reader_;

  std::mutex mutex_;
  // The reader waits on the first, the run's thread on the second; each side
  // signals the other only when it waits, so that a batch handed over while
  // the other side works costs no system call.
  std::condition_variable readerWakes_;
  std::condition_variable runWakes_;
  // Under mutex_: batches built and not yet handed back (the one the run's
  // thread reads from included), their bytes, where the reader fills and the
  // run reads in the ring, and the threads' states.
  size_t published_ = 0;
  size_t bytesWaiting_ = 0;
  size_t fillAt_ = 0;
  size_t readAt_ = 0;
  bool finished_ = false;       // the reader built its last statement
  bool parked_ = false;         // the reader waits between records
  bool readerWaiting_ = false;  // the reader waits for room in the ring
  bool runWaiting_ = false;     // the run's thread waits for a batch
  bool stop_ = false;
  // Set under mutex_, read by the reader between records without it.
  std::atomic<bool> pauseRequested_{false};

  // The run's thread: the batch it reads and the next statement in it. A
  // cache line of their own: they change at every record, and a line that
  // the reader reads at every record too would pass between the processors.
  alignas(kCacheLine) Batch* reading_ = nullptr;
  size_t readIndex_ = 0;
};

}  // namespace writer
