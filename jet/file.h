// The database file: an open descriptor with an exclusive lock held for as
// long as the object lives, positioned reads and writes, and durable syncs.
// Nothing else in the engine calls read/write/fsync on the database file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace jet {

class File {
 public:
  enum class Mode { CreateNew, OpenExisting, ReadOnly };

  // Opens (or creates) `path` and takes an exclusive, non-blocking lock
  // (a shared one for ReadOnly).
  // Throws EngineError: file not found, invalid path, database exists, file locked.
  File(const std::string& path, Mode mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  uint64_t size() const;
  // Reads exactly out.size() bytes at `offset`; bytes past the end read as zero.
  void readAt(uint64_t offset, std::span<uint8_t> out) const;
  void writeAt(uint64_t offset, std::span<const uint8_t> data);
  // Writes `pieces` one after the other from `offset`, in as few system calls
  // as they allow. Every kWritebackBytes so written, the disk is asked to
  // start writing them out.
  void writeAt(uint64_t offset, std::span<const std::span<const uint8_t>> pieces);
  void truncate(uint64_t size);
  void sync();

 private:
  static constexpr uint64_t kWritebackBytes = uint64_t{8} << 20;
  // Notes a write, and starts the writeback of the bytes written since the
  // last start once they reach kWritebackBytes.
  void startWritebackPast(uint64_t offset, uint64_t bytes);

  std::string path_;
  // The range (and byte count) written since the last writeback was started.
  uint64_t unstartedFrom_ = 0;
  uint64_t unstartedTo_ = 0;
  uint64_t unstartedBytes_ = 0;
  int fd_ = -1;
};

// Small helpers for the journal beside a database file.
bool fileExists(const std::string& path);
void syncParentDirectory(const std::string& path);

}  // namespace jet
