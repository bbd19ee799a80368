// The worker link and the synchronous commands against the thin fake worker
// (fake_worker/fake_worker_main.cc): the command table on the wire, the
// time-outs, a late reply, pausing, a worker that dies (at start, with
// requests outstanding, or by a damaged reply), and web requests answered
// and released from the reader thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/sync.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_commands.h"
#include "server/gateway/project_module_registry.h"
#include "server/web/web_server.h"
#include "shared/pipe_message.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/server/gateway/test_project_server.h"
#include "tests/server/web/http_test_client.h"

namespace vorn {
namespace {

using test::CTestProjectServer;

constexpr uint32_t kListWaitMs = 20000;  // the window's wait for lists

// Posts, waits up to `wait_ms`, takes the result (when it came) and
// releases. Returns the reply type, 0 when none came in time.
uint32_t RunSync(int32_t project, const char* command, int32_t param, const char* payload,
                 uint32_t* reply_param, std::string* reply_payload,
                 uint32_t wait_ms = kListWaitMs) {
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, project, command, param, payload);
  if (waiter == nullptr) return 0;
  uint32_t type = 0;
  if (event.Wait(wait_ms)) type = TakeProjectSyncResult(waiter, reply_param, reply_payload);
  EXPECT_TRUE(ReleaseProjectSyncRequest(project, waiter));
  return type;
}

TEST(ModuleLinkTest, AdministrationCommandsTravelAsTheTableSays) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  EXPECT_FALSE(IsProjectRunning(7));
  struct Case {
    const char* command;
    int32_t param;
    const char* payload;
    uint32_t type;
    uint32_t sent_param;
    std::string sent_payload;
  };
  const Case cases[] = {
      {"func_get_mt_list", 5, nullptr, kMsgFuncGetMtList, 0, ""},
      {"func_get_tm_list", 5, "x", kMsgFuncGetTmList, 0, ""},
      {"func_get_ext_tm_list", 5, nullptr, kMsgFuncGetExtTmList, 0, ""},
      {"func_add_ext_tm", 5, "/m/a.vtm", kMsgFuncAddExtTm, 0, "/m/a.vtm"},
      {"func_remove_ext_tm", 5, "/m/a.vtm", kMsgFuncRemoveExtTm, 0, "/m/a.vtm"},
      {"func_export_term_database", 0x0001C002, "/o/t.txt", kMsgFuncExportTermDatabase, 0x0001C002,
       "/o/t.txt"},
      {"func_import_term_database", 0, "/o/t.txt", kMsgFuncImportTermDatabase, 0, "/o/t.txt"},
      {"func_remove_terms", static_cast<int32_t>(0xC0000001u), "x", kMsgFuncRemoveTerms,
       0xC0000001u, ""},
      {"func_export_sentences", 0x00018002, "/o/s.txt", kMsgFuncExportSentences, 0x00018002,
       "/o/s.txt"},
      {"func_import_sentences", 0, "/o/s.txt", kMsgFuncImportSentences, 0, "/o/s.txt"},
      {"func_remove_sentences", 0x40000001, nullptr, kMsgFuncRemoveSentences, 0x40000001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    uint32_t param = 77;
    std::string payload = "unchanged";
    EXPECT_EQ(RunSync(7, c.command, c.param, c.payload, &param, &payload), c.type);
    EXPECT_EQ(param, c.sent_param);
    EXPECT_EQ(payload, c.sent_payload);
  }
  // The first request started the worker; it still runs, and idles.
  EXPECT_TRUE(IsProjectRunning(7));
  EXPECT_TRUE(test::WaitFor([] { return IsProjectIdle(7); }));
  EXPECT_EQ(host.module_count(), 1u);
}

TEST(ModuleLinkTest, RepliesOutOfOrderFindTheirRequests) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  CManualResetEvent held_event;
  CManualResetEvent next_event;
  SyncWaiter* held = PostProjectSyncRequest(&held_event, 7, "func_add_ext_tm", 11, "hold");
  ASSERT_NE(held, nullptr);
  SyncWaiter* next = PostProjectSyncRequest(&next_event, 7, "func_export_sentences", 22, "next");
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(held_event.Wait(kListWaitMs));
  ASSERT_TRUE(next_event.Wait(kListWaitMs));
  uint32_t param = 0;
  std::string payload;
  EXPECT_EQ(TakeProjectSyncResult(held, &param, &payload), kMsgFuncAddExtTm);
  EXPECT_EQ(payload, "hold");
  EXPECT_EQ(TakeProjectSyncResult(next, &param, &payload), kMsgFuncExportSentences);
  EXPECT_EQ(param, 22u);
  EXPECT_EQ(payload, "next");
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, held));
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, next));
}

// Requests are written by the thread that posts them, without waiting for
// the worker: while it does not read, far more than its socket holds is
// posted, and every message still arrives whole and in the posting order.
TEST(ModuleLinkTest, RequestsPostedWhileTheWorkerDoesNotReadArriveWholeAndInOrder) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  const std::string go = host.program_folder() + "go";
  CManualResetEvent waiting_event;
  const std::string wait = "wait:" + go;
  SyncWaiter* waiting =
      PostProjectSyncRequest(&waiting_event, 7, "func_export_sentences", 0, wait.c_str());
  ASSERT_NE(waiting, nullptr);
  constexpr int kRequests = 40;
  std::vector<std::string> payloads;
  std::vector<std::unique_ptr<CManualResetEvent>> events;
  std::vector<SyncWaiter*> waiters;
  for (int i = 0; i < kRequests; ++i) {
    payloads.push_back("seq:" + std::to_string(i) + ":" +
                       std::string(64 * 1024 + i, static_cast<char>('a' + i % 26)));
    events.push_back(std::make_unique<CManualResetEvent>());
    waiters.push_back(PostProjectSyncRequest(events.back().get(), 7, "func_export_sentences", i,
                                             payloads.back().c_str()));
    ASSERT_NE(waiters.back(), nullptr);
  }
  // Everything was posted while the worker still waits for the file.
  EXPECT_FALSE(waiting_event.IsSet());
  ASSERT_TRUE(SafeReplaceFile(go, "go"));
  ASSERT_TRUE(waiting_event.Wait(kListWaitMs));
  uint32_t param = 0;
  std::string payload;
  EXPECT_EQ(TakeProjectSyncResult(waiting, &param, &payload), kMsgFuncExportSentences);
  EXPECT_EQ(payload, wait);
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, waiting));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(events[i]->Wait(kListWaitMs)) << i;
    EXPECT_EQ(TakeProjectSyncResult(waiters[i], &param, &payload), kMsgFuncExportSentences);
    EXPECT_EQ(param, static_cast<uint32_t>(i));
    EXPECT_TRUE(payload == "#" + std::to_string(i) + ":" + payloads[i]) << i;
    EXPECT_TRUE(ReleaseProjectSyncRequest(7, waiters[i]));
  }
}

TEST(ModuleLinkTest, UnknownWordAndNullHandles) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  uint32_t param = 5;
  std::string payload = "kept";
  EXPECT_EQ(TakeProjectSyncResult(nullptr, &param, &payload), 0u);
  EXPECT_EQ(param, 5u);
  EXPECT_EQ(payload, "kept");
  EXPECT_FALSE(ReleaseProjectSyncRequest(7, nullptr));
  // Case counts: the word is refused when it is posted, before any worker
  // sees it, and nothing stays outstanding.
  CManualResetEvent event;
  EXPECT_EQ(PostProjectSyncRequest(&event, 7, "FUNC_GET_TM_LIST", 0, nullptr), nullptr);
  EXPECT_TRUE(test::WaitFor([] { return !IsProjectRunning(7) || IsProjectIdle(7); }));
}

TEST(ModuleLinkTest, TimeOutLateReplyAndPausing) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  uint32_t param = 0;
  std::string payload;
  // Pausing a project that never ran: no link.
  EXPECT_FALSE(StopProjectIfIdle(7));

  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, 7, "func_add_ext_tm", 0, "sleep:400");
  ASSERT_NE(waiter, nullptr);
  EXPECT_FALSE(event.Wait(50));  // the caller's time-out
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, waiter));
  EXPECT_FALSE(ReleaseProjectSyncRequest(7, waiter));
  // Still outstanding: not idle, and pausing does nothing.
  EXPECT_FALSE(IsProjectIdle(7));
  EXPECT_FALSE(StopProjectIfIdle(7));
  EXPECT_TRUE(IsProjectRunning(7));
  // The late reply is dropped without setting the event.
  EXPECT_TRUE(test::WaitFor([] { return IsProjectIdle(7); }));
  EXPECT_FALSE(event.IsSet());

  const int first_pid = g_project_modules.Find(7)->worker_pid();
  EXPECT_TRUE(StopProjectIfIdle(7));
  EXPECT_FALSE(IsProjectRunning(7));
  EXPECT_TRUE(StopProjectIfIdle(7));  // not running: true at once
  // The next request starts a new worker.
  EXPECT_EQ(RunSync(7, "func_get_tm_list", 0, nullptr, &param, &payload), kMsgFuncGetTmList);
  EXPECT_NE(g_project_modules.Find(7)->worker_pid(), first_pid);
  EXPECT_EQ(host.module_count(), 1u);
}

// A stop for when the link is idle, asked for while a request is still
// outstanding, is kept and carried out by the return of that request; the
// next worker does not inherit it.
TEST(ModuleLinkTest, AStopWhenIdleWaitsForTheLastRequestInsteadOfBeingDropped) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  const std::string go = host.program_folder() + "go";
  const std::string wait = "wait:" + go;
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, 7, "func_add_ext_tm", 0, wait.c_str());
  ASSERT_NE(waiter, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return FileExists(go + ".read"); }));
  StopProjectWhenIdle(7);
  EXPECT_TRUE(IsProjectRunning(7)) << "the worker was stopped while it had a request";
  ASSERT_TRUE(SafeReplaceFile(go, "go"));
  ASSERT_TRUE(event.Wait(kListWaitMs));
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, waiter));
  EXPECT_TRUE(test::WaitFor([] { return !IsProjectRunning(7); }));

  uint32_t param = 0;
  std::string payload;
  EXPECT_EQ(RunSync(7, "func_get_tm_list", 0, nullptr, &param, &payload), kMsgFuncGetTmList);
  EXPECT_TRUE(test::WaitFor([] { return IsProjectIdle(7); }))
      << "the new worker was stopped by the old worker's stop";
  // With nothing outstanding the stop is at once.
  StopProjectWhenIdle(7);
  EXPECT_FALSE(IsProjectRunning(7));
}

TEST(ModuleLinkTest, WorkerDeathReleasesEverythingAndTheNextRequestRestarts) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  CManualResetEvent silent_event;
  CManualResetEvent die_event;
  SyncWaiter* silent = PostProjectSyncRequest(&silent_event, 7, "func_add_ext_tm", 0, "silent");
  ASSERT_NE(silent, nullptr);
  const int first_pid = g_project_modules.Find(7)->worker_pid();
  SyncWaiter* die = PostProjectSyncRequest(&die_event, 7, "func_add_ext_tm", 0, "die");
  ASSERT_NE(die, nullptr);
  EXPECT_TRUE(test::WaitFor([] { return !IsProjectRunning(7); }));
  // Nobody is signalled; the records went back.
  EXPECT_FALSE(silent_event.Wait(100));
  EXPECT_FALSE(die_event.IsSet());
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, silent));
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, die));

  uint32_t param = 0;
  std::string payload;
  EXPECT_EQ(RunSync(7, "func_add_ext_tm", 0, "again", &param, &payload), kMsgFuncAddExtTm);
  EXPECT_EQ(payload, "again");
  EXPECT_NE(g_project_modules.Find(7)->worker_pid(), first_pid);
}

TEST(ModuleLinkTest, OversizedReplyEndsTheLink) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, 7, "func_add_ext_tm", 0, "huge");
  ASSERT_NE(waiter, nullptr);
  EXPECT_TRUE(test::WaitFor([] { return !IsProjectRunning(7); }));
  EXPECT_FALSE(event.IsSet());
  ReleaseProjectSyncRequest(7, waiter);
}

TEST(ModuleLinkTest, WorkerThatDiesAtStartDoesNotLeaveTheGroupHanging) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, 99, "func_get_tm_list", 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  EXPECT_TRUE(test::WaitFor([] { return !IsProjectRunning(99); }, 10000));
  EXPECT_FALSE(event.IsSet());
  ReleaseProjectSyncRequest(99, waiter);
}

TEST(ModuleLinkTest, ConcurrentFirstRequestsStartOneWorker) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      uint32_t param = 0;
      std::string payload;
      if (RunSync(7, "func_add_ext_tm", 0, "p", &param, &payload) == kMsgFuncAddExtTm &&
          payload == "p")
        ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_EQ(host.module_count(), 1u);
}

// A worker that ignores the request to save and end (group 98 of the fake)
// holds neither the caller that pauses or removes its group, nor the other
// groups' first requests, nor the link's stop for longer than the bound:
// it is killed then, and the log says so.
TEST(ModuleLinkTest, AWorkerThatDoesNotEndIsKilledAfterTheBoundWhileOthersAreServed) {
  CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  const std::string program = host.temp().Path("tmworker.mod");
  auto alive = [&](int pid) {
    for (int found : test::FindProcesses(program)) {
      if (found == pid) return true;
    }
    return false;
  };
  auto kills = [&] {
    int count = 0;
    for (const std::string& line : host.log()) {
      if (line.rfind("Worker of group 98: did not end within ", 0) == 0 &&
          line.find(" after it was asked to save and end; killed") != std::string::npos) {
        ++count;
      }
    }
    return count;
  };
  uint32_t param = 0;
  std::string payload;
  ASSERT_EQ(RunSync(98, "func_get_tm_list", 0, nullptr, &param, &payload), kMsgFuncGetTmList);
  CModuleInterface* deaf = g_project_modules.Find(98);
  deaf->SetWorkerEndWaitMs(3000);
  const int deaf_pid = deaf->worker_pid();

  // Pausing returns while the worker still runs, and another group's first
  // request (which takes the registry's start lock) is answered meanwhile.
  // The reader frees the request just after it wakes the caller, so the
  // link is idle a moment after the answer, not with it.
  ASSERT_TRUE(test::WaitFor([] { return IsProjectIdle(98); }));
  EXPECT_TRUE(StopProjectIfIdle(98));
  EXPECT_TRUE(alive(deaf_pid)) << "the pause waited for the worker's end";
  EXPECT_EQ(RunSync(7, "func_get_tm_list", 0, nullptr, &param, &payload), kMsgFuncGetTmList);
  EXPECT_TRUE(alive(deaf_pid)) << "group 7 was served only after group 98's worker ended";
  EXPECT_EQ(kills(), 0);
  // Beyond the bound the link kills it.
  EXPECT_TRUE(test::WaitFor([&] { return !alive(deaf_pid); }, 20000));
  EXPECT_TRUE(test::WaitFor([&] { return kills() == 1; }, 20000));

  // The link's stop, as at the server's stop, is bounded the same way.
  ASSERT_EQ(RunSync(98, "func_get_tm_list", 0, nullptr, &param, &payload), kMsgFuncGetTmList);
  const int second_pid = deaf->worker_pid();
  ASSERT_NE(second_pid, deaf_pid);
  deaf->SetWorkerEndWaitMs(1000);
  deaf->Stop();
  EXPECT_FALSE(alive(second_pid));
  EXPECT_EQ(kills(), 2);
}

// ---------------------------------------------------------------------------
// Web requests through an in-process HTTP server.

// "/t/<payload>" queues "query_tm" with that payload on the link of group
// 7, or of the group given.
class CForwardDispatch : public CHttpDispatch {
 public:
  explicit CForwardDispatch(int32_t group = 7) : group_(group) {}
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string&,
                const std::string*) override {
    CModuleInterface* link = g_project_modules.GetOrStart(group_);
    const std::span<const std::string> rest = CWebServer::GetContext(connection)->rest_segments();
    return link != nullptr && rest.size() == 1 &&
           PostProjectRequest(link, server, connection, *FindProjectCommand("query_tm"), rest[0],
                              3);
  }

 private:
  const int32_t group_;
};

class CTestWebServer : public CWebServer {};

TEST(ModuleLinkTest, WebAnswersAndReleasesFromTheReaderThread) {
  CTestWebServer web;
  CForwardDispatch forward;
  web.AddPrefixRoute("/t", &forward);
  ASSERT_TRUE(web.StartServer(0));
  {
    CTestProjectServer host(VORN_FAKE_WORKER_PATH);
    test::RawReply reply = test::Get(web.port(), "/t/hello");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.Body(), ">hello");
    // An empty text is an empty body; a text ends at its first zero byte.
    reply = test::Get(web.port(), "/t/empty");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.Body(), "");
    EXPECT_EQ(test::Get(web.port(), "/t/nul").Body(), "a");

    // Clients that leave before the reply: the reader (reply after the
    // client left) and the link's end (no reply at all) drop the last
    // reference; neither may take the answer lock twice.
    for (int i = 0; i < 4; ++i) {
      CSocket gone = TcpConnectLoopback(web.port());
      std::string request = "GET /t/sleep:" + std::to_string(50 * i) + " HTTP/1.0\r\n\r\n";
      ASSERT_TRUE(TcpSendAll(gone.fd(), request.data(), request.size()));
    }
    CSocket silent = TcpConnectLoopback(web.port());
    std::string request = "GET /t/silent HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(TcpSendAll(silent.fd(), request.data(), request.size()));
    // Once the worker has read the silent request, the link holds it in
    // flight, so the stop below must release it.
    EXPECT_TRUE(test::WaitFor([&] {
      for (const std::string& line : host.log()) {
        if (line == "Worker of group 7: read the silent request") return true;
      }
      return false;
    }));
    reply = test::Get(web.port(), "/t/after");
    EXPECT_EQ(reply.Body(), ">after");
    EXPECT_TRUE(test::WaitFor([] { return g_project_modules.Find(7)->IsRunning(); }));
    // Stopping releases the silent request's connection from the link
    // thread: the client sees the connection close without an answer.
    g_project_modules.Find(7)->Stop();
    std::string bytes;
    EXPECT_EQ(TcpReceiveAll(silent.fd(), &bytes, 10000), 0);
    EXPECT_EQ(bytes, "");
  }
  web.Stop();
}

// Web requests to a worker that has not linked are answered 503 with the
// busy text once they have waited the bound, the log says so once, and
// the same worker serves what comes after it links. Group 97's stand-in
// links only once the test lets it (a worker that waits for its group's
// lock).
TEST(ModuleLinkTest, RequestsToAWorkerThatHasNotLinkedAreAnsweredBusyAfterTheBound) {
  CTestWebServer web;
  CForwardDispatch late(97);
  web.AddPrefixRoute("/w", &late);
  ASSERT_TRUE(web.StartServer(0));
  {
    CTestProjectServer host(VORN_FAKE_WORKER_PATH);
    CModuleInterface* link = g_project_modules.GetOrStart(97);
    ASSERT_NE(link, nullptr);
    link->SetUnlinkedAnswerMs(300);
    const int pid = link->worker_pid();
    std::vector<std::thread> clients;
    std::vector<test::RawReply> replies(3);
    for (size_t i = 0; i < replies.size(); ++i) {
      clients.emplace_back([&, i] { replies[i] = test::Get(web.port(), "/w/early"); });
    }
    for (std::thread& client : clients) client.join();
    for (const test::RawReply& reply : replies) {
      EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable");
      EXPECT_EQ(reply.Body(), kGroupBusyText);
    }
    size_t told = 0;
    for (const std::string& line : host.log()) {
      if (line.rfind(std::string("Worker of group 97: ") + kGroupBusyText, 0) == 0) ++told;
    }
    EXPECT_EQ(told, 1u) << "once per worker";

    ASSERT_TRUE(host.temp().WriteFile("link-97", ""));
    // Linked once the link has taken the worker's connection and removed
    // its socket: from then on requests go to the worker at once.
    EXPECT_TRUE(test::WaitFor(
        [&] { return !FileExists(RequestPipePath(host.program_folder(), "vorn_tmworkr#97")); }));
    const test::RawReply reply = test::Get(web.port(), "/w/after");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Body(), ">after");
    EXPECT_EQ(link->worker_pid(), pid);
  }
  web.Stop();
}

// Replies that arrive in one read are answered by the reader and the link's
// answer threads together: every client gets its own answer, also when the
// worker dies right behind the burst (the link's end waits for the answers
// of the burst).
TEST(ModuleLinkTest, ABurstOfRepliesIsAnsweredBesideTheReaderAlsoAtTheWorkersEnd) {
  CTestWebServer web;
  CForwardDispatch forward;
  web.AddPrefixRoute("/t", &forward);
  ASSERT_TRUE(web.StartServer(0));
  {
    CTestProjectServer host(VORN_FAKE_WORKER_PATH);
    constexpr int kClients = 12;
    // Sends one burst; true when every client got its own answer.
    auto burst = [&](bool dies) {
      std::vector<std::string> sent(kClients);
      std::vector<test::RawReply> replies(kClients);
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i) {
        sent[i] = "burst:" + std::to_string(kClients) + ":" + std::to_string(i) +
                  (dies && i == kClients / 2 ? ":die" : "");
        clients.emplace_back([&, i] { replies[i] = test::Get(web.port(), "/t/" + sent[i]); });
      }
      for (std::thread& client : clients) client.join();
      bool all = true;
      for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(replies[i].StatusLine(), "HTTP/1.0 200 OK") << i;
        EXPECT_EQ(replies[i].Body(), ">" + sent[i]);
        all = all && replies[i].Body() == ">" + sent[i];
      }
      return all;
    };
    // Which thread takes which reply is the scheduler's choice: on busy
    // cores a woken answer thread may find the reader done with many
    // bursts in a row. Bursts go until an answer thread has taken one.
    bool all_answered = true;
    int rounds = 0;
    test::WaitFor([&] {
      ++rounds;
      all_answered = burst(/*dies=*/false);
      return !all_answered || g_project_modules.Find(7)->answers_handed_off() > 0;
    });
    ASSERT_TRUE(all_answered) << "burst " << rounds;
    EXPECT_GT(g_project_modules.Find(7)->answers_handed_off(), 0u) << rounds << " bursts";
    EXPECT_TRUE(burst(/*dies=*/true));
    EXPECT_TRUE(test::WaitFor([&] {
      for (const std::string& line : host.log()) {
        if (line.find("ended without being asked, exit status 9") != std::string::npos) return true;
      }
      return false;
    }));
  }
  web.Stop();
}

}  // namespace
}  // namespace vorn
