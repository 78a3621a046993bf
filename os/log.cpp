// The log file: one formatted line at a time, the file opened and closed for every line so that it is
// complete at any moment and other programs can read it while the server runs.
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "connection.h"
#include "ini.h"
#include "log_internal.h"
#include "os_platform.h"

// Kept here, with the log it mostly steers, so that every program with a log has it.
uint32_t DebugOptions = 32;

namespace {

constexpr unsigned kLogFileKey = 11302, kLogFileDefault = 11307;
constexpr int kLineSize = 256;

bool LogFirstWrite = true;
char LogFileOpened[kLineSize];  // the file of the first write; later lines go on to it

// Opens the log for this line: the first write of a run creates (truncates) the file named by LogFile.
bool OpenLogForLine() {
  if (!LogFirstWrite) return true;
  char name[kLineSize];
  GetIniString(kLogFileKey, kLogFileDefault, name, sizeof name);
  if (!OsPlatform->CreateTextFile(name)) return false;
  std::memcpy(LogFileOpened, name, sizeof name);
  LogFirstWrite = false;
  return true;
}

}  // namespace

void WriteLogV(const char* format, va_list args) {
  if (!OpenLogForLine()) return;
  char text[kLineSize];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  size_t length = std::strlen(text);  // a longer text was cut at the buffer's end
  char line[kLineSize + 2];
  std::memcpy(line, text, length);
  if (length > 0 && line[length - 1] == '\n') --length;
  line[length++] = '\r';
  line[length++] = '\n';
  OsPlatform->AppendToFile(LogFileOpened, line, length);
}

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(format, args);
  va_end(args);
}

void LogAudit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(format, args);
  va_end(args);
}

void LogErrnoMessage(const char* text, int commsError) { WriteLog("%s errno %d\n", text, commsError); }

void ReportErrorById(unsigned textId, ...) {
  uint32_t options = DebugOptions;
  if (!(options & 3)) return;
  char format[kLineSize], text[kLineSize];
  MyLoadString(textId, format, sizeof format);
  va_list args;
  va_start(args, textId);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (options & 2) OsPlatform->ShowMessageBox(text, kBoxIconWarning);
  if (options & 1) WriteLog("%s", text);
}

void ShowErrorV(const char* format, va_list args) {
  char text[kLineSize];
  std::vsnprintf(text, sizeof text, format, args);
  OsPlatform->ShowMessageBox(text, kBoxIconError);
}

void ShowErrorF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowErrorV(format, args);
  va_end(args);
}

void FatalServerError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  ShowErrorV(format, args);
  WriteLog("\nFatal server error!\n");
  WriteLogV(format, again);
  WriteLog("\n");
  va_end(again);
  va_end(args);
  EmergencyShutdown();
}

void EmergencyShutdown() {
  OsPlatform->EmergencyTeardown();
  OsPlatform->ExitProcess(1);
  for (;;) {
  }
}

void ReportBadArguments() { WriteLog("Invalid command line arguments\n"); }

void ResetLogForTests() {
  LogFirstWrite = true;
  LogFileOpened[0] = '\0';
}
