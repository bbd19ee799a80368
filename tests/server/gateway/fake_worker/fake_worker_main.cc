// A thin stand-in for tmworker, for the gateway's link tests: it links the
// way the real worker does (connects to the server's request socket, makes
// its reply socket and accepts the server from its parent process) and
// answers every request at once, in order:
//   - administration commands (0x2001-0x2203): their own type, the request's parameter word,
//     the payload echoed;
//   - everything else: a text reply ">" + the payload.
// A payload "sleep:<ms>" waits that long before answering; "wait:<path>"
// creates "<path>.read" (so a test knows the request is in the worker's
// hands) and stops reading until <path> exists (at most a minute), then
// answers;
// a payload "seq:..." is answered with "#<n>:" before the echo, n counting
// the "seq:" requests read before it; "silent" gets no
// answer (the worker says on its standard error that it read it); "empty"
// gets an empty text reply and "nul" the text "a", a zero
// byte, "b"; "hold" is answered only after the next request's answer (so
// replies come out of order); "hang" closes the reply socket and lingers
// 12 seconds before it exits (a worker that does not end); "die" ends the process at once (exit 9);
// "burst:<n>:..." is held until n such requests were read, then all n are
// answered with one write (the server reads them as one burst); when one
// of them ends in ":die", the process ends right behind that write (exit 9).
// "huge" answers with a header that announces a 300 MiB payload and sends nothing more;
// "reply:<type in hexadecimal>:<bytes>" answers with that type and those bytes (a reply the
// server cannot format, say). With
// VORN_FAKE_WORKER_WIRE set in its environment it answers every request with the text "<type>
// <parameter> <payload>" (both numbers in hexadecimal), so that a test sees exactly what the server
// sent. Quit (1) and save-and-quit (4) end it with 0; so does a closed socket. The group argument
// 99 exits at once without linking (a worker that dies at start). The group argument 98 ignores
// quit and save-and-quit and, when the server closes its socket, lingers 30 seconds before it exits
// (a worker that hangs while it should save). The group argument 97 links
// only once the file "link-97" is in its program folder (at most a minute):
// a worker that waits for its group's lock.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "shared/pipe_message.h"
#include "tests/support/wait_for.h"

int main(int argc, char** argv) {
  using namespace vorn;
  if (argc != 2) return 255;
  const std::string group = argv[1];
  if (group == "99") return 3;
  std::string folder;
  if (!GetProgramFolder(&folder)) return 255;
  if (group == "97" && !test::WaitFor([&] { return FileExists(folder + "link-97"); }, 60000)) {
    return 255;
  }
  const std::string name = std::string("vorn_tmworkr#") + group;
  const int server = GetParentProcessId();
  CLocalSocket request;
  if (!test::WaitFor([&] { return ConnectLocal(RequestPipePath(folder, name), server, &request); },
                     10000)) {
    return 255;
  }
  CLocalListener listener;
  CLocalSocket reply;
  if (!listener.Listen(ReplyPipePath(folder, name)) ||
      !listener.AcceptFrom(server, 5000, nullptr, &reply)) {
    return 255;
  }
  const bool wire = std::getenv("VORN_FAKE_WORKER_WIRE") != nullptr;
  const bool deaf = group == "98";
  int sequence = 0;        // "seq:" requests read so far
  PipeMessageHeader held;  // id 0: nothing held
  std::string held_payload;
  std::vector<std::pair<PipeMessageHeader, std::string>> burst;
  for (;;) {
    PipeMessageHeader header;
    std::string payload;
    if (!ReadPipeMessage(request, &header, &payload)) {
      if (deaf) std::this_thread::sleep_for(std::chrono::seconds(30));  // plays a hung worker
      return 0;
    }
    if (deaf && (header.type == kMsgQuit || header.type == kMsgSaveAndQuit)) continue;
    if (payload == "hold" && held.id == 0) {
      held = header;
      held_payload = payload;
      continue;
    }
    if (header.type == kMsgQuit || header.type == kMsgSaveAndQuit) return 0;
    if (payload.rfind("burst:", 0) == 0) {
      burst.emplace_back(header, payload);
      if (burst.size() < std::strtoul(payload.c_str() + 6, nullptr, 10)) continue;
      std::string bytes;
      bool die = false;
      for (const auto& [held_header, text] : burst) {
        const std::string answer = ">" + text;
        uint8_t head[kPipeHeaderSize];
        EncodePipeHeader({held_header.id, kMsgTextReply, 0, static_cast<uint32_t>(answer.size())},
                         head);
        bytes.append(reinterpret_cast<const char*>(head), sizeof(head));
        bytes += answer;
        die = die || (text.size() >= 4 && text.compare(text.size() - 4, 4, ":die") == 0);
      }
      burst.clear();
      if (!reply.WriteAll(bytes.data(), bytes.size())) return 0;
      if (die) std::_Exit(9);
      continue;
    }
    if (wire) {
      char head[32];
      std::snprintf(head, sizeof(head), "%x %x ", header.type, header.param);
      const std::string text = head + payload;
      if (!WritePipeMessage(reply, header.id, kMsgTextReply, 0, text.data(), text.size())) return 0;
      continue;
    }
    if (payload == "silent") {
      std::fprintf(stderr, "read the silent request\n");
      continue;
    }
    if (payload == "die") std::_Exit(9);
    if (payload == "hang") {
      reply.Close();
      std::this_thread::sleep_for(std::chrono::seconds(12));  // plays a worker that does not end
      return 0;
    }
    if (payload == "huge") {
      uint8_t head[kPipeHeaderSize];
      EncodePipeHeader({header.id, kMsgTextReply, 0, 300u * 1024 * 1024}, head);
      reply.WriteAll(head, sizeof(head));
      continue;
    }
    if (payload.rfind("reply:", 0) == 0) {
      const size_t colon = payload.find(':', 6);
      const uint32_t type = static_cast<uint32_t>(std::strtoul(payload.c_str() + 6, nullptr, 16));
      const std::string bytes = colon == std::string::npos ? "" : payload.substr(colon + 1);
      if (!WritePipeMessage(reply, header.id, type, 0, bytes.data(), bytes.size())) return 0;
      continue;
    }
    if (payload == "empty" || payload == "nul") {
      const std::string text = payload == "nul" ? std::string("a\0b", 3) : std::string();
      if (!WritePipeMessage(reply, header.id, kMsgTextReply, 0, text.data(), text.size())) return 0;
      continue;
    }
    if (payload.rfind("sleep:", 0) == 0) {
      // Plays a slow worker.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(payload.c_str() + 6)));
    }
    if (payload.rfind("wait:", 0) == 0) {
      const std::string path = payload.substr(5);
      SafeReplaceFile(path + ".read", "");
      test::WaitFor([&] { return FileExists(path); }, 60000);
    }
    if (payload.rfind("seq:", 0) == 0) payload = "#" + std::to_string(sequence++) + ":" + payload;
    for (int round = 0; round < 2; ++round) {
      if (header.type >= kMsgFuncGetMtList && header.type <= kMsgFuncRemoveSentences) {
        if (!WritePipeMessage(reply, header.id, header.type, header.param, payload.data(),
                              payload.size()))
          return 0;
      } else {
        std::string text = ">" + payload;
        if (!WritePipeMessage(reply, header.id, kMsgTextReply, 0, text.data(), text.size()))
          return 0;
      }
      if (held.id == 0) break;
      header = held;
      payload = held_payload;
      held = PipeMessageHeader();
    }
  }
}
