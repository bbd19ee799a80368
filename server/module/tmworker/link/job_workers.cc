#include "server/module/tmworker/link/job_workers.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace vorn {

CJobWorkers::CJobWorkers(const JobContext& context) : context_(context) {
  context_.stopping = &stopping_;
}

CJobWorkers::~CJobWorkers() { Stop(); }

void CJobWorkers::SetHandlers(JobQueueId queue, JobHandlerTable handlers) {
  handlers_[static_cast<int>(queue)] = std::move(handlers);
}

bool CJobWorkers::Start() {
  stopping_.store(false);
  const JobQueueId order[] = {JobQueueId::kMemory, JobQueueId::kMemory, JobQueueId::kTerm,
                              JobQueueId::kDocument};
  static_assert(kMemoryThreads == 2);
  for (JobQueueId id : order) {
    auto worker = std::make_unique<Worker>();
    worker->queue = id;
    try {
      worker->thread = std::thread(&CJobWorkers::RunWorker, this, worker.get());
    } catch (const std::system_error&) {
      Stop();
      return false;
    }
    workers_.push_back(std::move(worker));
  }
  return true;
}

void CJobWorkers::Stop() {
  stopping_.store(true);
  for (auto& worker : workers_) {
    worker->stop.store(true);
    queue(worker->queue).WakeAll();
    if (worker->thread.joinable()) worker->thread.join();
  }
  workers_.clear();
}

bool CJobWorkers::PostJob(JobQueueId id, int32_t kind, uint32_t key, MessageNodePtr& node) {
  CJobQueue& target = queue(id);
  Job* job = target.AllocJob();
  if (job == nullptr) return false;
  job->node = std::move(node);
  job->kind = kind;
  job->key = key;
  target.Push(job);
  return true;
}

void CJobWorkers::RunWorker(Worker* worker) {
  CJobQueue& source = queue(worker->queue);
  for (;;) {
    // A wake-up and the stop can come together: the jobs posted just before
    // the stop still run, since the server waits for their answers.
    const bool more = source.WaitForWork(worker->stop);
    while (Job* job = source.Pop()) {
      RunJob(worker->queue, job);
      source.FreeJob(job);
    }
    if (!more) return;
  }
}

void CJobWorkers::RunJob(JobQueueId id, Job* job) {
  const JobHandlerTable& table = handlers_[static_cast<int>(id)];
  JobHandler handler = nullptr;
  if (job->kind >= 0 && static_cast<size_t>(job->kind) < table.size()) {
    handler = table[job->kind];
  }
  if (context_.refusing != nullptr && context_.refusing->load()) handler = nullptr;
  if (handler != nullptr) {
    // No exception may end a job thread: the request is answered with the
    // error reply and the worker goes on.
    try {
      // A handler that reports failure may still hold the node; then the
      // error reply below answers it.
      handler(context_, job->kind, job->node);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tmworker: job of kind %d failed: %s\n", job->kind, e.what());
    } catch (...) {
      std::fprintf(stderr, "tmworker: job of kind %d failed\n", job->kind);
    }
  }
  if (job->node != nullptr && context_.service != nullptr) {
    context_.service->SendErrorReply(std::move(job->node));
  }
}

}  // namespace vorn
