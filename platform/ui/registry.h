// A small in-memory registry with text values. It is empty unless a test
// (or the program's start-up) sets a value: the window code reads settings
// such as "WheelScrollLines" under HKEY_CURRENT_USER "Control Panel\Desktop"
// and falls back to its defaults when a key or value is missing.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_REGISTRY_H_
#define VORN_PLATFORM_UI_REGISTRY_H_

#include <string>

#include "platform/ui/ui_types.h"

namespace vorn::win {

constexpr DWORD REG_SZ = 1;

// ERROR_SUCCESS and a key handle when some value lies under the key path;
// ERROR_FILE_NOT_FOUND otherwise.
long RegOpenKeyEx(HKEY root, const char16_t* sub_key, DWORD options, DWORD access, HKEY* out);
// Copies the value as UTF-16 with its terminating zero; `size` is in bytes
// on the way in (buffer) and out (needed). ERROR_MORE_DATA when the buffer
// is too small.
long RegQueryValueEx(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* size);
long RegCloseKey(HKEY key);

void SetRegistryValueForTesting(HKEY root, const std::u16string& sub_key,
                                const std::u16string& name, const std::u16string& value);
void ClearRegistry();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_REGISTRY_H_
