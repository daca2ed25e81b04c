// For a test's forked child that must run where the system refuses every
// new thread: the child becomes nobody when it runs as root (root ignores
// the limit) and sets RLIMIT_NPROC to 0.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace testsupport {

// False when the limit cannot be set up here, or a thread starts all the
// same (the child should then exit with a code its test reads as a skip).
inline bool ForbidNewThreads() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  try {
    std::thread probe([] {});
    probe.join();
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

}  // namespace testsupport
