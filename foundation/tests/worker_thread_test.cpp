// Worker threads: queue, timer, bounded stop, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bounded_waits.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/worker_thread.h"
#include "test_folder.h"

namespace {

// Records every message until WM_QUIT.
class RECORDING_THREAD : public WORKER_THREAD {
 public:
  int Run() override {
    for (;;) {
      THREAD_MESSAGE message;
      unsigned number = WaitMessage(&message);
      {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Messages.push_back(message);
        if (number != message.message) m_Mismatch = true;
      }
      if (number == WM_QUIT) return 0;
    }
  }
  std::vector<THREAD_MESSAGE> Messages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Messages;
  }
  size_t Count(unsigned number) {
    size_t n = 0;
    for (const THREAD_MESSAGE& m : Messages()) n += m.message == number;
    return n;
  }
  bool m_Mismatch = false;

 private:
  std::mutex m_Lock;
  std::vector<THREAD_MESSAGE> m_Messages;
};

class WorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Log.SetFileName((folder_ / "Velqor.log").c_str());
    g_Log.Start();
  }
  void TearDown() override {
    g_Log.Close();
    g_Log.SetFileName("");
    WORKER_THREAD::SetTickSource(nullptr);
  }
  std::string LogText() {
    g_Log.Flush();
    return ReadWhole(folder_ / "Velqor.log");
  }
  TEST_FOLDER folder_;
};

TEST_F(WorkerThreadTest, PostRightAfterStartDeliversInOrder) {
  RECORDING_THREAD thread;
  EXPECT_EQ(thread.Handle(), 0);
  thread.Start(4096);
  int handle = thread.Handle();
  EXPECT_GT(handle, 0);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(thread.Post(WM_USER + i, i, -i));
  thread.Start(4096);  // running: nothing happens
  EXPECT_EQ(thread.Handle(), handle);
  EXPECT_TRUE(Eventually([&] { return thread.Messages().size() == 100; }));
  EXPECT_NE(thread.ThreadId(), 0u);
  uint32_t id = thread.ThreadId();
  EXPECT_TRUE(thread.Stop(2000));
  EXPECT_EQ(thread.Handle(), 0);
  EXPECT_EQ(thread.ThreadId(), 0u);
  std::vector<THREAD_MESSAGE> messages = thread.Messages();
  ASSERT_EQ(messages.size(), 101u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(messages[i].message, static_cast<unsigned>(WM_USER + i));
    EXPECT_EQ(messages[i].wParam, static_cast<uintptr_t>(i));
    EXPECT_EQ(messages[i].lParam, -i);
  }
  EXPECT_EQ(messages[100].message, WM_QUIT);
  EXPECT_FALSE(thread.m_Mismatch);
  // The thread has ended: posts fail at once, Stop succeeds.
  EXPECT_FALSE(thread.Post(WM_USER, 0, 0));
  EXPECT_TRUE(thread.Stop(2000));

  std::string log = LogText();
  char text[128];
  std::snprintf(text, sizeof text, "Thread has been started. Handle is %d\r\n", handle);
  EXPECT_NE(log.find(text), std::string::npos);
  EXPECT_NE(log.find("Thread has started\r\n"), std::string::npos);
  std::snprintf(text, sizeof text, "Close down thread %x\r\n", id);
  EXPECT_NE(log.find(text), std::string::npos);
  std::snprintf(text, sizeof text, "Thread has completed. Handle is %d\r\n", handle);
  EXPECT_NE(log.find(text), std::string::npos);
  EXPECT_NE(log.find("Thread has stopped\r\n"), std::string::npos);
}

TEST_F(WorkerThreadTest, PostingToAThreadThatNeverStartedFailsAtOnce) {
  RECORDING_THREAD thread;
  EXPECT_FALSE(thread.Post(WM_USER, 1, 2));
  EXPECT_TRUE(thread.Stop(10));  // no thread: stopped
}

TEST_F(WorkerThreadTest, TimerMessagesUntilKilled) {
  RECORDING_THREAD thread;
  thread.Start(0);
  ASSERT_TRUE(thread.Post(WM_WORKER_TIMER, 2, 0));
  EXPECT_TRUE(Eventually([&] { return thread.Count(WM_TIMER) >= 3; }));
  ASSERT_TRUE(thread.Post(WM_WORKER_TIMER, 0, 0));
  ASSERT_TRUE(thread.Post(WM_USER + 7, 0, 0));
  EXPECT_TRUE(Eventually([&] { return thread.Count(WM_USER + 7) == 1; }));
  size_t timers = thread.Count(WM_TIMER);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // ten periods
  EXPECT_EQ(thread.Count(WM_TIMER), timers);
  EXPECT_TRUE(thread.Stop(2000));
  for (const THREAD_MESSAGE& m : thread.Messages()) {
    EXPECT_NE(m.message, WM_WORKER_TIMER);  // handled, never returned
    if (m.message == WM_TIMER) {
      EXPECT_NE(m.wParam, 0u);
    }
  }
}

std::atomic<uint32_t> s_Now{0};
uint32_t FakeTicks() { return s_Now.load(); }

// Ignores WM_QUIT until released.
std::atomic<bool> s_Release{false};
std::atomic<bool> s_RunEnded{false};
std::atomic<bool> s_InRun{false};
class STUBBORN_THREAD : public WORKER_THREAD {
 public:
  explicit STUBBORN_THREAD(uint32_t stopTimeout = kDefaultStopTimeout) {
    m_StopTimeout = stopTimeout;
  }
  int Run() override {
    // Touches no member: the test may destroy the object while this runs
    // (once it has seen s_InRun, which orders the call before the delete).
    s_InRun = true;
    while (!s_Release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s_RunEnded = true;
    return 0;
  }
};

TEST_F(WorkerThreadTest, StopLimitCountsFromTheFirstRequest) {
  WORKER_THREAD::SetTickSource(&FakeTicks);
  s_Release = false;
  s_Now = 10000;
  STUBBORN_THREAD thread;
  thread.Start(4096);
  // The first Stop(1500) runs out when the clock reaches 11500. The clock
  // moves only once that Stop has begun (it has noted its start when the
  // thread is stopping): a Stop that began later would count from 11500.
  BoundedTask first([&] { return thread.Stop(1500); });
  ASSERT_TRUE(Eventually([&] { return thread.IsStopping(); }));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  s_Now = 11500;
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(thread.IsStopping());
  EXPECT_TRUE(thread.IsRunning());
  // A second Stop(2000) only waits until 12000 (2000 after the first).
  BoundedTask second([&] { return thread.Stop(2000); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  s_Now = 12000;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  // Once released the thread ends and Stop succeeds.
  s_Release = true;
  s_Now = 12001;
  BoundedTask third([&] { return thread.Stop(0xFFFFFFFF); });
  ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_FALSE(thread.IsRunning());
}

TEST_F(WorkerThreadTest, AThreadThatOutlivesItsObjectKeepsItsState) {
  s_Release = false;
  s_RunEnded = false;
  s_InRun = false;
  auto* thread = new STUBBORN_THREAD(5);
  thread->Start(4096);
  ASSERT_TRUE(Eventually([] { return s_InRun.load(); }));
  uint32_t id = thread->ThreadId();
  EXPECT_NE(id, 0u);
  delete thread;  // Stop(5) runs out; the thread goes on
  EXPECT_FALSE(s_RunEnded.load());
  s_Release = true;
  EXPECT_TRUE(Eventually([] { return s_RunEnded.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its last log line
  std::string log = LogText();
  char text[64];
  std::snprintf(text, sizeof text, "Delete thread %x\r\n", id);
  EXPECT_NE(log.find(text), std::string::npos);
  std::snprintf(text, sizeof text, "Thread %x deleted\r\n", id);
  EXPECT_NE(log.find(text), std::string::npos);
}

// Keeps serving its queue (a 1 ms timer) after its owner gave up on it and
// deleted the object, until released: every WaitMessage and IsStopping
// after the delete must read the state the thread keeps, not the object.
std::atomic<int> s_CallsAfterRequest{0};
std::atomic<bool> s_SawStopping{false};
class LINGERING_THREAD : public WORKER_THREAD {
 public:
  LINGERING_THREAD() { m_StopTimeout = 5; }
  // The sanitizer's type check of each call would read the deleted object
  // itself (its vtable pointer); the calls themselves must not.
  __attribute__((no_sanitize("vptr"))) int Run() override {
    s_InRun = true;
    for (;;) {
      THREAD_MESSAGE message;
      WaitMessage(&message);  // WM_QUIT is ignored; the timer goes on
      if (IsStopping()) {
        s_SawStopping = true;
        ++s_CallsAfterRequest;
      }
      if (s_Release.load()) break;
    }
    s_RunEnded = true;
    return 0;
  }
};

TEST_F(WorkerThreadTest, RunMayStillWaitAndAskAfterItsObjectIsDeleted) {
  s_Release = false;
  s_RunEnded = false;
  s_InRun = false;
  s_SawStopping = false;
  s_CallsAfterRequest = 0;
  auto* thread = new LINGERING_THREAD;
  thread->Start(0);
  ASSERT_TRUE(thread->Post(WM_WORKER_TIMER, 1, 0));
  ASSERT_TRUE(Eventually([] { return s_InRun.load(); }));
  int handle = thread->Handle();
  delete thread;  // Stop(5) runs out; the thread goes on with its own state
  int seen = s_CallsAfterRequest.load();
  EXPECT_TRUE(Eventually([&] { return s_CallsAfterRequest.load() >= seen + 20; }));
  EXPECT_TRUE(s_SawStopping.load());
  EXPECT_FALSE(s_RunEnded.load());
  s_Release = true;
  EXPECT_TRUE(Eventually([] { return s_RunEnded.load(); }));
  // Its last log line (the log must not be closed under it).
  char text[64];
  std::snprintf(text, sizeof text, "Thread has completed. Handle is %d\r\n", handle);
  EXPECT_TRUE(Eventually([&] { return LogText().find(text) != std::string::npos; }));
}

TEST_F(WorkerThreadTest, ASecondStopReturnsWithinItsOwnLimit) {
  WORKER_THREAD::SetTickSource(&FakeTicks);
  s_Release = false;
  s_InRun = false;
  s_Now = 50000;
  STUBBORN_THREAD thread;
  thread.Start(4096);
  ASSERT_TRUE(Eventually([] { return s_InRun.load(); }));
  // The first Stop waits up to 5000 ms (until the clock reads 55000).
  BoundedTask first([&] { return thread.Stop(5000); });
  ASSERT_TRUE(Eventually([&] { return thread.IsStopping(); }));
  // A second one with 100 ms, asked while the first waits, ends at 50100.
  BoundedTask second([&] { return thread.Stop(100); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  s_Now = 50100;
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  // Both see the thread end once it is released.
  s_Release = true;
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(thread.Stop(0));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.Handle(), 0);
}

class THROWING_THREAD : public WORKER_THREAD {
 public:
  explicit THROWING_THREAD(int kind) : m_Kind(kind) {}
  int Run() override {
    if (m_Kind == 0) throw ERROR_STRING("Block read failed: %d", 7);
    if (m_Kind == 1) throw std::runtime_error("standard failure");
    throw 42;
  }

 private:
  int m_Kind;
};

TEST_F(WorkerThreadTest, AnExceptionLeavingRunIsLoggedAndEndsTheThread) {
  for (int kind = 0; kind < 3; ++kind) {
    THROWING_THREAD thread(kind);
    thread.Start(4096);
    EXPECT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_TRUE(thread.Stop(2000));
    EXPECT_EQ(thread.Handle(), 0);
  }
  std::string log = LogText();
  EXPECT_NE(log.find(": Block read failed: 7\r\n"), std::string::npos);
  EXPECT_NE(log.find(": standard failure\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Unknown error occurred\r\n"), std::string::npos);
}

TEST(AutoResetEvent, WakesOneWaiterAndResets) {
  AUTO_RESET_EVENT event;
  EXPECT_FALSE(event.Wait(1));
  event.Set();
  EXPECT_TRUE(event.Wait(1));
  EXPECT_FALSE(event.Wait(1));  // reset itself
  std::atomic<int> woken{0};
  std::thread a([&] {
    event.Wait();
    ++woken;
  });
  std::thread b([&] {
    event.Wait();
    ++woken;
  });
  event.Set();
  EXPECT_TRUE(Eventually([&] { return woken.load() == 1; }));
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
