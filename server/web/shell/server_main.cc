#include "server/web/shell/server_main.h"

#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/signals.h"
#include "platform/tcp_socket.h"
#include "server/web/html/html_entities.h"
#include "server/web/util/server_char_tables.h"
#include "server/store/system_database.h"

namespace vorn {

namespace {

// Runs the server until a stop signal; the result is the exit code.
int Run(CTerminationSignals* signals, const std::string& folder, CSystemDatabase* database,
        const std::vector<RouteEntry>& routes) {
  CVORNWebServer server(folder, database);
  server.AddRoutes(routes);
  if (!server.Start()) {
    server.Stop();
    return 1;
  }

  std::mutex mu;
  std::condition_variable stop_cv;
  bool stop = false;
  // Signals that came during the start are delivered now.
  signals->Start([&](int signo) {
    if (signo == CTerminationSignals::kEndSessionSignal) {
      server.NotifyEndSession();
      return;
    }
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    stop_cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    stop_cv.wait(lock, [&] { return stop; });
  }
  signals->Stop();
  server.Stop();
  return 1;
}

}  // namespace

int ServerMain(const std::vector<RouteEntry>& routes) {
  // Before any thread exists, so that every later thread inherits the
  // blocked stop signals and they arrive only through the signal thread.
  CTerminationSignals signals(/*with_end_session=*/true);

  // The guard lives in the program folder, so the folder comes first: two
  // program folders are two independent servers.
  std::string folder;
  if (!GetProgramFolder(&folder)) return -1;
  CInstanceLock instance;
  if (instance.Acquire(folder + kInstanceLockName) == CInstanceLock::Result::kHeldElsewhere) return 0;

  InitCharTables();
  InitHtmlEntities();
  // 2001 connections must be reachable whatever the shell's default limit.
  RaiseOpenFileLimit(kWantedOpenFiles);

  CSystemDatabase database;
  if (!database.Open(folder + "database/system.dbf")) return -1;
  // The main thread loads the stores at start and stops them at the end.
  database.AttachThread();
  int result = Run(&signals, folder, &database, routes);
  // Every handler and store has stopped: the database goes last.
  database.DetachThread();
  database.Close();
  return result;
}

}  // namespace vorn
