// Cases the test main's own test runs whole: they pass only each in a fresh
// process, or fail, crash, skip and hang, each in its own way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(PROBE_ADDRESS_SANITIZER) || defined(PROBE_THREAD_SANITIZER)
#include <memory>
#endif

namespace {

// State the cases of one process share, as they share the hosted platform:
// a second case run in the same process finds it used.
int cases_run = 0;

}  // namespace

TEST(Shared, First) { EXPECT_EQ(++cases_run, 1); }
TEST(Shared, Second) { EXPECT_EQ(++cases_run, 1); }
TEST(Shared, DISABLED_Third) { EXPECT_EQ(++cases_run, 1); }

TEST(Fails, WithItsOwnOutput) {
  std::fprintf(stderr, "probe: a report on stderr\n");
  EXPECT_EQ(1, 2) << "probe: the failed expectation";
}

TEST(Crashes, OnAbort) { std::abort(); }

TEST(Skips, Always) { GTEST_SKIP() << "probe: nothing to do"; }

TEST(Hangs, First) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
TEST(Hangs, Second) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A fault the build's sanitizer reports (a skip where there is none).
TEST(Sanitized, FaultIsReported) {
#if defined(PROBE_ADDRESS_SANITIZER)
  int* volatile freed = new int(1);
  delete freed;
  EXPECT_EQ(*freed, 1);
#elif defined(PROBE_THREAD_SANITIZER)
  int shared = 0;
  std::thread writer([&] { shared = 1; });
  shared = 2;
  writer.join();
#else
  GTEST_SKIP() << "probe: no sanitizer";
#endif
}
