// Test support: running the independent readers (mdbtools, mdb-reader) that
// check the engine's files, and skipping their checks where they are absent.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// The command's standard output (a shell runs it); empty when it cannot start.
inline std::string runCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// `text` as one shell word.
inline std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline bool haveMdbTools() {
  return std::system("command -v mdb-export >/dev/null 2>&1") == 0;
}

// The mdb-reader dump script of the interop suite (tests/interop/dump.mjs).
inline std::filesystem::path mdbReaderScript() {
  return std::filesystem::path(VARNHOLT_SOURCE_DIR) / "tests" / "interop" / "dump.mjs";
}

// True when node and the pinned mdb-reader (npm ci in tests/interop) are installed.
inline bool haveMdbReader() {
  std::error_code ec;
  const auto package = mdbReaderScript().parent_path() / "node_modules" / "mdb-reader";
  return std::filesystem::is_directory(package, ec) &&
         std::system("command -v node >/dev/null 2>&1") == 0;
}

// The rows mdb-reader reads from every table, or from `table` only: a line each, the
// table's name, a tab and the values as a JSON array; empty when mdb-reader fails.
inline std::string mdbReaderRows(const std::string& path, const std::string& table = {}) {
  return runCommand("TZ=UTC node " + shellQuote(mdbReaderScript().string()) + " " +
                    shellQuote(path) + " --rows" + (table.empty() ? "" : " " + shellQuote(table)) +
                    " 2>/dev/null");
}

// The Jackcess-based checker, when the environment names a command for it:
// VARNHOLT_JETCHECK="java -cp <jars and classes> JetCheck check" (it is not
// packaged for Debian, so the suites run it only where someone set it up).
// Empty when it is not set up or `path` passes; otherwise the checker's
// failure lines.
inline bool haveJetCheck() {
  const char* command = std::getenv("VARNHOLT_JETCHECK");
  return command && *command;
}
inline std::string jetCheckFailures(const std::string& path) {
  if (!haveJetCheck()) return {};
  const std::string out =
      runCommand(std::string(std::getenv("VARNHOLT_JETCHECK")) + " " + shellQuote(path) +
                 " 2>&1; echo \"exit $?\"");
  if (out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 0\n") == 0) return {};
  std::string failures;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    if (line.rfind("OK ", 0) != 0 && line.rfind("INFO ", 0) != 0) failures += line + "\n";
  }
  return failures;
}

// Runs `write` in a child process and kills it with SIGKILL after `delayMs`
// milliseconds, as a crash would stop it; true when it was still running then.
inline bool killedWhileWriting(int delayMs, const std::function<void()>& write) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The writer is meant to run until it is killed: say why it stopped.
    try {
      write();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the writer stopped: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "the writer stopped with an unknown exception\n");
    }
    _exit(3);
  }
  usleep(static_cast<useconds_t>(delayMs) * 1000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testsupport
