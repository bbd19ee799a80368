#include "server/module/tmworker/memory/group_commit.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// A waiter's refusal when its end lies beyond the file (see group_commit.h).
constexpr const char* kBeyondFileReason = "the journal entry ends beyond the journal file";

}  // namespace

CGroupCommit::CGroupCommit(FlushFunction flush, std::function<void()> failed)
    : flush_(std::move(flush)), failed_(std::move(failed)) {}

CGroupCommit::~CGroupCommit() { Stop(); }

bool CGroupCommit::Wait(int64_t end, std::string* reason) {
  std::unique_lock<std::mutex> lock(mu_);
  if (end <= durable_) return true;
  if (lost_) {
    *reason = lost_reason_;
    return false;
  }
  Waiter self;
  self.end = end;
  Commit(lock, &self);
  if (!self.flushed) *reason = self.reason;
  return self.flushed;
}

void CGroupCommit::WhenFlushed(int64_t end, Done done) {
  std::unique_lock<std::mutex> lock(mu_);
  if (end > durable_ && !lost_ && leader_running_) {
    auto waiter = std::make_unique<Waiter>();
    waiter->end = end;
    waiter->done = std::move(done);
    queue_.push_back(waiter.get());
    waiter.release();
    if (CallbackLeadsLocked()) lead_wake_.notify_one();
    return;
  }
  lock.unlock();
  std::string reason;
  const bool flushed = Wait(end, &reason);
  done(flushed, reason);
}

void CGroupCommit::Commit(std::unique_lock<std::mutex>& lock, Waiter* self) {
  if (self != nullptr) queue_.push_back(self);
  for (;;) {
    if (self != nullptr ? self->answered : !CallbackLeadsLocked()) return;
    if (self != nullptr && (queue_.front() != self || leading_)) {
      // A follower: the flush that runs may cover it, else it is at the
      // front for the next one.
      self->wake.wait(lock);
      continue;
    }
    // The leader: one flush for every entry appended so far, its own and
    // those of the waiters behind it. The ones that append meanwhile queue
    // up for the next flush, which the new front leads.
    leading_ = true;
    const uint64_t epoch = file_epoch_;
    // Only the leader answers while a flush runs, and a Reset moves the
    // epoch: with the epoch unchanged, these are still the queue's first.
    const size_t queued_before = queue_.size();
    lock.unlock();
    int64_t durable = 0;
    std::string reason;
    const bool flushed = flush_(&durable, &reason);
    lock.lock();
    leading_ = false;
    bool failed_now = false;
    size_t beyond = 0;
    // After a Reset the flush was of a file that no longer counts, and
    // every waiter of that file was answered.
    if (epoch == file_epoch_) {
      if (flushed) {
        durable_ = std::max(durable_, durable);
        beyond = CountBeyondFileLocked(queued_before);
      } else if (!lost_) {
        lost_ = true;
        lost_reason_ = reason;
        failed_now = true;
      }
    }
    AnswerLocked(lock, /*all_flushed=*/false, beyond);
    if (failed_now) {
      lock.unlock();
      failed_();
      lock.lock();
    }
  }
}

size_t CGroupCommit::CountBeyondFileLocked(size_t covered) const {
  size_t beyond = 0;
  for (size_t i = 0; i < covered && i < queue_.size(); ++i) {
    if (queue_[i]->end > durable_) ++beyond;
  }
  if (beyond == 0) return 0;
  assert(!"a waiter's end lies beyond the journal file it waits in");
  std::fprintf(stderr,
               "tmworker: %zu journal entries wait for bytes beyond the journal file's %lld "
               "flushed bytes; their edits are refused\n",
               beyond, static_cast<long long>(durable_));
  return covered;
}

void CGroupCommit::AnswerLocked(std::unique_lock<std::mutex>& lock, bool all_flushed,
                                size_t beyond) {
  std::vector<std::unique_ptr<Waiter>> callbacks;
  std::deque<Waiter*> still;
  for (size_t i = 0; i < queue_.size(); ++i) {
    Waiter* waiter = queue_[i];
    const bool flushed = all_flushed || waiter->end <= durable_;
    const bool refused_beyond = !flushed && i < beyond;
    if (!flushed && !lost_ && !refused_beyond) {
      still.push_back(waiter);
      continue;
    }
    waiter->flushed = flushed;
    if (!flushed) waiter->reason = refused_beyond ? kBeyondFileReason : lost_reason_;
    if (waiter->done) {
      callbacks.emplace_back(waiter);
    } else {
      waiter->answered = true;
      waiter->wake.notify_one();
    }
  }
  queue_.swap(still);
  if (!queue_.empty() && !queue_.front()->done) queue_.front()->wake.notify_one();
  if (CallbackLeadsLocked() || leader_stopping_) lead_wake_.notify_one();
  if (callbacks.empty()) return;
  // Outside the mutex, in queue order: the answers go to the reply queue,
  // and the next flush need not wait for them.
  lock.unlock();
  for (const std::unique_ptr<Waiter>& waiter : callbacks) {
    waiter->done(waiter->flushed, waiter->reason);
  }
  lock.lock();
}

bool CGroupCommit::CallbackLeadsLocked() const {
  return !leading_ && !queue_.empty() && queue_.front()->done;
}

bool CGroupCommit::HasCallbackLocked() const {
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const Waiter* waiter) { return static_cast<bool>(waiter->done); });
}

void CGroupCommit::Reset(int64_t durable) {
  std::unique_lock<std::mutex> lock(mu_);
  ++file_epoch_;
  durable_ = durable;
  AnswerLocked(lock, /*all_flushed=*/true);
}

bool CGroupCommit::lost() {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_;
}

bool CGroupCommit::Start() {
  if (leader_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    leader_stopping_ = false;
    leader_running_ = true;
  }
  try {
    leader_ = std::thread(&CGroupCommit::LeaderLoop, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mu_);
    leader_running_ = false;
    return false;
  }
  return true;
}

void CGroupCommit::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    leader_running_ = false;  // later callbacks wait on their own thread
    leader_stopping_ = true;
    lead_wake_.notify_all();
  }
  if (leader_.joinable()) leader_.join();
}

void CGroupCommit::LeaderLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Stopping, it still leads for every callback queued before the stop.
    lead_wake_.wait(lock, [this] {
      return CallbackLeadsLocked() || (leader_stopping_ && !HasCallbackLocked());
    });
    if (!CallbackLeadsLocked()) return;
    Commit(lock, nullptr);
  }
}

}  // namespace vorn
