// Messages and help for plug-ins.
#include <cstring>
#include <string>

#include "comms_internal.h"
#include "module_files.h"

using comms::Fail;

namespace {

constexpr int kMaxMessage = 4096;
const char kCaption[] = "VED32";
const char kHelpFile[] = "VED32.HLP";

// kind: 1 information, 2 question, 3 warning, 4 error; anything else shows no icon.
UINT IconForKind(int kind) {
  switch (kind) {
    case 1: return MB_ICONINFORMATION;
    case 2: return MB_ICONQUESTION;
    case 3: return MB_ICONWARNING;
    case 4: return MB_ICONERROR;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// flags carries the message box's button choice (MB_OK, MB_OKCANCEL, ...).
int COMMSAPI CommsMessage(void* owner, int kind, int flags, const char* text, int length, int* error) {
  if (!text) return Fail(error, kCommsErrFault);
  // A length of -1 means the text ends in a NUL. The scan stops after 4097 bytes, so an overlong
  // text comes out as 4097 and is refused below rather than cut.
  if (length == -1) length = static_cast<int>(strnlen(text, kMaxMessage + 1));
  if (length < 0 || length > kMaxMessage) return Fail(error, kCommsErrInvalid);
  // With an explicit length the caller's text need not end in a NUL; the copy supplies the one
  // MessageBoxA needs.
  std::string copy(text, length);
  // Only the button bits of flags get through, so the icon comes from kind alone: MB_YESNO |
  // MB_ICONERROR (0x14) leaves 0x04.
  UINT style = IconForKind(kind) | (static_cast<UINT>(flags) & MB_TYPEMASK);
  int answer = MessageBoxA(static_cast<HWND>(owner), copy.c_str(), kCaption, style);
  if (answer == 0) return Fail(error, kCommsErrInvalid);
  return answer;
}

int COMMSAPI CommsHelp(void* window, int context, int* error) {
  char file[MAX_PATH];
  if (!comms::ModuleFilePath(kHelpFile, file, sizeof file)) return Fail(error, kCommsErrInvalid);
  UINT command = context == -1 ? HELP_QUIT : HELP_CONTEXT;
  // The step through uint32_t stops a negative context from being sign-extended in a 64-bit
  // ULONG_PTR: -2 becomes 0xFFFFFFFE.
  ULONG_PTR data = context == -1 ? 0 : static_cast<ULONG_PTR>(static_cast<uint32_t>(context));
  if (!WinHelpA(static_cast<HWND>(window), file, command, data)) return Fail(error, kCommsErrNotFound);
  return 0;
}

}  // extern "C"
