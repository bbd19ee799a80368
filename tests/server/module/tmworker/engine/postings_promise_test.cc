// CPostingsPromise: each transition its header lists, and the one that
// threads race for (several searches that wait for the same read: one
// keeps the postings, the others find them kept).

#include "server/module/tmworker/engine/postings_promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using IntPromise = CPostingsPromise<int>;

IntPromise::Read ReadGiving(std::shared_ptr<int> postings) {
  return std::async(std::launch::deferred, [postings] { return postings; }).share();
}

const CTMDatabase* MemoryAt(uintptr_t address) {
  return reinterpret_cast<const CTMDatabase*>(address);
}

TEST(PostingsPromiseTest, EachTransitionOfTheHeader) {
  const AdoptedState at{MemoryAt(16), 3, 5, 7};
  IntPromise promise;
  EXPECT_FALSE(promise.pending());
  EXPECT_EQ(promise.For(at), nullptr);  // none

  // promised, then kept: with the state it was promised at.
  promise.Promise(ReadGiving(std::make_shared<int>(1)), at);
  EXPECT_TRUE(promise.pending());
  IntPromise::Handle handle = promise.For(AdoptedState{at.memory, at.generation, 9, 9});
  ASSERT_NE(handle, nullptr);  // edits since do not matter, the layout does
  EXPECT_EQ(handle->state.journal_size, 5u);
  EXPECT_EQ(promise.Take(handle, handle->read.get()), IntPromise::Taken::kKept);
  EXPECT_FALSE(promise.pending());
  EXPECT_EQ(promise.Take(handle, handle->read.get()), IntPromise::Taken::kTakenElsewhere);

  // A read that failed.
  promise.Promise(ReadGiving(nullptr), at);
  handle = promise.For(at);
  EXPECT_EQ(promise.Take(handle, handle->read.get()), IntPromise::Taken::kFailedRead);
  EXPECT_FALSE(promise.pending());

  // A new layout, or another memory: dropped unread.
  for (const AdoptedState& now :
       {AdoptedState{at.memory, at.generation + 1, 5, 7}, AdoptedState{MemoryAt(32), 3, 5, 7}}) {
    bool read = false;
    promise.Promise(std::async(std::launch::deferred,
                               [&read] {
                                 read = true;
                                 return std::make_shared<int>(1);
                               })
                        .share(),
                    at);
    EXPECT_EQ(promise.For(now), nullptr);
    EXPECT_FALSE(promise.pending());
    EXPECT_FALSE(read);
  }

  // A second promise replaces the first; a withdrawn one is gone.
  promise.Promise(ReadGiving(std::make_shared<int>(1)), at);
  const IntPromise::Handle first = promise.For(at);
  promise.Promise(ReadGiving(std::make_shared<int>(2)), at);
  EXPECT_EQ(promise.Take(first, first->read.get()), IntPromise::Taken::kTakenElsewhere);
  promise.Withdraw();
  EXPECT_FALSE(promise.pending());
  EXPECT_EQ(promise.For(at), nullptr);
}

TEST(PostingsPromiseTest, OfThreadsWaitingForOneReadOneKeepsThePostings) {
  constexpr int kThreads = 8;
  const AdoptedState at{MemoryAt(16), 1, 0, 1};
  std::mutex owner;  // the index's mutex_
  IntPromise promise;
  std::atomic<int> reads{0};
  promise.Promise(std::async(std::launch::deferred,
                             [&reads] {
                               reads.fetch_add(1);
                               return std::make_shared<int>(42);
                             })
                      .share(),
                  at);
  std::atomic<int> kept{0};
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      IntPromise::Handle handle;
      {
        std::lock_guard<std::mutex> lock(owner);
        handle = promise.For(at);
      }
      if (handle == nullptr) {
        elsewhere.fetch_add(1);
        return;
      }
      std::shared_ptr<int> postings = handle->read.get();  // no lock held
      std::lock_guard<std::mutex> lock(owner);
      (promise.Take(handle, postings) == IntPromise::Taken::kKept ? kept : elsewhere).fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(elsewhere.load(), kThreads - 1);
  EXPECT_EQ(reads.load(), 1);
  EXPECT_FALSE(promise.pending());
}

}  // namespace
}  // namespace vorn
