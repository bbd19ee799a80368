// A test build of the HTTP server core: the real CWebServer with a few test
// handlers, the static files of a given web root, and a reserved upload URL
// that exercises the size-check and body-release hooks.
//
//   /echo, /get_mail    answer "method=..|path=..|arg=..|body-length=..|body=.."
//   /params             decodes its query: one "name=value" line per pair
//   /forum/...          prefix route: "prefix=..|rest=<segment>,<segment>..|arg=.."
//   /later?ms=N         answered N ms later from another thread
//   /refuse             refuses (400)
//   /throw              throws (500)
//   /big?n=N            N bytes of text, with a zero byte when &zero=1
//   everything else     static files below the web root
//
// Header-only so that both the tests and the benchmark program can use it
// without a library of their own.

#ifndef VORN_TESTS_SERVER_WEB_TEST_SERVER_H_
#define VORN_TESTS_SERVER_WEB_TEST_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/web/static_files.h"
#include "server/web/web_server.h"
#include "shared/query_string.h"

namespace vorn::test {

inline std::string ArgumentText(const std::string* argument) {
  return argument ? *argument : "(null)";
}

class CEchoDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override {
    CHttpContext* context = CWebServer::GetContext(connection);
    const CHttpRequest& request = context->request();
    std::string text = "method=" + request.method() + "|path=" + path +
                       "|arg=" + ArgumentText(argument) +
                       "|body-length=" + std::to_string(request.body().size());
    if (request.body().size() <= 64) text += "|body=" + request.body();
    context->response().AddHeader("Content-Type", "text/plain");
    context->response().SetBody(text);
    server->SendResponse(connection);
    return true;
  }
};

class CParamsDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override {
    (void)path;
    QueryParamList params;
    if (argument) ParseQueryString(&params, *argument);
    std::string text;
    for (const QueryParam& p : params) text += p.name + "=" + p.value + "\n";
    CWebServer::GetContext(connection)->response().SetBody(text);
    server->SendResponse(connection);
    return true;
  }
};

class CPrefixDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override {
    CHttpContext* context = CWebServer::GetContext(connection);
    std::string rest;
    for (const std::string& segment : context->rest_segments())
      rest += (rest.empty() ? "" : ",") + ("<" + segment + ">");
    context->response().SetBody("prefix=" + path + "|rest=" + rest +
                                "|arg=" + ArgumentText(argument));
    server->SendResponse(connection);
    return true;
  }
};

class CRefuseDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer*, CServerBase::CConnection* connection, const std::string&,
                const std::string*) override {
    // Whatever a refusing handler leaves in the response must not leak out.
    CWebServer::GetContext(connection)->response().AddHeader("X-Refused", "1");
    return false;
  }
};

class CThrowDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer*, CServerBase::CConnection*, const std::string&,
                const std::string*) override {
    throw std::runtime_error("handler failure");
  }
};

class CBigDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string&,
                const std::string* argument) override {
    QueryParamList params;
    if (argument) ParseQueryString(&params, *argument);
    const std::string* n = GetQueryValue(params, "n");
    const std::string* zero = GetQueryValue(params, "zero");
    size_t count = n ? std::strtoul(n->c_str(), nullptr, 10) : 0;
    std::string body(count, 'x');
    for (size_t i = 0; i < count; i += 61) body[i] = static_cast<char>('a' + (i / 61) % 26);
    if (zero && *zero == "1" && count > 0) body[count / 2] = '\0';
    CWebServer::GetContext(connection)->response().SetBody(std::move(body));
    server->SendResponse(connection);
    return true;
  }
};

// Answers from its own thread after the requested delay, holding a
// reference on the connection meanwhile, like the project gateway does.
class CLaterDispatch : public CHttpDispatch {
 public:
  CLaterDispatch() : thread_([this] { Run(); }) {}
  ~CLaterDispatch() override { Shutdown(); }

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string&,
                const std::string* argument) override {
    QueryParamList params;
    if (argument) ParseQueryString(&params, *argument);
    const std::string* ms = GetQueryValue(params, "ms");
    Item item{server, connection,
              std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(ms ? std::atoi(ms->c_str()) : 0)};
    connection->AddRef();
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(item);
    }
    cv_.notify_all();
    return true;
  }

  // Sends what is due, drops the rest (releasing the references) and ends the thread.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  int sent() const { return sent_.load(); }

  // Requests taken and not yet answered or dropped.
  size_t held() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  struct Item {
    CWebServer* server;
    CServerBase::CConnection* connection;
    std::chrono::steady_clock::time_point due;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stopped_) {
        while (!items_.empty()) {
          Item item = items_.front();
          items_.pop_front();
          lock.unlock();
          item.connection->Release();
          lock.lock();
        }
        return;
      }
      if (items_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Item item = items_.front();
      if (std::chrono::steady_clock::now() < item.due) {
        cv_.wait_until(lock, item.due);
        continue;
      }
      items_.pop_front();
      lock.unlock();
      CWebServer::GetContext(item.connection)->response().SetBody("later");
      if (item.server->SendResponse(item.connection)) sent_.fetch_add(1);
      item.connection->Release();
      lock.lock();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item>
      items_;  // guarded by mu_, in order of arrival (delays are equal or growing in the tests)
  bool stopped_ = false;  // guarded by mu_
  std::atomic<int> sent_{0};
  std::thread thread_;
};

class CTestWebServer : public CWebServer {
 public:
  static constexpr const char* kReservedUploadUrl = "/upload-slot";
  static constexpr uint32_t kReservedUploadLength = 2000000;

  ~CTestWebServer() override {
    Stop();
    later_.Shutdown();
  }

  // Registers the test routes, preloads the five cached files when they
  // exist below `web_root` (a folder path ending in "/"), and listens.
  bool StartTest(const std::string& web_root, uint16_t port = 0) {
    AddExactRoute("/echo", &echo_);
    AddExactRoute("/get_mail", &echo_);
    AddExactRoute("/params", &params_);
    AddExactRoute("/later", &later_);
    AddExactRoute("/refuse", &refuse_);
    AddExactRoute("/throw", &throw_);
    AddExactRoute("/big", &big_);
    AddExactRoute(kReservedUploadUrl, &echo_);
    AddPrefixRoute("/forum", &prefix_);
    static const char* const kPreloaded[] = {"/jquery/jquery-ui.min.js", "/jquery/jquery.min.js",
                                             "/jquery/jquery.dataTables.min.js", "/css/base.css",
                                             "/css/data_table.css"};
    for (const char* url : kPreloaded) AddStaticFile(&cache_, url, web_root + (url + 1));
    files_.SetCache(&cache_);
    files_.SetDocumentRoot(web_root);
    SetDefaultDispatch(&files_);
    return StartServer(port);
  }

  // Stops the engine, then lets the later-answering thread drop what it holds.
  void StopTest() {
    Stop();
    later_.Shutdown();
  }

  bool CheckRequestSize(CHttpRequest* request, uint32_t length) override {
    if (length <= CHttpRequest::kMaxBodyLength) return true;
    if (request->url() != kReservedUploadUrl || length != kReservedUploadLength) return false;
    request->SetBodyOwner(this);
    bound_uploads_.fetch_add(1);
    return true;
  }

  void OnAccept(CConnection* connection) override {
    accepted_.fetch_add(1);
    CWebServer::OnAccept(connection);
  }

  void ReleaseRequestBody(CHttpRequest* request) override {
    (void)request;
    released_uploads_.fetch_add(1);
  }

  int bound_uploads() const { return bound_uploads_.load(); }
  int released_uploads() const { return released_uploads_.load(); }
  // Connections admitted so far (those closed at the accept not included).
  int accepted() const { return accepted_.load(); }
  CLaterDispatch& later() { return later_; }
  const StaticFileMap& cache() const { return cache_; }

 private:
  CEchoDispatch echo_;
  CParamsDispatch params_;
  CPrefixDispatch prefix_;
  CRefuseDispatch refuse_;
  CThrowDispatch throw_;
  CBigDispatch big_;
  CLaterDispatch later_;
  CHttpFileTransferDispatch files_;
  StaticFileMap cache_;
  std::atomic<int> bound_uploads_{0};
  std::atomic<int> released_uploads_{0};
  std::atomic<int> accepted_{0};
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_WEB_TEST_SERVER_H_
