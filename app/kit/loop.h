// Deferring work to a later turn of the Qt event loop (the loop of the thread
// that owns the context object, by default the application's main loop).
#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>

namespace kit {

// Runs `work` in a later turn, then lets go of it on the loop (also when posted from
// another thread); dropped when `context` is destroyed first.
void post(std::function<void()> work, QObject* context = nullptr);

// Awaiter that resumes the coroutine in a later turn of the loop:
//   auto turn = kit::nextTurn(); co_await turn;
class [[nodiscard]] NextTurn {
 public:
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

inline NextTurn nextTurn() { return {}; }

}  // namespace kit
