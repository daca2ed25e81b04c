// The conversion's worker thread and the way its requests reach the
// user-interface thread.
//
// Two kinds of request: posted (button changes, the press of Next), which are
// queued and never wait; and called (the progress operations, the run's message
// boxes), which run on the user-interface thread while the worker waits.
//
// When the wizard closes, close() cuts the worker loose: requests not yet run
// are dropped, a called request that is waiting returns at once, and later
// ones return without running. join() then waits until the worker returns; a
// cancelled run stops at its next record check and closes its database
// normally, so the program never ends in the middle of a database write.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace wizard {

class WorkerHost : public QObject {
  Q_OBJECT
 public:
  WorkerHost();
  ~WorkerHost() override;  // closes and joins
  WorkerHost(const WorkerHost&) = delete;
  WorkerHost& operator=(const WorkerHost&) = delete;

  // Starts the worker running `routine`; false while one runs or after close().
  // A routine that has returned is joined first, so the wizard can run again.
  // When the system refuses a new thread (a process limit), `routine` runs at
  // once on the calling thread instead, and start returns when it has: the
  // conversion still happens, while the window does not redraw until then.
  bool start(std::function<void()> routine);
  bool started() const { return thread_.joinable(); }
  // True once the routine has returned.
  bool finished() const;

  // Any thread: queues `request` on the user-interface thread; dropped when the
  // wizard has closed by the time it would run.
  void post(std::function<void()> request);
  // Worker thread: runs `request` on the user-interface thread and waits for it.
  // False when the wizard had closed and the request did not run. On the
  // user-interface thread itself the request runs at once.
  bool call(const std::function<void()>& request);

  // User-interface thread, when the wizard has closed.
  void close();
  bool closed() const;
  void join();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace wizard
