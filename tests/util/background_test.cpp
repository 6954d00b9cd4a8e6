#include "util/background.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A value dropped is destroyed, on another thread while one may start.
TEST(Background, DroppedValuesAreDestroyed) {
  struct Signal {
    std::shared_ptr<std::promise<std::thread::id>> done;
    ~Signal() {
      if (done) done->set_value(std::this_thread::get_id());
    }
  };
  for (int i = 0; i < 5; ++i) {
    auto done = std::make_shared<std::promise<std::thread::id>>();
    auto freed = done->get_future();
    std::vector<Signal> held(1);
    held.front().done = done;
    util::background::drop(std::move(held));
    EXPECT_TRUE(held.empty());
    freed.wait();
  }
}

// With its slots taken, try_detach declines and leaves the work to run
// here; once they are free it takes work again.
TEST(Background, BusyThreadsLeaveTheWorkHere) {
  // The threads give their slots back after their work: the slots outlive
  // the test, which waits for all of them to be free at either end.
  static util::background::Slots slots(3);
  const auto wait_free = [] {
    for (;;) {
      int got = 0;
      while (got < 3 && slots.take()) ++got;
      for (int i = 0; i < got; ++i) slots.give_back();
      if (got == 3) return;
      std::this_thread::yield();
    }
  };
  wait_free();
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::vector<std::future<void>> started;
  int taken = 0;
  for (int i = 0; i < 8; ++i) {
    auto begun = std::make_shared<std::promise<void>>();
    started.push_back(begun->get_future());
    std::move_only_function<void()> work = [begun, go] {
      begun->set_value();
      go.wait();
    };
    if (!util::background::try_detach(work, slots)) {
      ASSERT_TRUE(static_cast<bool>(work));  // left as it was
      started.pop_back();
      break;
    }
    ++taken;
  }
  EXPECT_EQ(taken, 3);
  for (auto& s : started) s.wait();
  release.set_value();
  // The busy threads end; a later job is taken (or run here while they end).
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  std::move_only_function<void()> work = [&ran] { ran.set_value(); };
  if (!util::background::try_detach(work, slots)) work();
  ran_future.wait();
  wait_free();
}

}  // namespace
