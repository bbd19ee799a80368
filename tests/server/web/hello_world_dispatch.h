// The smallest handler: a fixed HTML page. A sample for handler authors and
// a route for smoke tests; the server binds it to no path of its own.

#ifndef VORN_TESTS_SERVER_WEB_HELLO_WORLD_DISPATCH_H_
#define VORN_TESTS_SERVER_WEB_HELLO_WORLD_DISPATCH_H_

#include "server/web/http_dispatch.h"

namespace vorn {

class CHelloWorld : public CHttpDispatch {
 public:
  // Answers "<HTML><BODY>Hello world!</BODY></HTML>" as "text/html".
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;
};

}  // namespace vorn

#endif  // VORN_TESTS_SERVER_WEB_HELLO_WORLD_DISPATCH_H_
