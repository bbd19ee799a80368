// The window layer: a small, headless stand-in for the window system and
// the C++ window framework that the administration window is written
// against. Include this header for the whole Windows-shaped API.
//
// Where things live:
//   ui_types.h            types, handles and constants (namespace vorn::win)
//   region.h              regions as disjoint rectangles
//   window_manager.h      classes, windows, geometry, painting, the window
//                         system of the window thread (CScopedWindowSystem)
//   window_surface_hooks.h  the seam to the drawing side (device contexts,
//                         window surfaces, compositor)
//   message_queue.h       sending, posting, the queue, DefWindowProc
//   input.h               injected mouse and keys, focus, capture, cursor
//   scroll_bar.h          the standard scroll bars
//   menu.h                popup menus and TrackPopupMenu
//   modal_loop.h          modal loops, the modal driver, MessageBox
//   dialog_controls.h     buttons, radio buttons, check boxes, group box,
//                         static text and icon, list box, edit field
//   dialog_manager.h      Enter, Escape, Tab and arrows in dialogs
//   file_dialog.h         the open and save chooser with its path field
//   system_metrics.h, registry.h, theme.h
//   atl_window.h, atl_dialog.h (namespace vorn::ATL), message_loop.h,
//   splitter_window.h (namespace vorn::WTL): the framework: window
//                         wrapper, message maps, dialogs and their control
//                         tables, the message loop, the splitter
//   ui_test_support.h     pumping, injection helpers, message names
//
// Headless: there is no screen and no toolkit. What a presenter would need
// is kept behind two seams: composed window surfaces come out of the drawing
// side's compositor, and input goes in through InjectMouse/InjectKey. The
// server's frame is created hidden and stays so.
//
// Threads: one window thread owns everything and every call asserts it;
// PostMessage, PostThreadMessage and PostQuitMessage may be called from any
// thread and wake a window thread blocked in GetMessage.

#ifndef VORN_PLATFORM_UI_WIN_API_H_
#define VORN_PLATFORM_UI_WIN_API_H_

#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/region.h"
#include "platform/ui/registry.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/theme.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_surface_hooks.h"

#endif  // VORN_PLATFORM_UI_WIN_API_H_
