/*
 * Builds the full name of a file beside this module by replacing whatever follows the last
 * backslash in the module's own path.
 */
#include <windows.h>

#include <cstring>

#include "module_files.h"

namespace comms {

bool ModuleFilePath(const char* fileName, char* path, int size) {
  HMODULE self = nullptr;
  // An address inside this code finds its own module, not the host program's.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleFilePath), &self))
    return false;
  char module[MAX_PATH];
  DWORD length = GetModuleFileNameA(self, module, sizeof module);
  // A length equal to the buffer size means the path was truncated.
  if (length == 0 || length >= sizeof module) return false;
  char* slash = std::strrchr(module, '\\');
  size_t folder = slash ? static_cast<size_t>(slash - module + 1) : 0;
  size_t name = std::strlen(fileName);
  if (size <= 0 || folder + name + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(path, module, folder);
  std::memcpy(path + folder, fileName, name + 1);
  return true;
}

}  // namespace comms
