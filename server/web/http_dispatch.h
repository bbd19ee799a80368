// The base of every URL handler. Handler objects are process-wide: built
// before the server starts, destroyed after it has stopped; the server keeps
// only pointers to them.
//
// Threads: Dispatch runs on one of the engine's two worker threads, and both
// may run the same handler at once; a handler guards its own state with
// mutex() or with the locks of the stores it uses.

#ifndef VORN_SERVER_WEB_HTTP_DISPATCH_H_
#define VORN_SERVER_WEB_HTTP_DISPATCH_H_

#include <mutex>
#include <string>

#include "server/web/server_base.h"

namespace vorn {

class CWebServer;

class CHttpDispatch {
 public:
  CHttpDispatch() = default;
  virtual ~CHttpDispatch() = default;
  CHttpDispatch(const CHttpDispatch&) = delete;
  CHttpDispatch& operator=(const CHttpDispatch&) = delete;

  // Handles one complete request. The request and the response are in
  // CWebServer::GetContext(connection), with the target as routing read it.
  // `argument` is the query with every "+" turned into a blank and still
  // %-encoded (PlusAsBlank; split and decode it once with
  // ParseQueryString), or null when there is none or it is empty.
  //   Exact route: `path` is the %-decoded path.
  //   Prefix route: `path` is the first segment ("/forum"); the segments
  //   behind it are CHttpContext::rest_segments() (none for "/forum/"),
  //   from the same reading as every other decision, so that a handler
  //   never cuts the target again.
  // Answer with CWebServer::SendResponse or SendFile. To answer later from
  // another thread, AddRef the connection, return true, and Release it after
  // sending. Return false to refuse: the server then answers 400, so nothing
  // may have been sent. True without an answer and without a reference ends
  // the exchange silently.
  virtual bool Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                        const std::string& path, const std::string* argument) = 0;

  // Called, with mutex() held, when a connection goes whose response still
  // carries data this handler bound to it (CHttpResponse::BindDispatchData).
  virtual void ReleaseConnectionData(CWebServer* server, void* data) {
    (void)server;
    (void)data;
  }

  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTTP_DISPATCH_H_
