// The program entry of vornserver: the single-instance guard, the order in
// which the process-wide tables and the object database are brought up and
// taken down, and the wait for the stop signals.
//
// Signals stand for the tray menu and the desktop session: SIGTERM, SIGINT
// and SIGHUP are "退出" (an orderly stop); SIGUSR1 is the end of the
// session (every worker saves and quits, the server keeps serving).
//
// Exit codes: 1 after a normal stop or a failed server start (a store or
// the port), 0 when another instance runs in the same program folder, -1
// (seen as 255) when the object database cannot be opened.

#ifndef VORN_SERVER_WEB_SHELL_SERVER_MAIN_H_
#define VORN_SERVER_WEB_SHELL_SERVER_MAIN_H_

#include <vector>

#include "server/web/shell/vorn_web_server.h"

namespace vorn {

// The lock file in the program folder that keeps a second instance out.
constexpr const char* kInstanceLockName = "__vorn_server_is_running__";
// Descriptors the server asks for: 2001 connections, their answers' files
// and the workers' sockets.
constexpr size_t kWantedOpenFiles = 8192;

// Runs the server; `routes` are bound after the server's own. Returns the
// exit code.
int ServerMain(const std::vector<RouteEntry>& routes = {});

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SHELL_SERVER_MAIN_H_
