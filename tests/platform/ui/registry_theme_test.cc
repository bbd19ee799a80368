/*
 * Checks registry values, themes, system metrics and colours through Win32-style calls. The
 * registry is expected to start empty and themes to start off, so a test changes a setting with
 * its setter and reads it back. Each test gets its own CScopedWindowSystem through the fixture.
 * Opened keys and themes are handles that have to be closed again.
 */
#include <gtest/gtest.h>

#include "platform/ui/registry.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/theme.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  CScopedWindowSystem system_;
};

// Reads "WheelScrollLines" the way the grid does; -1 when anything fails.
long ReadWheelLines(std::u16string* text) {
  HKEY key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return -1;
  }
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const long result = RegQueryValueEx(key, u"WheelScrollLines", nullptr, &type, buffer, &size);
  // Closed before the result is looked at, so a failed query doesn't leave the key open.
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return -1;
  EXPECT_EQ(type, REG_SZ);
  // The size is in bytes and includes the terminating zero: "-1" takes 6 bytes, and 6 / 2 - 1
  // gives 2 characters.
  text->assign(reinterpret_cast<const char16_t*>(buffer), size / 2 - 1);
  return result;
}

TEST_F(SettingsTest, RegistryIsEmptyUntilATestSetsAValue) {
  std::u16string text;
  EXPECT_EQ(ReadWheelLines(&text), -1);
  SetRegistryValueForTesting(HKEY_CURRENT_USER, u"Control Panel\\Desktop", u"WheelScrollLines",
                             u"-1");
  EXPECT_EQ(ReadWheelLines(&text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"-1");
  // Names compare without case; a small buffer is refused with the size.
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"control panel\\DESKTOP", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  BYTE small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, u"wheelscrolllines", nullptr, nullptr, small, &size),
            ERROR_MORE_DATA);
  // The call overwrites the size with the bytes needed: three char16_t with the terminator,
  // against the 4 offered.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(RegQueryValueEx(key, u"Missing", nullptr, nullptr, small, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_NE(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(SettingsTest, ThemesAreOffUnlessSwitchedOn) {
  EXPECT_FALSE(OpenThemeData(nullptr, u"HEADER"));
  SetThemesEnabled(true);
  const HTHEME theme = OpenThemeData(nullptr, u"HEADER");
  ASSERT_TRUE(theme);
  EXPECT_EQ(ThemeClassName(theme), u"HEADER");
  EXPECT_FALSE(OpenThemeData(nullptr, u"BUTTON"));
  // The refused BUTTON request opened nothing, so just the HEADER handle is counted.
  EXPECT_EQ(OpenThemeCount(), 1);
  EXPECT_EQ(CloseThemeData(theme), 0);
  EXPECT_EQ(OpenThemeCount(), 0);
}

TEST_F(SettingsTest, SystemTablesAreFixedAndOverridable) {
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 19);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  SetSystemMetricForTesting(SM_CXVSCROLL, 20);
  SetSysColorForTesting(COLOR_WINDOW, RGB(1, 2, 3));
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 20);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(1, 2, 3));
  ResetSystemTables();
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  // An index without an entry reads as 0.
  EXPECT_EQ(GetSystemMetrics(9999), 0);
}

}  // namespace
}  // namespace vorn::win
