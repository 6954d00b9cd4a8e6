/*
 * Checks how work is spread over threads under the cap in the QRV_THREADS environment variable:
 * the core count it leads to, two jobs run together, and a loop over indexes. The tests set the
 * cap through a scope guard, so one case does not leak its setting into the next. Failures are
 * thrown from inside the jobs to see which one reaches the caller and that the other work still
 * ran.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Sets QRV_THREADS for one scope, and puts back what it held.
class ThreadCap {
 public:
  explicit ThreadCap(const char* value) {
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv need not survive setenv.
    if (const char* was = std::getenv("QRV_THREADS")) was_ = was;
    if (value) setenv("QRV_THREADS", value, 1);
    else unsetenv("QRV_THREADS");
  }
  ~ThreadCap() {
    if (was_) setenv("QRV_THREADS", was_->c_str(), 1);
    else unsetenv("QRV_THREADS");
  }

 private:
  // Empty when the variable was unset, which the destructor restores by unsetting it; a variable
  // that was set but blank comes back blank.
  std::optional<std::string> was_;
};

TEST(Parallel, TheCapCountsOnlyAsAWholeNumberFromOne) {
  unsigned uncapped = 0;
  {
    const ThreadCap none(nullptr);
    uncapped = util::parallel::usable_cores();
  }
  ASSERT_GE(uncapped, 1u);
  struct Case {
    const char* cap;
    unsigned expected;
  };
  // A cap can lower the count but not raise it: with 4 cores "2" gives 2, while "100000" and the
  // malformed "3x" both give 4. On a single core "2" gives 1, hence the min.
  const std::vector<Case> cases = {
      {"1", 1}, {"2", std::min(2u, uncapped)}, {"100000", uncapped}, {"0", uncapped},
      {"", uncapped}, {"two", uncapped}, {"3x", uncapped}, {"-1", uncapped},
  };
  for (const Case& c : cases) {
    const ThreadCap cap(c.cap);
    EXPECT_EQ(util::parallel::usable_cores(), c.expected) << c.cap;
  }
}

// Both jobs run in full under any cap, and a failure is raised as running
// them in order raises it: the first job's before the second's.
TEST(Parallel, BothRunAndTheFirstFailureIsRaised) {
  for (const char* cap : {"1", "2", "8"}) {
    const ThreadCap set(cap);
    // Each job writes its own variable, so the two may overlap in time without a race.
    int first = 0, second = 0;
    util::parallel::both([&] { first = 1; }, [&] { second = 2; });
    EXPECT_EQ(first + second, 3) << cap;
    struct Failing {
      bool first, second;
      const char* raised;
    };
    for (const Failing& f : {Failing{true, true, "first"}, Failing{false, true, "second"},
                             Failing{true, false, "first"}}) {
      bool ran_first = false, ran_second = false;
      try {
        util::parallel::both(
            [&] {
              ran_first = true;
              if (f.first) throw std::runtime_error("first");
            },
            [&] {
              ran_second = true;
              if (f.second) throw std::runtime_error("second");
            });
        ADD_FAILURE() << "nothing raised";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), f.raised) << cap;
      }
      EXPECT_TRUE(ran_first && ran_second) << cap;
    }
  }
}

// Every index is worked once; the first failing index's failure is raised
// after all have run.
TEST(Parallel, EachIndexOnceAndTheFirstFailureRaised) {
  for (const char* cap : {"1", "3"}) {
    const ThreadCap set(cap);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{257}}) {
      std::vector<std::atomic<int>> seen(count);
      util::parallel::for_each_index(count, [&](std::size_t i) { seen[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << cap << " " << i;
    }
    std::vector<std::atomic<int>> seen(50);
    try {
      util::parallel::for_each_index(50, [&](std::size_t i) {
        seen[i].fetch_add(1);
        // With several threads 31 may throw before 7 does; the lower index must still be the one
        // raised.
        if (i == 7 || i == 31) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "7") << cap;
    }
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(seen[i].load(), 1) << cap << " " << i;
  }
}

}  // namespace
