// CModuleServiceInterface inside the test process: the test plays the
// server over real sockets, and a small module stands in for the
// dispatcher, so the service's own rules can be driven directly.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "server/module/tmworker/link/module_service_interface.h"
#include "shared/pipe_message.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace vorn {
namespace {

using test::CTempFolder;

// Request types understood by the test module.
constexpr uint32_t kBigReply = 0x7001;    // reply of `param` bytes
constexpr uint32_t kLaterReply = 0x7002;  // reply from another thread, after a kCString one
constexpr uint32_t kCString = 0x7003;     // reply up to the first zero
constexpr uint32_t kThrow = 0x7004;       // OnMessage throws
constexpr uint32_t kStopLoop = 0x7005;    // OnMessage returns false

class CTestModule : public CModuleServiceInterface {
 public:
  explicit CTestModule(const std::string& folder)
      : CModuleServiceInterface("vorn_tmworkr#1", folder, GetCurrentProcessId()) {}
  ~CTestModule() override {
    for (auto& t : later_) t.join();
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  using CModuleServiceInterface::AllocNode;
  using CModuleServiceInterface::FreeNode;

 protected:
  bool OnMessage(MessageNodePtr node) override {
    Note("message");
    switch (node->type) {
      case kBigReply: {
        std::string data(node->param, static_cast<char>('a' + node->id % 26));
        SendReplyPayload(std::move(node), 0x80000001u, 0, std::move(data));
        return true;
      }
      case kLaterReply: {
        // As a job thread does: the node travels, the reply comes later.
        std::shared_ptr<MessageNode> held(node.release());
        later_.emplace_back([this, held] {
          // Still held while a later request is answered.
          c_string_answered_.Wait(10000);
          MessageNodePtr back(new MessageNode(*held));
          SendStringReply(std::move(back), kMsgTextReply, ">OK");
        });
        return true;
      }
      case kCString:
        SendReply(std::move(node), kMsgTextReply, 7, "abc\0def", -1);
        c_string_answered_.Set();
        return true;
      case kThrow:
        throw std::runtime_error("handler failed");
      case kStopLoop:
        FreeNode(std::move(node));
        return false;
      default:
        SendErrorReply(std::move(node));
        return true;
    }
  }
  bool OnSave() override {
    Note("save");
    return true;
  }
  void OnStart() override { Note("start"); }
  void OnStop() override { Note("stop"); }

 private:
  void Note(const char* event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
  }

  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::thread> later_;  // only touched on the Run thread
  CManualResetEvent c_string_answered_;
};

// The server's side, in this process.
class ModuleServiceTest : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(EnsurePrivateFolder(PipeFolderPath(tmp_.path())));
    module_ = std::make_unique<CTestModule>(tmp_.path());
  }

  void TearDown() override {
    request_.Close();
    reply_.Close();
    if (runner_.joinable()) runner_.join();
  }

  // Starts Run on its own thread and connects both sockets.
  void Link() {
    CLocalListener listener;
    ASSERT_TRUE(listener.Listen(RequestPipePath(tmp_.path(), "vorn_tmworkr#1")));
    runner_ = std::thread([this] { run_result_ = module_->Run(); });
    ASSERT_TRUE(listener.AcceptFrom(GetCurrentProcessId(), 10000, nullptr, &request_));
    const std::string reply_path = ReplyPipePath(tmp_.path(), "vorn_tmworkr#1");
    ASSERT_TRUE(
        test::WaitFor([&] { return ConnectLocal(reply_path, GetCurrentProcessId(), &reply_); }));
  }

  bool Send(uint32_t id, uint32_t type, uint32_t param, const std::string& payload = "") {
    return WritePipeMessage(request_, id, type, param, payload.data(), payload.size());
  }

  bool Read(PipeMessageHeader* header, std::string* payload) {
    return reply_.WaitReadable(10000) && ReadPipeMessage(reply_, header, payload, 1u << 30);
  }

  // Ends Run and returns its result.
  bool Finish() {
    runner_.join();
    return run_result_;
  }

  CTempFolder tmp_;
  std::unique_ptr<CTestModule> module_;
  std::thread runner_;
  std::atomic<bool> run_result_{false};
  CLocalSocket request_;
  CLocalSocket reply_;
};

TEST_F(ModuleServiceTest, FortyLargeRepliesWhileWriterIsBlockedAllArriveInOrder) {
  Link();
  // Each reply is far larger than what the socket holds, so the writer
  // blocks on the first ones while the rest pile up in its queue, more than
  // its 32 wake-ups.
  constexpr uint32_t kSize = 100000;
  for (uint32_t id = 1; id <= 40; ++id) ASSERT_TRUE(Send(id, kBigReply, kSize));
  // One more request behind them: once it is handled, all forty are queued.
  ASSERT_TRUE(Send(41, kBigReply, 1));
  // Its events: "start" and one "message" per request.
  ASSERT_TRUE(test::WaitFor([&] { return module_->Events().size() == 1 + 41; }));
  for (uint32_t id = 1; id <= 41; ++id) {
    PipeMessageHeader header;
    std::string payload;
    ASSERT_TRUE(Read(&header, &payload));
    EXPECT_EQ(header.id, id);
    EXPECT_EQ(header.type, 0x80000001u);
    ASSERT_EQ(payload.size(), id == 41 ? 1u : kSize);
    EXPECT_EQ(payload[0], static_cast<char>('a' + id % 26));
  }
  ASSERT_TRUE(Send(0, kMsgQuit, 0));
  EXPECT_TRUE(Finish());
  EXPECT_EQ(module_->Events().front(), "start");
  EXPECT_EQ(module_->Events().back(), "stop");
}

TEST_F(ModuleServiceTest, RepliesFromOtherThreadsAndCutAtZero) {
  Link();
  ASSERT_TRUE(Send(10, kLaterReply, 0));
  ASSERT_TRUE(Send(11, kCString, 0));
  PipeMessageHeader header;
  std::string payload;
  // The later reply overtakes nothing: 11 comes first, then 10.
  ASSERT_TRUE(Read(&header, &payload));
  EXPECT_EQ(header.id, 11u);
  EXPECT_EQ(header.param, 7u);
  EXPECT_EQ(payload, "abc");
  ASSERT_TRUE(Read(&header, &payload));
  EXPECT_EQ(header.id, 10u);
  EXPECT_EQ(header.type, kMsgTextReply);
  EXPECT_EQ(payload, ">OK");
  ASSERT_TRUE(Send(0, kMsgQuit, 0));
  EXPECT_TRUE(Finish());
}

TEST_F(ModuleServiceTest, FailingHandlerStillAnswersAndLinkStaysUp) {
  Link();
  ASSERT_TRUE(Send(5, kThrow, 0));
  PipeMessageHeader header;
  std::string payload;
  ASSERT_TRUE(Read(&header, &payload));
  EXPECT_EQ(header.id, 5u);
  EXPECT_EQ(header.type, kMsgError);
  ASSERT_TRUE(Send(6, 0x1234, 0));
  ASSERT_TRUE(Read(&header, &payload));
  EXPECT_EQ(header.id, 6u);
  ASSERT_TRUE(Send(0, kMsgQuit, 0));
  EXPECT_TRUE(Finish());
}

TEST_F(ModuleServiceTest, HooksRunInOrderForEachEnd) {
  struct Case {
    const char* name;
    std::function<void(ModuleServiceTest&)> end;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"quit",
       [](ModuleServiceTest& t) { ASSERT_TRUE(t.Send(0, kMsgQuit, 0)); },
       {"start", "message", "stop"}},
      {"save and quit",
       [](ModuleServiceTest& t) { ASSERT_TRUE(t.Send(0, kMsgSaveAndQuit, 0)); },
       {"start", "message", "save", "stop"}},
      {"server gone",
       [](ModuleServiceTest& t) { t.request_.Close(); },
       {"start", "message", "stop"}},
      {"stop requested",
       [](ModuleServiceTest& t) { t.module_->RequestStop(); },
       {"start", "message", "stop"}},
      {"handler ends the loop",
       [](ModuleServiceTest& t) { ASSERT_TRUE(t.Send(3, kStopLoop, 0)); },
       {"start", "message", "message", "stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Link();
    ASSERT_TRUE(Send(1, 0x1234, 0));
    PipeMessageHeader header;
    std::string payload;
    ASSERT_TRUE(Read(&header, &payload));
    c.end(*this);
    EXPECT_TRUE(Finish());
    EXPECT_EQ(module_->Events(), c.events);
  }
}

TEST_F(ModuleServiceTest, NoHookRunsWhenTheLinkIsNotEstablished) {
  CLocalListener listener;
  ASSERT_TRUE(listener.Listen(RequestPipePath(tmp_.path(), "vorn_tmworkr#1")));
  runner_ = std::thread([this] { run_result_ = module_->Run(); });
  ASSERT_TRUE(listener.AcceptFrom(GetCurrentProcessId(), 10000, nullptr, &request_));
  // Connected to the request socket, waiting for us on the reply socket:
  // a stop now ends the wait at once, without OnStart.
  ASSERT_TRUE(
      test::WaitFor([&] { return FileExists(ReplyPipePath(tmp_.path(), "vorn_tmworkr#1")); }));
  module_->RequestStop();
  EXPECT_FALSE(Finish());
  EXPECT_TRUE(module_->Events().empty());
  EXPECT_FALSE(FileExists(ReplyPipePath(tmp_.path(), "vorn_tmworkr#1")));
}

TEST_F(ModuleServiceTest, RecycledNodesKeepOnlySmallBuffers) {
  MessageNodePtr node = module_->AllocNode();
  ASSERT_TRUE(node);
  node->payload.assign(65536, 'x');
  const size_t kept_capacity = node->payload.capacity();
  MessageNode* raw = node.get();
  module_->FreeNode(std::move(node));
  node = module_->AllocNode();
  ASSERT_EQ(node.get(), raw);  // reused
  EXPECT_TRUE(node->payload.empty());
  EXPECT_EQ(node->payload.capacity(), kept_capacity);

  node->payload.assign(100000, 'x');
  module_->FreeNode(std::move(node));
  node = module_->AllocNode();
  ASSERT_EQ(node.get(), raw);
  EXPECT_LT(node->payload.capacity(), 65536u);
  EXPECT_EQ(node->id, 0u);
  EXPECT_EQ(node->type, 0u);
}

}  // namespace
}  // namespace vorn
