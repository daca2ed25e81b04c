// Read-only access to one open file by position, for tables and memo files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dbf/dbf_table.h"

class DbfTable::File {
 public:
  // Opens for reading and writing (tables are never written, but other
  // programs sharing the file see the same open mode as the original
  // reader's), falling back to read-only; nullptr when neither works.
  static std::unique_ptr<File> OpenShared(const std::string& path);

  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `count` bytes at byte `offset`. Returns the number of bytes
  // read (fewer at the end of the file), or -1 when the read call failed
  // before anything was read.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t count) const;
  // Size in bytes, -1 when unknown.
  int64_t Size() const;

 private:
  int fd_;
};
