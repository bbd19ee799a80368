/*
 * Pumps messages for a thread: a message goes to the filters first and, if none claims it, is
 * translated and dispatched, while idle handlers run once the queue is empty. Filters and handlers
 * are held as plain pointers, so they must be removed before they are destroyed. CAppModule
 * records one loop per thread id, so code can find the loop of the thread it runs on.
 */
#include "platform/ui/message_loop.h"

#include <algorithm>

#include "platform/ui/message_queue.h"

namespace vorn::WTL {

namespace {

// Refuses null and duplicates, so one removal is enough to take an item out.
template <class T>
BOOL AddOnce(std::vector<T*>* list, T* item) {
  if (!item || std::find(list->begin(), list->end(), item) != list->end()) return 0;
  list->push_back(item);
  return 1;
}

template <class T>
BOOL RemoveItem(std::vector<T*>* list, T* item) {
  auto it = std::find(list->begin(), list->end(), item);
  if (it == list->end()) return 0;
  list->erase(it);
  return 1;
}

constexpr win::UINT kSystemTimer = 0x0118;

}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) { return AddOnce(&filters_, filter); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  return RemoveItem(&filters_, filter);
}
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  return AddOnce(&idle_handlers_, handler);
}
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  return RemoveItem(&idle_handlers_, handler);
}

BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
  // A copy: a filter may remove itself or another one.
  const std::vector<CMessageFilter*> filters = filters_;
  // The filter added last is asked first, and the first nonzero answer ends the search.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    // An earlier filter in this pass may have removed this one, and its object may be gone. A
    // filter added during the pass waits for the next message.
    if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
    if ((*it)->PreTranslateMessage(msg)) return 1;
  }
  return 0;
}

BOOL CMessageLoop::OnIdle(int /*idle_count*/) {
  const std::vector<CIdleHandler*> handlers = idle_handlers_;
  for (CIdleHandler* handler : handlers) {
    if (std::find(idle_handlers_.begin(), idle_handlers_.end(), handler) == idle_handlers_.end()) {
      continue;
    }
    handler->OnIdle();
  }
  // Zero means no more idle work, so Run makes one idle pass and then blocks.
  return 0;
}

// Messages that answer 0 do not start another idle pass, which keeps mouse movement and repainting
// from running the idle handlers over and over.
BOOL CMessageLoop::IsIdleMessage(const MSG* msg) {
  switch (msg->message) {
    case win::WM_MOUSEMOVE:
    case win::WM_NCMOUSEMOVE:
    case win::WM_PAINT:
    case kSystemTimer:
      return 0;
    default:
      return 1;
  }
}

bool CMessageLoop::Handle(MSG* msg) {
  // WM_QUIT skips filters and dispatch; the callers then read the exit code from its wParam.
  if (msg->message == win::WM_QUIT) return false;
  if (!PreTranslateMessage(msg)) {
    win::TranslateMessage(msg);
    win::DispatchMessage(msg);
  }
  return true;
}

int CMessageLoop::Run() {
  bool do_idle = true;
  int idle_count = 0;
  for (;;) {
    // The peek leaves the message in the queue for GetMessage below, which waits when there is
    // none.
    while (do_idle && !win::PeekMessage(&m_msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
      if (!OnIdle(idle_count++)) do_idle = false;
    }
    win::GetMessage(&m_msg, nullptr, 0, 0);
    if (!Handle(&m_msg)) break;
    if (IsIdleMessage(&m_msg)) {
      do_idle = true;
      idle_count = 0;
    }
  }
  return static_cast<int>(m_msg.wParam);
}

bool CMessageLoop::RunUntilIdle(int* exit_code) {
  while (win::PeekMessage(&m_msg, nullptr, 0, 0, win::PM_REMOVE)) {
    if (!Handle(&m_msg)) {
      if (exit_code) *exit_code = static_cast<int>(m_msg.wParam);
      return false;
    }
  }
  // Runs even if no message was waiting, but not after WM_QUIT.
  OnIdle(0);
  return true;
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  if (!loop) return 0;
  // emplace keeps an existing entry, so a second loop on the same thread is refused until the
  // first is removed.
  return loops_.emplace(std::this_thread::get_id(), loop).second ? 1 : 0;
}

BOOL CAppModule::RemoveMessageLoop() { return loops_.erase(std::this_thread::get_id()) ? 1 : 0; }

CMessageLoop* CAppModule::GetMessageLoop() const {
  auto it = loops_.find(std::this_thread::get_id());
  return it == loops_.end() ? nullptr : it->second;
}

}  // namespace vorn::WTL
