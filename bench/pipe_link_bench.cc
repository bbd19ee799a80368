// Round trips over the worker's link: the service of tmworker and a server
// side made of the same platform pieces, in one process, over real sockets.
// Measures framing, the hand-over to the reply writer and the socket cost
// per message, for a few payload sizes.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "server/module/tmworker/link/module_service_interface.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// Answers every request with a reply as large as the request.
class CEchoModule : public CModuleServiceInterface {
 public:
  explicit CEchoModule(const std::string& folder)
      : CModuleServiceInterface("vorn_tmworkr#1", folder, GetCurrentProcessId()) {}

 protected:
  bool OnMessage(MessageNodePtr node) override {
    std::string payload = std::move(node->payload);
    SendReplyPayload(std::move(node), kMsgTextReply, 0, std::move(payload));
    return true;
  }
};

void BM_LinkRoundTrip(benchmark::State& state) {
  std::string folder;
  if (!MakeTempFolder("/tmp/vb-", &folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  folder += "/";
  EnsurePrivateFolder(PipeFolderPath(folder));
  CEchoModule module(folder);
  CLocalListener listener;
  listener.Listen(RequestPipePath(folder, "vorn_tmworkr#1"));
  std::thread runner([&] { module.Run(); });
  CLocalSocket request, reply;
  listener.AcceptFrom(GetCurrentProcessId(), 10000, nullptr, &request);
  for (int i = 0; i < 1000 && !reply.IsOpen(); ++i) {
    if (!ConnectLocal(ReplyPipePath(folder, "vorn_tmworkr#1"), GetCurrentProcessId(), &reply)) {
      SleepMs(5);
    }
  }

  const std::string payload(static_cast<size_t>(state.range(0)), 'x');
  PipeMessageHeader header;
  std::string answer;
  uint32_t id = 0;
  for (auto _ : state) {
    ++id;
    if (!WritePipeMessage(request, id, 0x1108, 1, payload.data(), payload.size()) ||
        !ReadPipeMessage(reply, &header, &answer) || header.id != id) {
      state.SkipWithError("link failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);

  WritePipeMessage(request, 0, kMsgQuit, 0, nullptr, 0);
  runner.join();
  RemoveTree(folder);
}
BENCHMARK(BM_LinkRoundTrip)->Arg(0)->Arg(1000)->Arg(65536)->Arg(1 << 20);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
