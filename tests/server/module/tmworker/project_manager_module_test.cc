// The worker's module inside the test process: the test plays the server
// over real sockets, so the dispatcher, the job queues and the saves at the
// end of the link run exactly as in tmworker, while the test can reach the
// stores directly.

#include "server/module/tmworker/project_manager_module.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "server/module/tmworker/link/job_workers.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CTempFolder;

using test::kStamp;
// Names both pipes: the module gets this string in its constructor and Link builds the request and
// reply paths from it, so the two ends meet only while they use the same one.
constexpr char kModuleName[] = "vorn_tmworkr#7";

// Counts the jobs that reached a handler and answers them.
std::atomic<int> g_handled{0};

// Takes the place of the real job handlers in a counting worker, so a request that passes the
// checks changes no store and still gets a normal text reply.
bool CountingHandler(JobContext& context, int32_t kind, MessageNodePtr& node) {
  // Counted before the reply goes out, so a test that has received the reply is sure to see the
  // new count.
  g_handled.fetch_add(1);
  context.service->SendStringReply(std::move(node), kMsgTextReply,
                                   ">handled " + std::to_string(kind));
  return true;
}

// A reply without its message id; in pending_ the id is the key.
struct SentReply {
  uint32_t type = 0;
  uint32_t param = 0;
  std::string payload;
};

// The first two send a message, kClosedLink shuts the test's request socket, and
// kTerminationSignal calls RequestStop from the test's thread, as no signal is raised in the
// shared process.
enum class Ending { kQuit, kSaveAndQuit, kClosedLink, kTerminationSignal };

// A module for group 7 in a fresh program folder, linked to the test.
class InProcessWorker {
 public:
  // Prepares the folders and the module but starts no thread; that is left to Link. The results of
  // the folder calls are not checked, so a second worker on the folder of an earlier one, where
  // they already exist, is built the same way.
  explicit InProcessWorker(const std::string& folder, bool counting = false) : folder_(folder) {
    CreateFolder(folder_ + "database");
    CreateFolder(folder_ + "files");
    EnsurePrivateFolder(PipeFolderPath(folder_));
    // The process id is the test's own, the same one Link passes when it accepts and connects,
    // because both ends of the link live in one process.
    module_ =
        std::make_unique<CProjectManagerModule>(kModuleName, folder_, 7, GetCurrentProcessId());
    if (counting) {
      // The handlers are replaced before Link starts the job threads, so no job of these three
      // queues can reach a real handler first.
      for (JobQueueId id : {JobQueueId::kMemory, JobQueueId::kTerm, JobQueueId::kDocument}) {
        module_->job_workers().SetHandlers(id, JobHandlerTable(13, CountingHandler));
      }
    }
  }

  // Also has to end a worker whose test stopped early at a failed ASSERT and never called End.
  // Closing the request socket makes Run return, as in Ending::kClosedLink, so the join below can
  // finish.
  ~InProcessWorker() {
    request_.Close();
    reply_.Close();
    // A std::thread destroyed while still joinable would end the whole test process. After End the
    // thread is already joined and is skipped here.
    if (runner_.joinable()) runner_.join();
  }

  // Brings the link up in the order the two sides need: job threads, listener, Run on its own
  // thread, request socket, reply socket, and a first request as proof that the module serves. A
  // false return leaves the cleaning up to the destructor.
  bool Link() {
    if (!module_->StartJobThreads()) return false;
    CLocalListener listener;
    // The test must listen before Run starts, because the module is the side that connects to the
    // request path.
    if (!listener.Listen(RequestPipePath(folder_, kModuleName))) return false;
    runner_ = std::thread([this] { run_result_ = module_->Run(); });
    if (!listener.AcceptFrom(GetCurrentProcessId(), 20000, nullptr, &request_)) {
      return false;
    }
    const std::string reply_path = ReplyPipePath(folder_, kModuleName);
    // The reply path is opened by the module on its own thread, so an early connect can find
    // nothing there. It is tried again until it succeeds or WaitFor gives up.
    if (!test::WaitFor([&] { return ConnectLocal(reply_path, GetCurrentProcessId(), &reply_); })) {
      return false;
    }
    // The first request is read only after OnStart has loaded the group;
    // until its answer the test must not touch the stores.
    SentReply reply;
    return Request(kMsgMtList, 0, "", &reply) && reply.type == kMsgJsonReply;
  }

  // Sends a request and waits for the reply with its id.
  bool Request(uint32_t type, uint32_t param, const std::string& payload, SentReply* reply) {
    // Ids start at 1, which leaves 0 to the quit and save-and-quit messages, so a wait for id 0
    // cannot pick up the answer to a request.
    const uint32_t id = next_id_++;
    if (!WritePipeMessage(request_, id, type, param, payload.data(), payload.size())) {
      return false;
    }
    return WaitReply(id, reply);
  }

  // Save-and-quit; true when the module answered it with `*reply` (it
  // stayed) instead of ending.
  bool SaveAndQuitAnswered(SentReply* reply) {
    // A module that ends instead of staying sends no reply with id 0, so WaitReply fails and the
    // result is false.
    return WritePipeMessage(request_, 0, kMsgSaveAndQuit, 0, nullptr, 0) && WaitReply(0, reply);
  }

  // Waits for the reply with `id`, keeping the others.
  bool WaitReply(uint32_t id, SentReply* reply) {
    // Replies may arrive in another order than their requests. While the test waits for 5, a reply
    // 6 is stored under its id, and a later wait for 6 returns it without reading the socket.
    while (pending_.count(id) == 0) {
      PipeMessageHeader header;
      std::string data;
      // The time limit holds for one message, not for the whole wait: each reply with another id
      // starts it again. Payloads are limited to 1 GiB.
      if (!reply_.WaitReadable(20000) || !ReadPipeMessage(reply_, &header, &data, 1u << 30)) {
        return false;
      }
      pending_[header.id] = SentReply{header.type, header.param, std::move(data)};
    }
    *reply = pending_[id];
    // Removed once handed out, so that a later wait for the same id, such as 0, reads a new reply
    // instead of getting the old one again.
    pending_.erase(id);
    return true;
  }

  // Ends the link the given way; true when Run ended in order.
  bool End(Ending ending) {
    switch (ending) {
      case Ending::kQuit:
        WritePipeMessage(request_, 0, kMsgQuit, 0, nullptr, 0);
        break;
      case Ending::kSaveAndQuit:
        WritePipeMessage(request_, 0, kMsgSaveAndQuit, 0, nullptr, 0);
        break;
      case Ending::kClosedLink:
        request_.Close();
        break;
      case Ending::kTerminationSignal:
        // What the entry's signal thread does on SIGTERM.
        module_->RequestStop();
        break;
    }
    // run_result_ has its final value only once Run has returned, so it is read after the join;
    // before that it is still the initial false. End can be called once per worker, since joining
    // a joined thread throws.
    runner_.join();
    return run_result_;
  }

  // Stays valid after End, since the module lives as long as the worker object; tests use this to
  // look at the group database once Run is over.
  CProjectManagerModule& module() { return *module_; }

 private:
  std::string folder_;
  std::unique_ptr<CProjectManagerModule> module_;
  std::thread runner_;
  std::atomic<bool> run_result_{false};
  CLocalSocket request_;
  CLocalSocket reply_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, SentReply> pending_;
};

// Fills the stores directly instead of through requests: `count` memory records, the even ones
// reviewed, and one reviewed term. With 40 the list shows 20 and 20, with 3 it would show 2
// reviewed and 1 not.
void AddRecords(CProjectManagerModule& module, int count) {
  // Languages count from 0 here and from 1 in the JSON lists, so the pair 0, 1 is listed as src 1,
  // tar 2, and the term base 1, 0 below as src 2, tar 1.
  CTMDatabase* memory = module.memories().Create(0, 1);
  // The job threads are already running, so the store may be changed only under its exclusive
  // lock. This guard lasts to the end of the function and is still held while the term base is
  // locked.
  CExclusiveLockGuard guard(memory->lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  for (int i = 0; i < count; ++i) {
    // The letters start over after 26, so record 26 has the text of record 0 again. AddRecord
    // keeps both, which is why 40 calls give 40 records in the list.
    std::u16string text = u"sentence " + std::u16string(1, u'a' + i % 26);
    std::vector<uint32_t> s, t;
    ASSERT_TRUE(memory->EncodeSentencePair(&text, &text, &s, &t));
    memory->AddRecord(kStamp, 3, i % 2 == 0, s, t, nullptr);
  }
  CTermDatabase* term_base = module.terms().Create(1, 0);
  CExclusiveLockGuard term_guard(term_base->lock());
  ASSERT_TRUE(term_guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> key;
  ASSERT_GT(term_base->EncodeTerm(u"term", &key), 0);
  term_base->AddRecord(true, u"x", key, 3, kStamp, nullptr);
}

TEST(ProjectManagerModuleTest, EveryEndingOfTheLinkSavesTheStores) {
  for (Ending ending :
       {Ending::kQuit, Ending::kSaveAndQuit, Ending::kClosedLink, Ending::kTerminationSignal}) {
    CTempFolder folder;
    {
      // The inner block destroys the first worker, with its thread and sockets, before the second
      // one uses the same folder and pipe names.
      InProcessWorker worker(folder.path());
      ASSERT_TRUE(worker.Link());
      AddRecords(worker.module(), 40);
      EXPECT_TRUE(worker.End(ending));
    }
    ASSERT_TRUE(folder.Exists("database/GROUP7.DBF")) << static_cast<int>(ending);
    InProcessWorker again(folder.path());
    ASSERT_TRUE(again.Link());
    SentReply reply;
    ASSERT_TRUE(again.Request(kMsgTmList, 0, "", &reply));
    // Of the 40 records those with an even index, 20 of them, were added as reviewed.
    EXPECT_EQ(reply.payload, "[{\"not_reviewed\":20,\"reviewed\":20,\"src\":1,\"tar\":2}]");
    ASSERT_TRUE(again.Request(kMsgMtList, 3, "", &reply));
    EXPECT_EQ(reply.payload, "[{\"not_reviewed\":0,\"reviewed\":1,\"src\":2,\"tar\":1}]");
    EXPECT_TRUE(again.End(Ending::kQuit));
  }
}

TEST(ProjectManagerModuleTest, SaveAndQuitWritesOnceAndTheStopFindsNothingNew) {
  CTempFolder folder;
  InProcessWorker worker(folder.path());
  ASSERT_TRUE(worker.Link());
  AddRecords(worker.module(), 3);
  EXPECT_TRUE(worker.End(Ending::kSaveAndQuit));
  EXPECT_TRUE(folder.Exists("database/GROUP7.DBF"));
  // OnSave wrote the file and OnStop found no change left: no second
  // replacement, so no backup of the first contents exists.
  EXPECT_FALSE(folder.Exists("database/GROUP7.DBF.BAK"));
  EXPECT_FALSE(worker.module().group_database().IsModified());
}

TEST(ProjectManagerModuleTest, AFailedSaveAtTheEndKeepsTheOldFile) {
  CTempFolder folder;
  {
    InProcessWorker worker(folder.path());
    ASSERT_TRUE(worker.Link());
    AddRecords(worker.module(), 4);
    EXPECT_TRUE(worker.End(Ending::kQuit));
  }
  // The contents of a good save with 4 records, compared below first with the live file and at the
  // end with the backup.
  const std::string first = folder.ReadFile("database/GROUP7.DBF");
  InProcessWorker worker(folder.path());
  ASSERT_TRUE(worker.Link());
  AddRecords(worker.module(), 6);
  // A folder where the new contents should go makes every save fail.
  ASSERT_TRUE(CreateFolder(folder.Path("database/GROUP7.DBF.$$$")));
  // The save-and-quit cannot save: the module stays, with its changes, and
  // answers the message with the error reply under its id 0.
  SentReply refused;
  ASSERT_TRUE(worker.SaveAndQuitAnswered(&refused));
  EXPECT_EQ(refused.type, kMsgError);
  EXPECT_EQ(refused.param, 0u);
  EXPECT_EQ(refused.payload, "");
  SentReply list;
  // A list that is still answered shows that the refused save-and-quit left the link and the job
  // threads working.
  ASSERT_TRUE(worker.Request(kMsgTmList, 0, "", &list));
  EXPECT_EQ(list.type, kMsgJsonReply);
  // A quit ends it all the same; its save fails too.
  EXPECT_TRUE(worker.End(Ending::kQuit));
  EXPECT_EQ(folder.ReadFile("database/GROUP7.DBF"), first);
  EXPECT_TRUE(worker.module().group_database().IsModified());
  ASSERT_TRUE(RemoveTree(folder.Path("database/GROUP7.DBF.$$$")));
  // With the blocking folder gone, the same database object still holds its changes and can save
  // them. The file it replaces becomes the backup, so the backup equals the first contents.
  EXPECT_TRUE(worker.module().group_database().Save());
  EXPECT_EQ(folder.ReadFile("database/GROUP7.DBF.BAK"), first);
}

TEST(ProjectManagerModuleTest, ChecksFailBeforeAnyHandlerIsReached) {
  CTempFolder folder;
  InProcessWorker worker(folder.path(), /*counting=*/true);
  ASSERT_TRUE(worker.Link());
  // The counter is shared by the whole process, so it is cleared before its value is compared with
  // this test's own count.
  g_handled.store(0);
  struct Case {
    uint32_t type;
    uint32_t param;
    std::string payload;
    uint32_t reply_type;  // kMsgError: refused
    bool handled;
  };
  // The length is passed because a string made from the literal alone would stop at the null byte
  // and hold only "x".
  const std::string record_payload("x\0r", 3);
  const std::vector<Case> cases = {
      // Jobs of the memory and term-base queues: param and payload needed.
      {kMsgGetTmRecord, 5, "a=1", kMsgTextReply, true},
      {kMsgGetTmRecord, 0, "a=1", kMsgError, false},
      {kMsgGetTmRecord, 5, "", kMsgError, false},
      {kMsgStoreTm, 0, "a=1", kMsgError, false},
      {kMsgUpdateTm, 5, "", kMsgError, false},
      {kMsgConfirmTm, 0, "", kMsgError, false},
      {kMsgRemoveTm, 0, "a=1", kMsgError, false},
      {kMsgSearchPhrase, 5, "", kMsgError, false},
      {kMsgQueryTm, 5, "q=1", kMsgTextReply, true},
      {kMsgQueryTm, 0, "q=1", kMsgError, false},
      {kMsgUploadTm, 5, "", kMsgError, false},
      {kMsgGetSentences, 0, "a", kMsgError, false},
      {kMsgGetMtRecord, 0, "a=1", kMsgError, false},
      {kMsgStoreMt, 5, "", kMsgError, false},
      {kMsgUpdateMt, 0, "a", kMsgError, false},
      {kMsgConfirmMt, 5, "", kMsgError, false},
      {kMsgRemoveMt, 0, "a", kMsgError, false},
      {kMsgQueryMt, 5, "", kMsgError, false},
      {kMsgQueryMt, 5, "q=1", kMsgTextReply, true},
      {kMsgUploadMt, 0, "a", kMsgError, false},
      {kMsgGetTerms, 5, "", kMsgError, false},
      // Document jobs.
      {kMsgGetFile, 0, "id=1", kMsgError, false},
      {kMsgGetFile, 5, "", kMsgError, false},
      {kMsgSyncFile, 0, "id=1", kMsgError, false},
      {kMsgSyncFile, 5, "id=1", kMsgTextReply, true},
      // Administration jobs: a path where one is needed.
      {kMsgFuncExportSentences, 0, "", kMsgError, false},
      {kMsgFuncImportSentences, 0, "", kMsgError, false},
      {kMsgFuncRemoveSentences, 0, "", kMsgTextReply, true},
      {kMsgFuncExportTermDatabase, 0, "", kMsgError, false},
      {kMsgFuncImportTermDatabase, 0, "", kMsgError, false},
      {kMsgFuncRemoveTerms, 0, "", kMsgTextReply, true},
      {kMsgFuncImportSentences, 0, "/tmp/x.txt", kMsgTextReply, true},
      // Inline project-file requests.
      {kMsgUploadFile, 0, record_payload, kMsgError, false},
      {kMsgUploadFile, 5, "x", kMsgError, false},
      {kMsgUploadFile, 5, std::string("x\0", 2), kMsgError, false},
      {kMsgUploadCompleted, 0, "key", kMsgError, false},
      {kMsgUploadCompleted, 5, "", kMsgError, false},
      {kMsgGetFileInfo, 5, "", kMsgError, false},
      {kMsgUpdateFileInfo, 0, record_payload, kMsgError, false},
      {kMsgRemoveFile, 0, "id=1&rid=k", kMsgError, false},
      {kMsgRemoveFile, 5, "id=0&rid=k", kMsgError, false},
      // Mounting needs a path.
      {kMsgFuncAddExtTm, 0, "", kMsgError, false},
      {kMsgFuncRemoveExtTm, 0, "", kMsgError, false},
      // Unknown types.
      {0x1000, 5, "a", kMsgError, false},
      {0x110B, 5, "a", kMsgError, false},
      {0x2006, 0, "", kMsgError, false},
      {kMsgTextReply, 0, "", kMsgError, false},
  };
  int expected_handled = 0;
  for (const Case& c : cases) {
    SentReply reply;
    ASSERT_TRUE(worker.Request(c.type, c.param, c.payload, &reply)) << std::hex << c.type;
    EXPECT_EQ(reply.type, c.reply_type) << std::hex << c.type << " " << c.param;
    if (c.reply_type == kMsgError) {
      EXPECT_EQ(reply.param, 0u);
      EXPECT_EQ(reply.payload, "");
    }
    if (c.handled) ++expected_handled;
    // Compared after each row, so a request that was refused but still reached a handler fails at
    // its own row. After the first two rows both numbers are 1, after the last one 7.
    EXPECT_EQ(g_handled.load(), expected_handled) << std::hex << c.type;
  }
  EXPECT_TRUE(worker.End(Ending::kQuit));
}

TEST(ProjectManagerModuleTest, StatisticsAndCreateAnswers) {
  CTempFolder folder;
  InProcessWorker worker(folder.path());
  ASSERT_TRUE(worker.Link());
  struct Case {
    uint32_t type;
    uint32_t param;
    uint32_t reply_type;
    std::string payload;
  };
  // The order of the rows matters, as each works on what the rows before it left. The param of a
  // create request holds the source in its upper 16 bits and the target in its lower ones: (1 <<
  // 16) | 2 answers 1 when the memory is made and 0 the second time, and a refused pair answers
  // -1. The pair 8, 1 is counted from 0 in the binary list, hence 0x00070000.
  const std::vector<Case> cases = {
      {kMsgMtList, 0, kMsgJsonReply, "[]"},
      {kMsgFuncGetMtList, 0, kMsgError, ""},
      {kMsgFuncGetTmList, 0, kMsgError, ""},
      {kMsgNewTmDatabase, (3 << 16) | 3, kMsgJsonReply, "{\"ret\":-1}"},
      {kMsgNewTmDatabase, (1 << 16) | 9, kMsgJsonReply, "{\"ret\":-1}"},
      {kMsgNewTmDatabase, (0 << 16) | 2, kMsgJsonReply, "{\"ret\":-1}"},
      {kMsgNewTmDatabase, (1 << 16) | 2, kMsgJsonReply, "{\"ret\":1}"},
      {kMsgNewTmDatabase, (1 << 16) | 2, kMsgJsonReply, "{\"ret\":0}"},
      {kMsgNewMtDatabase, (8 << 16) | 1, kMsgJsonReply, "{\"ret\":1}"},
      {kMsgTmList, 0, kMsgJsonReply, "[{\"not_reviewed\":0,\"reviewed\":0,\"src\":1,\"tar\":2}]"},
      {kMsgMtList, 9, kMsgJsonReply, "[{\"not_reviewed\":0,\"reviewed\":0,\"src\":8,\"tar\":1}]"},
      // id 0, pair 0x00070000, counts 0 and 0, empty name.
      {kMsgFuncGetMtList, 0, kMsgFuncGetMtList,
       std::string("\x01"
                   "\0\0\0\0"
                   "\0\0\x07\0"
                   "\0\0\0\0"
                   "\0\0\0\0"
                   "\0",
                   18)},
      {kMsgFuncGetExtTmList, 0, kMsgFuncGetExtTmList, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SentReply reply;
    ASSERT_TRUE(worker.Request(c.type, c.param, "", &reply));
    EXPECT_EQ(reply.type, c.reply_type) << std::hex << c.type << " " << c.param;
    EXPECT_EQ(reply.param, 0u);
    EXPECT_EQ(reply.payload, c.payload) << std::hex << c.type << " " << c.param;
  }
  // Stores created empty are not kept by a save and a load.
  EXPECT_TRUE(worker.End(Ending::kQuit));
}

TEST(ProjectManagerModuleTest, StatisticsDoNotWaitForABusyStore) {
  CTempFolder folder;
  InProcessWorker worker(folder.path());
  ASSERT_TRUE(worker.Link());
  AddRecords(worker.module(), 2);
  CTMDatabase* memory = worker.module().memories().Find(0, 1);
  ASSERT_NE(memory, nullptr);
  // `held` tells the test that the lock is taken, `release` tells the thread to let it go.
  CManualResetEvent held, release;
  std::thread importer([&] {
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    held.Set();
    release.Wait(kInfinite);
  });
  // Without this wait the list could be asked for before the thread has the lock, and would show
  // the real counts.
  ASSERT_TRUE(held.Wait(10000));
  SentReply reply;
  ASSERT_TRUE(worker.Request(kMsgTmList, 0, "", &reply));
  // The memory has two records, but its counts cannot be read while another thread holds the lock,
  // so it is listed with zeros instead of holding up the reply.
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":0,\"reviewed\":0,\"src\":1,\"tar\":2}]");
  release.Set();
  // Setting the event is not enough: the lock is released when the thread's guard goes out of
  // scope, and the join makes sure that has happened before the next request.
  importer.join();
  ASSERT_TRUE(worker.Request(kMsgTmList, 0, "", &reply));
  EXPECT_EQ(reply.payload, "[{\"not_reviewed\":1,\"reviewed\":1,\"src\":1,\"tar\":2}]");
  EXPECT_TRUE(worker.End(Ending::kQuit));
}

}  // namespace
}  // namespace vorn
