// Bounded waits of the threaded tests: a test whose wait fails ends (fails),
// it never hangs.
//
// Eventually(condition): polls (every millisecond) until the condition
// holds, for at most 20 s; the condition's last value.
//
// BoundedTask: a call run on a thread of its own, for a test that watches
// whether the call still waits (the std::async pattern), made so that a
// call that never ends cannot hang the test program.
//
// std::async's future waits for its call in its destructor, without limit:
// when a test's ASSERT about the call fails (or the call waits on a clock
// nobody moves any more), the test leaves its scope and hangs there until
// ctest kills the whole program. A BoundedTask's destructor waits at most
// kGrace for a call that has not ended. When the call has ended, its thread
// is joined. When it still runs after that, it may still use the test's
// objects, so it can be neither waited for nor abandoned: the destructor
// names the test, says so on standard error and aborts the program (the
// test program fails at once instead of running into ctest's limit). get()
// waits within the same bound.
//
// Used by the test's thread only (wait_for, get and the destructor); the
// call runs on the task's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

template <class Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

template <class Result>
class BoundedTask {
 public:
  // How long get() and the destructor wait for a call that has not ended.
  static constexpr std::chrono::seconds kGrace{20};

  template <class Call>
  explicit BoundedTask(Call&& call) {
    std::packaged_task<Result()> task(std::forward<Call>(call));
    m_Result = task.get_future();
    // A packaged_task's future, unlike std::async's, never blocks in its
    // destructor: the thread is joined here, or the program ends.
    m_Thread = std::thread(std::move(task));
  }
  BoundedTask(const BoundedTask&) = delete;
  BoundedTask& operator=(const BoundedTask&) = delete;

  ~BoundedTask() {
    if (m_Result.valid()) AwaitOrAbort();
    m_Thread.join();
  }

  // As std::future's: ready once the call has ended (returned or thrown).
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& limit) const {
    return m_Result.wait_for(limit);
  }
  // The call's result (or its exception), once; it waits at most kGrace
  // for the call to end, as the destructor does.
  Result get() {
    AwaitOrAbort();
    return m_Result.get();
  }

 private:
  void AwaitOrAbort() const {
    if (m_Result.wait_for(kGrace) == std::future_status::ready) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr,
                 "%s.%s: a call run by the test has not ended within %lld s more; ending the "
                 "test program instead of hanging\n",
                 test != nullptr ? test->test_suite_name() : "?",
                 test != nullptr ? test->name() : "?", static_cast<long long>(kGrace.count()));
    std::fflush(stderr);
    std::abort();
  }

  std::future<Result> m_Result;
  std::thread m_Thread;
};

template <class Call>
BoundedTask(Call&&) -> BoundedTask<std::invoke_result_t<std::decay_t<Call>&>>;
