#include "app/kit/loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Counts the copies that end on a thread other than the loop's.
struct EndWitness {
  EndWitness(std::atomic<int>* offLoop, std::thread::id loop) : offLoop(offLoop), loop(loop) {}
  ~EndWitness() {
    if (std::this_thread::get_id() != loop) offLoop->fetch_add(1);
  }
  std::atomic<int>* offLoop;
  std::thread::id loop;
};

// gRPC threads hand answers to the loop this way, with the call's objects; a channel
// whose last reference ends on a gRPC callback thread makes gRPC abort. Qt lets the
// posting thread hold the queued call until invokeMethod returns, so when the loop
// runs it first, the poster would destroy it.
TEST(Post, WorkPostedFromAnotherThreadIsLetGoOnTheLoop) {
  constexpr int kPosts = 3000;
  std::atomic<int> ran{0};
  std::atomic<int> offLoop{0};
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      auto witness = std::make_shared<EndWitness>(&offLoop, loopThread);
      kit::post([witness = std::move(witness), &ran] { ran.fetch_add(1); });
    }
  });
  QElapsedTimer guard;
  guard.start();
  while (ran.load() < kPosts && guard.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  poster.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), kPosts);
  EXPECT_EQ(offLoop.load(), 0);
}

}  // namespace
