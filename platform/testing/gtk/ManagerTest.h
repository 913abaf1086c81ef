#pragma once
// A test run once under each window manager, and where asked once without one, each case a test
// of its own: the case starts its manager before the test's body (which makes the application,
// gone before the manager), or skips the test with the reason it does not run here.
//
//   class GtkWindowDragTest : public pltest::ManagerTest {};
//   TEST_P(GtkWindowDragTest, TheTitleBarMovesTheWindow) {
//     pltest::OnScreenApp app;
//     ... if (manager()) ...
//   }
//   INSTANTIATE_TEST_SUITE_P(Managers, GtkWindowDragTest, pltest::noneAndEachManager(),
//                            pltest::managerCaseName);
//
// The cases are named WithoutAManager, UnderOpenbox, UnderXfwm4 and UnderMutter, as in
// "Managers/GtkWindowDragTest.TheTitleBarMovesTheWindow/UnderOpenbox". The on-screen tests
// register each case by that name (tests/platform/appkit/gtk/CMakeLists.txt knows these lists).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/gtk/WindowManager.h"

namespace pltest {

// A manager, or none.
using ManagerCase = std::optional<WindowManager::Kind>;

class ManagerTest : public ::testing::TestWithParam<ManagerCase> {
 protected:
  // Starts the case's manager and waits until it manages the screen; skips where it cannot.
  void SetUp() override;
  // The case's manager; nothing without one.
  const ManagerCase& manager() const { return GetParam(); }

 private:
  std::optional<WindowManager> running_;
};

// Without a manager, then under openbox, xfwm4 and mutter.
inline auto noneAndEachManager() {
  return ::testing::Values(ManagerCase{}, ManagerCase{WindowManager::Kind::openbox},
                           ManagerCase{WindowManager::Kind::xfwm4}, ManagerCase{WindowManager::Kind::mutter});
}
// Under openbox, xfwm4 and mutter.
inline auto eachManager() {
  return ::testing::Values(ManagerCase{WindowManager::Kind::openbox}, ManagerCase{WindowManager::Kind::xfwm4},
                           ManagerCase{WindowManager::Kind::mutter});
}
// "WithoutAManager", "UnderOpenbox", "UnderXfwm4", "UnderMutter".
std::string managerCaseName(const ::testing::TestParamInfo<ManagerCase>& info);
// The manager's name in GoogleTest's messages.
inline void PrintTo(WindowManager::Kind kind, std::ostream* out) {
  *out << WindowManager::name(kind);
}

}  // namespace pltest
