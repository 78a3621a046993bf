// The configuration tree that transport plug-ins keep their settings in. Each node is a section of
// VED32.INI named by the node's path ("Connections/Serial/Shared/HostInfo") with its text as "Value"; a node
// exists while its section does. The root is the empty path and always exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comms_internal.h"
#include "module_files.h"

using comms::Fail;

namespace {

// Gives callers numbered handles onto tree nodes that live as INI sections. A handle stands for a
// slot in the static Nodes array holding the node's full path; the setting itself stays in the
// file and is read or written afresh by each call. Opening goes through OpenPath, which joins and
// checks the path, creates missing nodes if asked, and takes a slot. A slot stays taken until
// ConfigRelease, so handles that are not given back use up the table of 64.
constexpr int kMaxPath = 200;
constexpr int kMaxName = 64;
constexpr int kMaxText = 255;
constexpr int kMaxNodes = 64;
const char kIniFile[] = "VED32.INI";
const char kValueKey[] = "Value";

struct NodeHandle {
  bool used;
  char path[kMaxPath + 1];
  char text[kMaxText + 1];
};
NodeHandle Nodes[kMaxNodes];

bool IniFile(char* file, int size) { return comms::ModuleFilePath(kIniFile, file, size); }

// A name part may not carry what the INI format gives a meaning to, nor blanks that it would trim.
bool IsValidNamePart(const char* part, size_t length) {
  if (length == 0 || length > kMaxName) return false;
  if (part[0] == ' ' || part[length - 1] == ' ') return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c < 0x20 || c == '[' || c == ']' || c == '=' || c == ';') return false;
  }
  return true;
}

// Joins base and a relative path into out, with "." and ".." (which stops at the root) resolved.
bool JoinPath(const char* base, const char* relative, char* out, int* error) {
  if (!relative) return Fail(error, kCommsErrFault), false;
  if (strnlen(relative, kMaxPath + 1) > kMaxPath) return Fail(error, kCommsErrInvalid), false;
  char path[kMaxPath + 1];
  std::strcpy(path, base);
  size_t length = std::strlen(path);
  const char* p = relative;
  while (*p) {
    size_t part = std::strcspn(p, "/\\");
    if (part == 1 && p[0] == '.') {
    } else if (part == 2 && p[0] == '.' && p[1] == '.') {
      char* slash = std::strrchr(path, '/');
      // With base "A/B" and relative "../C", length drops to 1, leaving "A", and the next part
      // makes "A/C". Without a slash, length becomes 0, the root.
      length = slash ? static_cast<size_t>(slash - path) : 0;
      path[length] = '\0';
    } else if (part > 0) {
      if (!IsValidNamePart(p, part)) return Fail(error, kCommsErrInvalid), false;
      // Worked out before anything is copied, separator included, so path never outgrows its 201
      // bytes.
      size_t grown = length + (length ? 1 : 0) + part;
      if (grown > kMaxPath) return Fail(error, kCommsErrInvalid), false;
      if (length) path[length++] = '/';
      std::memcpy(path + length, p, part);
      length += part;
      path[length] = '\0';
    }
    p += part;
    if (*p) ++p;
  }
  std::strcpy(out, path);
  return true;
}

bool NodeExists(const char* path) {
  if (!*path) return true;
  char file[MAX_PATH];
  if (!IniFile(file, sizeof file)) return false;
  char keys[64];
  // Only whether some key exists matters, so truncation to the small buffer does no harm. A
  // section without keys counts as missing.
  return GetPrivateProfileSectionA(path, keys, sizeof keys, file) > 0;
}

bool WriteValue(const char* path, const char* text, int* error) {
  char file[MAX_PATH];
  if (!IniFile(file, sizeof file) || !WritePrivateProfileStringA(path, kValueKey, text, file))
    return Fail(error, kCommsErrInvalid), false;
  return true;
}

// Makes every missing node along path, each with an empty value.
bool CreateNodes(const char* path, int* error) {
  char prefix[kMaxPath + 1];
  for (size_t i = 0;; ++i) {
    // For "A/B/C" this visits "A", "A/B" and "A/B/C", parents first. A failure leaves the nodes
    // already made in the file. Writing the key, even with an empty value, is what lets NodeExists
    // find the node.
    if (path[i] == '/' || path[i] == '\0') {
      std::memcpy(prefix, path, i);
      prefix[i] = '\0';
      if (*prefix && !NodeExists(prefix) && !WriteValue(prefix, "", error)) return false;
      if (path[i] == '\0') return true;
    }
  }
}

CommsNode OpenHandle(const char* path, int* error) {
  for (int i = 0; i < kMaxNodes; ++i) {
    if (!Nodes[i].used) {
      Nodes[i].used = true;
      std::strcpy(Nodes[i].path, path);
      Nodes[i].text[0] = '\0';
      // One more than the index, so that 0 can mean no node; FindHandle subtracts it again.
      return i + 1;
    }
  }
  Fail(error, kCommsErrTooManySockets);
  return 0;
}

NodeHandle* FindHandle(CommsNode node, int* error) {
  if (node < 1 || node > kMaxNodes || !Nodes[node - 1].used) {
    Fail(error, kCommsErrBadSocket);
    return nullptr;
  }
  return &Nodes[node - 1];
}

CommsNode OpenPath(const char* base, const char* relative, bool create, int* error) {
  char path[kMaxPath + 1];
  if (!JoinPath(base, relative, path, error)) return 0;
  if (!NodeExists(path)) {
    if (!create) {
      Fail(error, kCommsErrNotFound);
      return 0;
    }
    if (!CreateNodes(path, error)) return 0;
  }
  return OpenHandle(path, error);
}

CommsNode SetChildValue(CommsNode node, const char* name, const char* text, int* error) {
  NodeHandle* parent = FindHandle(node, error);
  if (!parent) return 0;
  if (!text) return Fail(error, kCommsErrFault), 0;
  // Tested before OpenPath, so that a refused text creates no node. The limit matches the handle's
  // text buffer, and a line break would end the INI entry early.
  if (strnlen(text, kMaxText + 1) > kMaxText || std::strpbrk(text, "\r\n")) return Fail(error, kCommsErrInvalid), 0;
  char base[kMaxPath + 1];
  std::strcpy(base, parent->path);
  CommsNode child = OpenPath(base, name, true, error);
  if (!child) return 0;
  if (!WriteValue(Nodes[child - 1].path, text, error)) {
    // The caller gets 0 and so could not release the slot itself. A node that OpenPath has just
    // created stays in the file.
    Nodes[child - 1].used = false;
    return 0;
  }
  return child;
}

}  // namespace

extern "C" {

CommsNode COMMSAPI ConfigPath(const char* relativePath, int* error) { return OpenPath("", relativePath, false, error); }

CommsNode COMMSAPI ConfigChild(CommsNode node, const char* name, int create, int* error) {
  NodeHandle* parent = FindHandle(node, error);
  if (!parent) return 0;
  char base[kMaxPath + 1];
  std::strcpy(base, parent->path);
  return OpenPath(base, name, create != 0, error);
}

const char* COMMSAPI ConfigString(CommsNode node, int* error) {
  NodeHandle* handle = FindHandle(node, error);
  if (!handle) return nullptr;
  handle->text[0] = '\0';
  char file[MAX_PATH];
  if (*handle->path && IniFile(file, sizeof file))
    GetPrivateProfileStringA(handle->path, kValueKey, "", handle->text, sizeof handle->text, file);
  return handle->text;
}

int32_t COMMSAPI ConfigInteger(CommsNode node, int* error) {
  const char* text = ConfigString(node, error);
  if (!text) return 0;
  char* end = nullptr;
  // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Trailing characters are ignored,
  // and text without a number gives 0 with no error set.
  long value = std::strtol(text, &end, 0);
  return end == text ? 0 : static_cast<int32_t>(value);
}

CommsNode COMMSAPI ConfigSetString(CommsNode node, const char* name, const char* text, int* error) {
  return SetChildValue(node, name, text, error);
}

CommsNode COMMSAPI ConfigSetInteger(CommsNode node, const char* name, int32_t value, int* error) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  return SetChildValue(node, name, text, error);
}

int COMMSAPI ConfigRelease(CommsNode node, int* error) {
  NodeHandle* handle = FindHandle(node, error);
  if (!handle) return -1;
  // Only the slot is freed; the INI section stays. The same number may be handed out again, so a
  // released handle must not be used.
  handle->used = false;
  return 0;
}

}  // extern "C"
