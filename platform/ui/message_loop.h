// The message loop of the window thread, with message filters and idle
// handlers, and the application module that keeps the loop of each thread.
//
// Run: while the queue is empty the idle handlers run (once per idle
// period: a new period starts after any message other than mouse moves and
// WM_PAINT); then GetMessage takes the next message (blocking); the filters
// see it first, from the last added to the first, and one that answers TRUE
// keeps it from TranslateMessage and DispatchMessage. WM_QUIT ends the loop
// with its wParam as the exit code.
//
// RunUntilIdle does the same without blocking and returns once the queue is
// empty and the idle handlers have run, for tests and for callers that
// must not wait.
//
// Window thread only. Filters and handlers are not owned; they may remove
// themselves while they run.

#ifndef VORN_PLATFORM_UI_MESSAGE_LOOP_H_
#define VORN_PLATFORM_UI_MESSAGE_LOOP_H_

#include <map>
#include <thread>
#include <vector>

#include "platform/ui/ui_types.h"

namespace vorn::WTL {

using win::BOOL;
using win::MSG;

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
 public:
  virtual ~CMessageLoop() = default;

  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);

  // Returns the exit code of WM_QUIT.
  int Run();
  // Dispatches what is queued, runs the idle handlers when it went idle,
  // and returns: false when WM_QUIT was taken (`exit_code` gets its code).
  bool RunUntilIdle(int* exit_code = nullptr);

  virtual BOOL PreTranslateMessage(MSG* msg);
  // Runs every idle handler; the answer (always FALSE) ends the idle period.
  virtual BOOL OnIdle(int idle_count);
  static BOOL IsIdleMessage(const MSG* msg);

  MSG m_msg;

 private:
  // Handles one taken message; false for WM_QUIT.
  bool Handle(MSG* msg);

  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_handlers_;
};

// Keeps the message loop of each thread that runs one.
class CAppModule {
 public:
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  CMessageLoop* GetMessageLoop() const;

 private:
  std::map<std::thread::id, CMessageLoop*> loops_;
};

}  // namespace vorn::WTL

#endif  // VORN_PLATFORM_UI_MESSAGE_LOOP_H_
