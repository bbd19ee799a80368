// vornserver: the translation team's HTTP server. Everything the program
// does at start and stop is in ServerMain; this file only names the
// portal's handlers, which live as long as the process.

#include "server/portal/start_page_dispatch.h"
#include "server/web/shell/server_main.h"

namespace {

vorn::CDefaultPageDispatch g_default_page;
vorn::CVersionDispatch g_version;

}  // namespace

int main() {
  return vorn::ServerMain({
      {vorn::RouteEntry::kExact, "/", &g_default_page, false},
      {vorn::RouteEntry::kExact, "/version", &g_version, false},
  });
}
