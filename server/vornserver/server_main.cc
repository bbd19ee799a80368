#include "server/vornserver/server_main.h"

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/signals.h"
#include "platform/tcp_socket.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/admin_resources.h"
#include "server/admin/gateway_project_control.h"
#include "server/admin/main_frame.h"
#include "server/store/system_database.h"
#include "server/vornserver/database_start.h"
#include "server/web/html/html_entities.h"
#include "server/web/util/server_char_tables.h"
#include "server/web/util/server_log.h"

namespace vorn {

namespace {

// The web server as the main frame hosts it.
class CFrameWebServer : public CFrameServer {
 public:
  explicit CFrameWebServer(CVORNWebServer* server) : server_(server) {}
  bool Start() override { return server_->Start(); }
  void Stop() override { server_->Stop(); }
  void NotifyEndSession() override { server_->NotifyEndSession(); }
  CUserStore* user_store() override { return &server_->user_store(); }

 private:
  CVORNWebServer* server_;
};

// Runs the server inside the hidden main frame until a stop signal; the
// result is the loop's exit code (1 after a stop or a failed start).
int Run(CTerminationSignals* signals, const std::string& folder, CSystemDatabase* database,
        const std::vector<RouteEntry>& routes, const std::vector<std::string>& start_notes) {
  CVORNWebServer server(folder, database);
  server.AddRoutes(routes);
  server.AddStartNotes(start_notes);
  CFrameWebServer host(&server);
  CGatewayProjectControl projects;

  // The window system lives on this thread, the only one with a message
  // loop; the signal thread reaches the frame only by posting, the layer's
  // thread-safe way in.
  win::CScopedWindowSystem window_system;
  win::CScopedWindowDrawing drawing;
  const int result = RunMainFrame(&host, &projects, [signals](win::HWND frame) {
    // The server runs now (or the frame is already closing): signals that
    // came during the start are delivered from here on.
    signals->Start([frame](int signo) {
      if (signo == CTerminationSignals::kEndSessionSignal) {
        win::PostMessage(frame, win::WM_ENDSESSION, 1, 0);
      } else {
        win::PostMessage(frame, win::WM_COMMAND, ID_APP_EXIT_TRAY, 0);
      }
    });
  });
  // Before the window system goes: the signal thread may be posting.
  signals->Stop();
  return result;
}

}  // namespace

// A start that ends before the server's own log exists still leaves its
// reason in the log folder, where an operator looks first (a server run by
// a service manager has nobody reading its stderr).
void LogStartFailure(const std::string& folder, const std::vector<std::string>& notes,
                     const std::string& reason) {
  CServerLog log;
  log.SetFolder(folder + "log");
  for (const std::string& note : notes) log.Write("Database: " + note);
  log.Write("Server start failed: " + reason);
  log.Flush();
}

int ServerMain(const std::vector<RouteEntry>& routes) {
  // Before any thread exists, so that every later thread inherits the
  // blocked stop signals and they arrive only through the signal thread.
  CTerminationSignals signals(/*with_end_session=*/true);

  // The guard lives in the program folder, so the folder comes first: two
  // program folders are two independent servers.
  std::string folder;
  if (!GetProgramFolder(&folder)) return -1;
  CInstanceLock instance;
  switch (instance.Acquire(folder + kInstanceLockName)) {
    case CInstanceLock::Result::kAcquired:
      break;
    case CInstanceLock::Result::kHeldElsewhere:
      return 0;
    case CInstanceLock::Result::kFailed: {
      // Without the guard a second server could run on the same files and
      // start a second worker for a group; as a database does with a data
      // folder it cannot lock, the server refuses instead.
      const std::string reason = "the single-instance lock " + folder + kInstanceLockName +
                                 " cannot be taken (" + instance.failure() + ")";
      std::fprintf(stderr, "vornserver: %s\n", reason.c_str());
      LogStartFailure(folder, {}, reason);
      return -1;
    }
  }

  InitCharTables();
  InitHtmlEntities();
  // 2001 connections must be reachable whatever the shell's default limit.
  RaiseOpenFileLimit(kWantedOpenFiles);

  // Before the database opens: an empty file would start as a new database
  // and a new one must not inherit another database's mail and group files.
  // The log is not set up yet, so the notes wait for the server's start.
  std::vector<std::string> start_notes;
  const bool prepared = PrepareDatabaseFolders(folder, &start_notes);
  for (const std::string& note : start_notes)
    std::fprintf(stderr, "vornserver: %s\n", note.c_str());
  if (!prepared) {
    LogStartFailure(folder, start_notes,
                    FolderWritable(folder + "database")
                        ? "the files an earlier database left in database/ could not be moved aside"
                        : "the database folder is not a folder the server can write");
    return -1;
  }

  CSystemDatabase database;
  if (!database.Open(folder + "database/system.dbf")) {
    // A damaged database leaves the log alone (stderr says why); a folder
    // the server cannot write is worth the operator's first look.
    if (!FolderWritable(folder + "database")) {
      LogStartFailure(folder, start_notes,
                      "the database folder is not a folder the server can write");
    }
    return -1;
  }
  // The main thread loads the stores at start and stops them at the end.
  database.AttachThread();
  int result = Run(&signals, folder, &database, routes, start_notes);
  // Every handler and store has stopped: the database goes last.
  database.DetachThread();
  database.Close();
  return result;
}

}  // namespace vorn
