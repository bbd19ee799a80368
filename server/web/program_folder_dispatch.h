// A handler that reads files below the program folder (HTML templates, a
// start page) is told the folder once, after it is known and before the
// first request; the server's start runs this pass over every bound
// handler. Handler objects are built before the program folder is known,
// which is why this is a pass and not a constructor argument.

#ifndef VORN_SERVER_WEB_PROGRAM_FOLDER_DISPATCH_H_
#define VORN_SERVER_WEB_PROGRAM_FOLDER_DISPATCH_H_

#include <string>

namespace vorn {

class CProgramFolderDispatchInterface {
 public:
  virtual ~CProgramFolderDispatchInterface() = default;
  // `program_folder` ends in '/'. Runs on the main thread before the engine
  // starts. A file that cannot be read is the handler's own matter; it must
  // not stop the server.
  virtual void LoadFiles(const std::string& program_folder) = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_PROGRAM_FOLDER_DISPATCH_H_
