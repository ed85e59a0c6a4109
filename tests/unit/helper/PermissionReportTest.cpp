#include "shared/PermissionReport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "Permissions.hpp"

using namespace vorn;
using namespace std::chrono_literals;

TEST(AnswerWithin, AnswerFailureAndSilence) {
  EXPECT_EQ(answerWithin<int>(5s, "vorn.test", -1, [] { return 7; }), 7);
  EXPECT_EQ(answerWithin<int>(5s, "vorn.test", -1, []() -> int { throw std::runtime_error("no"); }), -1);
  // A check that never answers: the fallback, once the limit has passed.
  auto never = std::make_shared<std::promise<int>>();
  EXPECT_EQ(answerWithin<int>(50ms, "vorn.test", -1, [never] { return never->get_future().get(); }), -1);
}

TEST(ScreenCaptureWorks, PreflightOnlyNeverTouchesTheService) {
  ASSERT_EQ(setenv("VORN_PERM_PREFLIGHT_ONLY", "1", 1), 0);
  EXPECT_TRUE(screenCaptureWorks());
  unsetenv("VORN_PERM_PREFLIGHT_ONLY");
}

TEST(AuthorizationWord, Words) {
  EXPECT_STREQ(authorizationWord(Authorization::granted), "granted");
  EXPECT_STREQ(authorizationWord(Authorization::denied), "denied");
  EXPECT_STREQ(authorizationWord(Authorization::undetermined), "undetermined");
}
