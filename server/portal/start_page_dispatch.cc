#include "server/portal/start_page_dispatch.h"

#include "server/web/http_context.h"
#include "server/web/web_server.h"

namespace vorn {

CDefaultPageDispatch g_default_page_dispatch;
CVersionDispatch g_version_dispatch;

bool CDefaultPageDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                                    const std::string* argument) {
  (void)path;
  (void)argument;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr || context->request().method() != "GET" || page_path_.empty()) return false;
  return server->SendFile(connection, page_path_, "text/html");
}

bool CVersionDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                                const std::string* argument) {
  (void)path;
  (void)argument;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  context->response().AddHeader("Content-Type", "text/plain");
  context->response().SetBody(kVersionBanner);
  server->SendResponse(connection);
  return true;
}

}  // namespace vorn
