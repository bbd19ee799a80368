#include "server/web/session/password_check_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Lane = CPasswordCheckPool::Lane;

// Jobs that record the order they ran in; the first ones can be held so
// that a test fills the queues while every pool thread is busy.
class PoolRecorder {
 public:
  CPasswordCheckPool::Job Held(const std::string& name) {
    return [this, name] {
      std::unique_lock<std::mutex> lock(mu_);
      ++started_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      order_.push_back(name);
      cv_.notify_all();
    };
  }
  CPasswordCheckPool::Job Record(const std::string& name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(name);
      cv_.notify_all();
    };
  }
  // Records its start, then holds its pool thread until a job named
  // `until` has started (30 s at most), so that no more of these start
  // than there are threads the pool gave them.
  CPasswordCheckPool::Job Gate(const std::string& name, const std::string& until) {
    return [this, name, until] {
      std::unique_lock<std::mutex> lock(mu_);
      order_.push_back(name);
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(30),
                   [&] { return std::find(order_.begin(), order_.end(), until) != order_.end(); });
    };
  }
  void WaitStarted(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return started_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> WaitDone(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool released_ = false;
  std::vector<std::string> order_;
};

// While many failing addresses wait, a quiet address's job waits behind at
// most one of theirs; the failing ones still get their turns, each address
// one job at a time.
TEST(PasswordCheckPoolTest, AQuietKeyWaitsBehindABoundedShareOfSuspectOnes) {
  CPasswordCheckPool pool;
  pool.Start();
  PoolRecorder recorder;
  for (int i = 0; i < CPasswordCheckPool::kThreads; ++i) {
    ASSERT_TRUE(pool.Post(1000 + i, Lane::kQuiet, recorder.Held("busy")));
  }
  recorder.WaitStarted(CPasswordCheckPool::kThreads);
  constexpr int kSuspects = 40;
  // The suspects hold their threads until the quiet job has started: how
  // many started first counts the pool's picks, not how fast a thread came
  // from its pick to its job.
  for (int i = 0; i < kSuspects; ++i) {
    ASSERT_TRUE(pool.Post(i, Lane::kSuspect, recorder.Gate("suspect", "quiet")));
  }
  // One address's suspect jobs are bounded.
  for (size_t i = 1; i < CPasswordCheckPool::kMaxSuspectWaitingPerKey; ++i) {
    ASSERT_TRUE(pool.Post(0, Lane::kSuspect, recorder.Gate("suspect", "quiet")));
  }
  EXPECT_FALSE(pool.Post(0, Lane::kSuspect, recorder.Record("refused")));
  ASSERT_TRUE(pool.Post(5000, Lane::kQuiet, recorder.Record("quiet")));
  recorder.Release();
  const size_t total =
      CPasswordCheckPool::kThreads + kSuspects + CPasswordCheckPool::kMaxSuspectWaitingPerKey;
  std::vector<std::string> order = recorder.WaitDone(total);
  size_t quiet_at = 0;
  while (quiet_at < order.size() && order[quiet_at] != "quiet") ++quiet_at;
  ASSERT_LT(quiet_at, order.size());
  // The held ones, then at most one suspect job per picking thread.
  EXPECT_LE(quiet_at, static_cast<size_t>(2 * CPasswordCheckPool::kThreads))
      << "waited behind the suspects";
  pool.Stop();
  EXPECT_EQ(order.size(), total);
}

// In a flood's first seconds none of the new addresses has failed yet: they
// fill the quiet lane to its bound, and a key known from a recent right
// login is still taken and runs before theirs.
TEST(PasswordCheckPoolTest, AKnownKeyIsNotHeldUpByAFloodOfNewOnes) {
  CPasswordCheckPool pool;
  pool.Start();
  PoolRecorder recorder;
  for (int i = 0; i < CPasswordCheckPool::kThreads; ++i) {
    ASSERT_TRUE(pool.Post(1000 + i, Lane::kQuiet, recorder.Held("busy")));
  }
  recorder.WaitStarted(CPasswordCheckPool::kThreads);
  size_t new_jobs = 0;
  for (uint32_t key = 0; pool.Post(key, Lane::kQuiet, recorder.Gate("new", "known")); ++key) {
    ++new_jobs;
  }
  EXPECT_EQ(new_jobs, CPasswordCheckPool::kMaxWaiting) << "the lane of new keys is bounded";
  ASSERT_TRUE(pool.Post(5000, Lane::kKnown, recorder.Record("known")));
  recorder.Release();
  const size_t total = CPasswordCheckPool::kThreads + new_jobs + 1;
  std::vector<std::string> order = recorder.WaitDone(total);
  const size_t known_at = std::find(order.begin(), order.end(), "known") - order.begin();
  ASSERT_LT(known_at, order.size());
  // Only the held jobs may come first: a thread is kept for known keys.
  EXPECT_LE(known_at, static_cast<size_t>(CPasswordCheckPool::kThreads))
      << "waited behind the new keys";
  pool.Stop();
}

// A known key's check runs alone: no other lane's job starts beside it.
TEST(PasswordCheckPoolTest, NoOtherCheckStartsBesideAKnownOne) {
  CPasswordCheckPool pool;
  pool.Start();
  PoolRecorder recorder;
  ASSERT_TRUE(pool.Post(1, Lane::kKnown, recorder.Held("known")));
  recorder.WaitStarted(1);
  for (uint32_t key = 10; key < 15; ++key) {
    ASSERT_TRUE(pool.Post(key, Lane::kQuiet, recorder.Record("new")));
  }
  ASSERT_TRUE(pool.Post(20, Lane::kSuspect, recorder.Record("suspect")));
  recorder.Release();
  std::vector<std::string> order = recorder.WaitDone(7);
  EXPECT_EQ(order.front(), "known");
  pool.Stop();
}

// A key's jobs run one at a time, in order; a demoted key's waiting jobs
// move behind the quiet keys.
TEST(PasswordCheckPoolTest, OneKeysJobsRunInOrderAndDemotionMovesThem) {
  CPasswordCheckPool pool;
  pool.Start();
  PoolRecorder recorder;
  for (int i = 0; i < CPasswordCheckPool::kThreads; ++i) {
    ASSERT_TRUE(pool.Post(1000 + i, Lane::kQuiet, recorder.Held("busy")));
  }
  recorder.WaitStarted(CPasswordCheckPool::kThreads);
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(pool.Post(7, Lane::kQuiet, recorder.Record("a" + std::to_string(i))));
  pool.Demote(7);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Post(100 + i, Lane::kQuiet, recorder.Record("q")));
  recorder.Release();
  std::vector<std::string> order = recorder.WaitDone(CPasswordCheckPool::kThreads + 13);
  std::vector<std::string> of_key;
  for (const std::string& name : order) {
    if (name[0] == 'a') of_key.push_back(name);
  }
  ASSERT_EQ(of_key.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(of_key[i], "a" + std::to_string(i));
  // The first quiet job runs before the demoted key's second.
  size_t first_q = 0;
  while (order[first_q] != "q") ++first_q;
  size_t second_a = 0;
  while (order[second_a] != "a1") ++second_a;
  EXPECT_LT(first_q, second_a);
  pool.Stop();
}

}  // namespace
}  // namespace vorn
