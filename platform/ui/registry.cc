/*
 * Keeps text values in the shared CWindowSystem as two maps: folded key path to values, and open
 * handle to path. A caller opens a path, queries values through the handle, then closes it. A key
 * is found only by its exact path, so a value set under "a\b" does not make "a" openable.
 */
#include "platform/ui/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

// Key paths and value names compare without case, as on the platform.
std::u16string Folded(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// Every root but HKEY_CURRENT_USER shares one prefix, so the same sub key under two such roots is
// one key.
std::u16string RootName(HKEY root) { return root == HKEY_CURRENT_USER ? u"hkcu\\" : u"other\\"; }

}  // namespace

long RegOpenKeyEx(HKEY root, const char16_t* sub_key, DWORD /*options*/, DWORD /*access*/,
                  HKEY* out) {
  CWindowSystem& sys = Sys();
  if (!out) return ERROR_FILE_NOT_FOUND;
  const std::u16string path = RootName(root) + Folded(sub_key ? sub_key : u"");
  if (!sys.registry.count(path)) return ERROR_FILE_NOT_FOUND;
  const uintptr_t id = sys.next_key++;
  sys.open_keys[id] = path;
  *out = HKEY(id);
  return ERROR_SUCCESS;
}

long RegQueryValueEx(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                     DWORD* size) {
  CWindowSystem& sys = Sys();
  auto k = sys.open_keys.find(key.value);
  if (k == sys.open_keys.end()) return ERROR_FILE_NOT_FOUND;
  const auto& values = sys.registry[k->second];
  auto v = values.find(Folded(name ? name : u""));
  if (v == values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = REG_SZ;
  // In bytes, with the terminating zero: 3 characters need (3 + 1) * 2 = 8.
  const DWORD needed = static_cast<DWORD>((v->second.size() + 1) * sizeof(char16_t));
  if (!size) return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
  // Read before *size is overwritten. With null data the caller gets just the needed size and can
  // allocate for a second call.
  const DWORD room = *size;
  *size = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, v->second.c_str(), needed);
  return ERROR_SUCCESS;
}

long RegCloseKey(HKEY key) {
  return Sys().open_keys.erase(key.value) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

void SetRegistryValueForTesting(HKEY root, const std::u16string& sub_key,
                                const std::u16string& name, const std::u16string& value) {
  Sys().registry[RootName(root) + Folded(sub_key)][Folded(name)] = value;
}

// Handles go together with the keys: a surviving one would let operator[] in RegQueryValueEx
// re-create its path as an empty key.
void ClearRegistry() {
  CWindowSystem& sys = Sys();
  sys.registry.clear();
  sys.open_keys.clear();
}

}  // namespace vorn::win
