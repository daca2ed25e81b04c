#include "wizard/worker_host.h"

#include <QThread>

#include <memory>
#include <system_error>

namespace wizard {

WorkerHost::WorkerHost() = default;

WorkerHost::~WorkerHost() {
  close();
  join();
}

bool WorkerHost::start(std::function<void()> routine) {
  if (closed()) return false;
  if (started() && !finished()) return false;
  // A run that has returned (Back from the last page, then Next again).
  join();
  {
    std::lock_guard lock(mutex_);
    finished_ = false;
  }
  auto run = [this](const std::function<void()>& body) {
    body();
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  };
  try {
    thread_ = std::thread(run, routine);
  } catch (const std::system_error&) {
    // A request the routine makes runs at once on this thread (see call).
    run(routine);
  }
  return true;
}

bool WorkerHost::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void WorkerHost::post(std::function<void()> request) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // The check is repeated when the request runs: close() may come in between.
  QMetaObject::invokeMethod(
      this,
      [this, request = std::move(request)] {
        if (!closed()) request();
      },
      Qt::QueuedConnection);
}

bool WorkerHost::call(const std::function<void()>& request) {
  if (QThread::currentThread() == thread()) {
    if (closed()) return false;
    request();
    return true;
  }
  // Shared with the queued functor, which may run (or be dropped) after this
  // call has returned because the wizard closed.
  struct State {
    bool done = false;
  };
  auto state = std::make_shared<State>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    QMetaObject::invokeMethod(
        this,
        [this, state, request] {
          if (!closed()) request();
          std::lock_guard inner(mutex_);
          state->done = true;
          changed_.notify_all();
        },
        Qt::QueuedConnection);
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state->done || closed_; });
  return state->done;
}

void WorkerHost::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool WorkerHost::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void WorkerHost::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace wizard
