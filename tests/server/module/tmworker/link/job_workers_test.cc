// The fair queues: each key's jobs start in arrival order and the keys with
// waiting jobs take turns, one job each.

#include "server/module/tmworker/link/job_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Records the order in which jobs start. A job whose label begins with '*'
// holds its thread until Release, so the test can queue jobs behind it.
struct StartRecorder {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> started;
  bool released = false;

  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return started.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    changed.notify_all();
  }
};

StartRecorder* g_recorder = nullptr;

// Any kind that the test's table covers.
constexpr int32_t kRecordedKind = 6;

bool RecordingHandler(JobContext&, int32_t, MessageNodePtr& node) {
  std::unique_lock<std::mutex> lock(g_recorder->mu);
  g_recorder->started.push_back(node->payload);
  g_recorder->changed.notify_all();
  if (!node->payload.empty() && node->payload[0] == '*') {
    g_recorder->changed.wait(lock, [] { return g_recorder->released; });
  }
  node.reset();  // answered
  return true;
}

class JobWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &recorder_;
    workers_.SetHandlers(JobQueueId::kTerm, JobHandlerTable(12, RecordingHandler));
    ASSERT_TRUE(workers_.Start());
  }
  void TearDown() override {
    recorder_.Release();
    workers_.Stop();
    g_recorder = nullptr;
  }

  void Post(uint32_t key, const std::string& label) {
    auto node = std::make_unique<MessageNode>();
    node->payload = label;
    ASSERT_TRUE(workers_.PostJob(JobQueueId::kTerm, kRecordedKind, key, node));
    EXPECT_EQ(node, nullptr);
  }

  // Occupies the single term-base thread.
  void Block() {
    Post(99, "*busy");
    ASSERT_TRUE(recorder_.WaitForCount(1));
  }

  std::vector<std::string> StartedAfterFirst() {
    std::lock_guard<std::mutex> lock(recorder_.mu);
    return std::vector<std::string>(recorder_.started.begin() + 1, recorder_.started.end());
  }

  StartRecorder recorder_;
  CJobWorkers workers_{JobContext{}};
};

TEST_F(JobWorkersTest, KeysTakeTurnsOneJobEach) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> posts;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{1, "A1"}, {1, "A2"}, {1, "A3"}, {1, "A4"}, {1, "A5"}, {2, "B1"}},
       {"A1", "B1", "A2", "A3", "A4", "A5"}},
      {{{1, "A1"}, {2, "B1"}, {1, "A2"}, {3, "C1"}}, {"A1", "B1", "C1", "A2"}},
  };
  for (const Case& c : cases) {
    recorder_.started.clear();
    recorder_.released = false;
    Block();
    for (const auto& [key, label] : c.posts) Post(key, label);
    recorder_.Release();
    ASSERT_TRUE(recorder_.WaitForCount(c.posts.size() + 1));
    EXPECT_EQ(StartedAfterFirst(), c.expected);
  }
}

TEST_F(JobWorkersTest, AJobOnAnIdleQueueStartsAtOnce) {
  Post(1, "*A1");
  ASSERT_TRUE(recorder_.WaitForCount(1));
  Post(1, "A2");
  Post(2, "B1");
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForCount(3));
  EXPECT_EQ(recorder_.started, (std::vector<std::string>{"*A1", "A2", "B1"}));
}

TEST_F(JobWorkersTest, MoreJobsThanCountedWakeUpsAllRun) {
  Block();
  for (int i = 0; i < 1200; ++i) Post(static_cast<uint32_t>(i % 7), "job");
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForCount(1201));
}

TEST(JobQueueTest, DroppedJobsFreeTheirRequests) {
  CJobQueue queue;
  for (uint32_t key : {1u, 2u, 1u}) {
    Job* job = queue.AllocJob();
    ASSERT_NE(job, nullptr);
    job->key = key;
    job->node = std::make_unique<MessageNode>();
    queue.Push(job);
  }
  Job* first = queue.Pop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->key, 1u);
  queue.FreeJob(first);
  // The free list gives the job back for the next request.
  EXPECT_EQ(queue.AllocJob(), first);
  queue.FreeJob(first);
  EXPECT_EQ(queue.WaitingCount(), 2u);
  // The destructor drops the two waiting jobs; LeakSanitizer checks that
  // their nodes go with them.
}

// A job posted right before the stop runs: the wake-up and the stop may
// reach an idle thread together, and the job's answer is still awaited.
TEST(JobWorkersStopTest, AJobPostedJustBeforeTheStopRuns) {
  StartRecorder recorder;
  g_recorder = &recorder;
  for (int round = 0; round < 200; ++round) {
    CJobWorkers workers{JobContext{}};
    workers.SetHandlers(JobQueueId::kTerm, JobHandlerTable(12, RecordingHandler));
    ASSERT_TRUE(workers.Start());
    auto node = std::make_unique<MessageNode>();
    node->payload = "last";
    ASSERT_TRUE(workers.PostJob(JobQueueId::kTerm, kRecordedKind, 1, node));
    workers.Stop();
    std::lock_guard<std::mutex> lock(recorder.mu);
    ASSERT_EQ(recorder.started.size(), static_cast<size_t>(round + 1)) << "round " << round;
  }
  g_recorder = nullptr;
}

}  // namespace
}  // namespace vorn
