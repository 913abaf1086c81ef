#include "platform/testing/gtk/ManagerTest.h"

#include <cctype>

namespace pltest {

void ManagerTest::SetUp() {
  if (!manager()) return;
  running_.emplace(*manager());
  if (auto why = running_->unavailable()) GTEST_SKIP() << *why;
}

std::string managerCaseName(const ::testing::TestParamInfo<ManagerCase>& info) {
  if (!info.param) return "WithoutAManager";
  std::string name = WindowManager::name(*info.param);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "Under" + name;
}

}  // namespace pltest
