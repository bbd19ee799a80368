#include "server/module/tmworker/project_manager_module.h"

#include <utility>

namespace vorn {

CProjectManagerModule::CProjectManagerModule(std::string module_name,
                                             std::string program_folder,
                                             int32_t group)
    : CModuleServiceInterface(std::move(module_name),
                              std::move(program_folder)),
      group_(group) {}

CProjectManagerModule::~CProjectManagerModule() = default;

bool CProjectManagerModule::StartJobThreads() { return true; }

void CProjectManagerModule::StopJobThreads() {}

bool CProjectManagerModule::OnMessage(MessageNodePtr node) {
  SendErrorReply(std::move(node));
  return true;
}

}  // namespace vorn
