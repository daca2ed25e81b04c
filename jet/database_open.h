// Opening a database with options the public handle does not expose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jet/database.h"

namespace jet {

struct OpenOptions {
  // Largest size the file may grow to, in bytes; 0 means the format's limit.
  // A smaller limit lets the size check be exercised without gigabytes of data.
  uint64_t maxFileSize = 0;
  // Bytes of index entries an index build sorts in memory before it sorts in
  // runs on disk; 0 means the engine's default. A small one exercises the runs.
  size_t sortMemory = 0;
};

std::unique_ptr<Database> openDatabase(const std::string& path, const OpenOptions& options);

}  // namespace jet
