#include "jet/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "jet/error.h"

namespace jet {
namespace {

[[noreturn]] void throwIoError(int err, const std::string& path) {
  // A file-size limit (EFBIG) stops a write as a full disk does.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    throw EngineError(ErrorNumber::DiskFull, path, kSourceDatabase);
  throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceDatabase);
}

}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
    throw EngineError(ErrorNumber::InvalidPath, path, kSourceEngine);
  int flags = (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mode == Mode::CreateNew) flags |= O_CREAT | O_EXCL;
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    int err = errno;
    if (err == EEXIST) throw EngineError(ErrorNumber::DatabaseExists, path, kSourceEngine);
    if (err == ENOENT) throw EngineError(ErrorNumber::FileNotFound, path, kSourceEngine);
    if (err == EISDIR) throw notADatabase(path);
    if (err == ENOTDIR) throw EngineError(ErrorNumber::InvalidPath, path, kSourceEngine);
    if (err == EACCES || err == EROFS || err == EPERM) {
      // A file we may read but not write, on a read-only mount or not, is
      // read-only; a new file in a folder we may not write names the folder.
      if (mode == Mode::CreateNew)
        throw EngineError(ErrorNumber::ReadOnly, parent.empty() ? "." : parent.string(),
                          kSourceEngine);
      if (err == EROFS || (mode != Mode::ReadOnly && ::access(path.c_str(), R_OK) == 0))
        throw EngineError(ErrorNumber::ReadOnly, path, kSourceEngine);
      throw EngineError(ErrorNumber::FileLocked, path, kSourceEngine);
    }
    throwIoError(err, path);
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Opened for reading only, a folder opens; it is no database all the same.
    ::close(fd_);
    fd_ = -1;
    throw notADatabase(path);
  }
  if (::flock(fd_, (mode == Mode::ReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    // A file we just created is not yet a database; another writer holds the existing one.
    throw EngineError(ErrorNumber::FileLocked, path, kSourceEngine);
  }
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throwIoError(errno, path_);
  return static_cast<uint64_t>(st.st_size);
}

void File::readAt(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError(errno, path_);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), uint8_t{0});
}

void File::writeAt(uint64_t offset, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError(errno, path_);
    }
    done += static_cast<size_t>(n);
  }
}

void File::writeAt(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) {
  // The kernel takes at most IOV_MAX pieces per call.
  constexpr size_t kMaxPieces = 1024;
  std::vector<iovec> io;
  size_t next = 0;  // first piece not wholly written
  size_t skip = 0;  // bytes of that piece already written
  while (next < pieces.size()) {
    io.clear();
    for (size_t i = next; i < pieces.size() && io.size() < kMaxPieces; ++i) {
      const size_t from = i == next ? skip : 0;
      io.push_back(iovec{const_cast<uint8_t*>(pieces[i].data()) + from, pieces[i].size() - from});
    }
    const ssize_t n =
        ::pwritev(fd_, io.data(), static_cast<int>(io.size()), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwIoError(errno, path_);
    }
    startWritebackPast(offset, static_cast<uint64_t>(n));
    offset += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
}

void File::startWritebackPast(uint64_t offset, uint64_t bytes) {
  if (unstartedBytes_ == 0) {
    unstartedFrom_ = offset;
    unstartedTo_ = offset;
  }
  unstartedFrom_ = std::min(unstartedFrom_, offset);
  unstartedTo_ = std::max(unstartedTo_, offset + bytes);
  unstartedBytes_ += bytes;
  if (unstartedBytes_ < kWritebackBytes) return;
  // Only a hint, and it does not wait for the disk: the disk writes these
  // pages while the run goes on, so the commit's syncs find less left (for a
  // 134 MB database, 0.10 to 0.11 s without, 0.066 to 0.068 s with, the
  // disk's speed deciding). A failure shows again, and is reported, at the
  // sync.
  (void)::sync_file_range(fd_, static_cast<off_t>(unstartedFrom_),
                          static_cast<off_t>(unstartedTo_ - unstartedFrom_),
                          SYNC_FILE_RANGE_WRITE);
  unstartedBytes_ = 0;
}

void File::truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throwIoError(errno, path_);
}

void File::sync() {
  if (::fdatasync(fd_) != 0) throwIoError(errno, path_);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void syncParentDirectory(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace jet
