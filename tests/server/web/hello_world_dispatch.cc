/*
 * Puts a fixed page into the response held by the connection's context and then sends it, whatever
 * path or argument arrives; header and body are set before SendResponse.
 */
#include "tests/server/web/hello_world_dispatch.h"

#include "server/web/web_server.h"

namespace vorn {

bool CHelloWorld::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                           const std::string& path, const std::string* argument) {
  (void)path;
  (void)argument;
  CHttpContext* context = CWebServer::GetContext(connection);
  context->response().AddHeader("Content-Type", "text/html");
  context->response().SetBody("<HTML><BODY>Hello world!</BODY></HTML>");
  server->SendResponse(connection);
  return true;
}

}  // namespace vorn
