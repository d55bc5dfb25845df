/*
 * Hands the work to a detached thread, which posts the completion back to the loop, where the
 * awaiting coroutine resumes.
 */
#include "app/yarv/startup/blocking_work.h"

#include <thread>

#include "app/kit/loop.h"

namespace yarv {

kit::Task<void> runOffLoop(std::function<void()> work) {
  kit::Completer<void> done;
  auto finished = done.future();
  std::thread([done, work = std::move(work)]() mutable {
    work();
    kit::post([done]() mutable { done.complete(); });
  }).detach();
  co_await finished;
}

}  // namespace yarv
