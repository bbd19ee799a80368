// The program entry of vornserver: the single-instance guard, the order in
// which the process-wide tables and the object database are brought up and
// taken down, and the hidden main frame (server/admin/main_frame.h) whose
// message loop runs on the main thread: the web server starts in the
// frame's creation and stops in its destruction.
//
// Signals stand for the tray menu and the desktop session; the signal
// thread posts them to the frame: SIGTERM, SIGINT and SIGHUP are "退出"
// (command 32776, an orderly stop); SIGUSR1 is the end of the session
// (WM_ENDSESSION: every worker saves and quits, the server keeps serving).
//
// Before system.dbf opens, database_start.h sets aside empty database files
// and, for a new system.dbf, an earlier database's mail and group files.
//
// Exit codes: 1 after a normal stop or a failed server start (a store or
// the port), 0 when another instance runs in the same program folder, -1
// (seen as 255) when the object database cannot be opened, the files that
// a new one must not inherit cannot be moved aside, or the single-instance
// lock cannot be taken for another reason than a running instance (a
// network file system without its lock service, a folder at its name).

#ifndef VORN_SERVER_VORNSERVER_SERVER_MAIN_H_
#define VORN_SERVER_VORNSERVER_SERVER_MAIN_H_

#include <vector>

#include "server/vornserver/vorn_web_server.h"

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

#endif  // VORN_SERVER_VORNSERVER_SERVER_MAIN_H_
