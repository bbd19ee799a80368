// A counted reference on a connection, for a handler that answers later
// from another thread: the handler takes a hold before it returns true, the
// thread that answers drops it after sending. Copying takes another
// reference and destruction gives it back, so a hold can travel inside a
// queued job and a job dropped unrun still lets its connection go.
//
// Threads: like a value, one thread at a time per hold; the count itself is
// interlocked. The last reference tears the connection down (see
// CServerBase::CConnection::Release), so a hold must not outlive the
// server's engine being torn down by ReleaseAllConnections.

#ifndef VORN_SERVER_WEB_CONNECTION_HOLD_H_
#define VORN_SERVER_WEB_CONNECTION_HOLD_H_

#include <utility>

#include "server/web/server_base.h"

namespace vorn {

class CConnectionHold {
 public:
  CConnectionHold() = default;
  explicit CConnectionHold(CServerBase::CConnection* connection) : connection_(connection) {
    if (connection_ != nullptr) connection_->AddRef();
  }
  CConnectionHold(const CConnectionHold& other) : CConnectionHold(other.connection_) {}
  CConnectionHold(CConnectionHold&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  CConnectionHold& operator=(CConnectionHold other) noexcept {
    std::swap(connection_, other.connection_);
    return *this;
  }
  ~CConnectionHold() {
    if (connection_ != nullptr) connection_->Release();
  }

  CServerBase::CConnection* get() const { return connection_; }

 private:
  CServerBase::CConnection* connection_ = nullptr;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_CONNECTION_HOLD_H_
