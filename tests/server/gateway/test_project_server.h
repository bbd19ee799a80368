// A small host for the gateway in tests: a program folder under /tmp with a
// worker program copied in as "tmworker.mod" (the thin fake or the real
// tmworker), the module list, an upload-slot table and the log lines. It registers itself with the
// process-wide worker registry for its lifetime; the destructor stops every link.

#ifndef VORN_TESTS_SERVER_GATEWAY_TEST_PROJECT_SERVER_H_
#define VORN_TESTS_SERVER_GATEWAY_TEST_PROJECT_SERVER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_module_registry.h"
#include "server/gateway/project_server.h"
#include "server/gateway/upload_slots.h"
#include "server/store/system_database.h"
#include "server/store/user_store.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {

class CTestProjectServer : public CProjectServerInterface {
 public:
  explicit CTestProjectServer(const std::string& worker_program) {
    CreateFolder(temp_.Path("database"));
    CreateFolder(temp_.Path("files"));
    CopyFile(worker_program, temp_.Path("tmworker.mod"), true);
    g_project_modules.SetServer(this);
  }
  ~CTestProjectServer() override {
    g_project_modules.SetServer(nullptr);
    std::vector<std::unique_ptr<CModuleInterface>> links;
    {
      std::lock_guard<std::mutex> lock(mu_);
      links.swap(links_);
    }
    links.clear();  // each stops its worker
  }

  CSessionInfo* GetSession(CServerBase::CConnection*, CSessionInfo*) override { return nullptr; }
  CUserStore& user_store() override { return users_; }
  const std::string& program_folder() const override { return temp_.path(); }
  void AddModule(std::unique_ptr<CModuleInterface> link) override {
    std::lock_guard<std::mutex> lock(mu_);
    links_.push_back(std::move(link));
  }
  CUploadSlotTable& upload_slots() override { return slots_; }
  bool LogString(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(text);
    return true;
  }
  // The lines logged so far.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  size_t module_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return links_.size();
  }
  CTempFolder& temp() { return temp_; }

 private:
  CTempFolder temp_;
  CSystemDatabase database_;  // never opened: the fake host looks up no user
  CUserStore users_{&database_};
  CUploadSlotTable slots_;
  std::mutex mu_;
  std::vector<std::unique_ptr<CModuleInterface>> links_;
  std::vector<std::string> log_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_GATEWAY_TEST_PROJECT_SERVER_H_
