// serlink over a real serial line: COM1 and COM2 are the two ends of a pseudo-terminal pair, so bytes that
// serlink writes on one port are read by the test on the other and back. Line settings from a connection's
// configuration node of the comms layer, the line-control waits on a fake clock, the host list and the log.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "line_far_end.h"
#include "serlink_internal.h"

namespace {

using comm16::DCB;

// The comms layer's configuration calls, by ordinal as serlink binds them.
struct Config {
  // The module is never freed, so function pointers taken from it stay valid for the whole run.
  // Tests assert that it is loaded before they use it.
  HMODULE module = LoadLibraryA("VEZUDUZ.dll");
  template <typename F>
  F At(int ordinal) const {
    // An ordinal travels in the low word of the name pointer, which MAKEINTRESOURCEA builds. The
    // type comes from the declared function through decltype, so the number and the function named
    // by the caller must belong together.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
  }
  // The node of a path from the root, made when missing.
  CommsNode Path(const char* path) const {
    // The empty path gives the root, which is released once the child is in hand. The caller must
    // release the node returned.
    CommsNode root = At<decltype(&ConfigPath)>(318)("", nullptr);
    CommsNode node = At<decltype(&ConfigChild)>(301)(root, path, 1, nullptr);
    Release(root);
    return node;
  }
  void SetString(CommsNode node, const char* name, const char* text) const {
    Release(At<decltype(&ConfigSetString)>(306)(node, name, text, nullptr));
  }
  void SetInteger(CommsNode node, const char* name, int32_t value) const {
    Release(At<decltype(&ConfigSetInteger)>(308)(node, name, value, nullptr));
  }
  void Release(CommsNode node) const {
    if (node) At<decltype(&ConfigRelease)>(302)(node, nullptr);
  }
  std::string Text(const char* path) const {
    CommsNode node = Path(path);
    const char* text = At<decltype(&ConfigString)>(313)(node, nullptr);
    // The text is copied before the node that holds it is released, and a missing value reads as
    // empty. Integers come back as decimal text, so the page tests compare with "9600".
    std::string value = text ? text : "";
    Release(node);
    return value;
  }
  // Writes Hostname, BaudRate and Protocol under PATH/Shared/HostInfo and gives PATH's node.
  CommsNode Connection(const std::string& path, const char* hostname, int32_t baud, int32_t protocol) const {
    CommsNode info = Path((path + "/Shared/HostInfo").c_str());
    SetString(info, "Hostname", hostname);
    SetInteger(info, "BaudRate", baud);
    SetInteger(info, "Protocol", protocol);
    Release(info);
    return Path(path.c_str());
  }
};

class Serlink : public ::testing::Test {
 protected:
  // The test program's own module is given as the library's instance, since it carries the dialog
  // resources that the tests look up.
  static void SetUpTestSuite() { serlink::StartLibrary(GetModuleHandleA(nullptr)); }
  // Runs after a failed ASSERT too, so a test that stops early leaves no port open for the next
  // one.
  void TearDown() override {
    for (int id : opened_) NL_CLOSESOCKET(id, 0);
    if (peer_ >= 0) comm16::CloseComm(peer_);
  }
  // COM2, the other end of the line, opened by the test itself.
  int OpenPeer() {
    peer_ = comm16::OpenComm("COM2", 4096, 4096);
    return peer_;
  }
  // A port by device name, with a 9600 8N1 template handed over as the comms layer does (field 10 of a
  // record).
  int OpenPort(const char* name, int* error) {
    DCB templateDcb{};
    if (comm16::BuildCommDCB((std::string(name) + ":9600,n,8,1").c_str(), &templateDcb) != 0) return -2;
    const DCB* pointer = &templateDcb;
    char record[16] = {};
    // memcpy, because offset 10 is not aligned for a pointer. The record points at the local
    // templateDcb, which is gone after this function returns, so the port must take what it needs
    // during NL_OPENCOMS.
    std::memcpy(record + 10, &pointer, sizeof pointer);
    return Opened(NL_OPENCOMS(name, 0, 0, record, error));
  }
  int OpenCom1(int* error) { return OpenPort("COM1", error); }
  int Opened(int id) {
    if (id >= 0) opened_.push_back(id);
    return id;
  }
  // Reads from a port through the given call until want bytes came or two seconds passed.
  template <typename Read>
  std::string ReadUntil(size_t want, Read read) {
    std::string got;
    // 200 tries with 10 ms sleeps make about two seconds. Errors and empty reads both count as
    // nothing yet, so on a timeout the result is short and the caller's comparison fails.
    for (int tries = 0; tries < 200 && got.size() < want; ++tries) {
      char buffer[256];
      int n = read(buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  std::vector<int> opened_;
  int peer_ = -1;
};

TEST_F(Serlink, BytesCrossTheLineBothWaysAndAnEmptyReadWouldBlock) {
  int error = 0;
  int id = OpenCom1(&error);
  // Port ids are the port number less one: COM1 is 0, COM2 is 1 and COM4 is 3.
  ASSERT_EQ(0, id) << "error " << error;
  ASSERT_EQ(1, OpenPeer());

  char buffer[16];
  error = 0;
  EXPECT_EQ(-1, NL_READSOCKET(id, buffer, sizeof buffer, &error));
  EXPECT_EQ(35, error);

  const std::string toServer = "l\0\x0b\0 bytes unchanged\x11\x13\xff", toClient = "the other way\r\n";
  EXPECT_EQ(static_cast<int>(toServer.size()), comm16::WriteComm(peer_, toServer.data(), static_cast<int>(toServer.size())));
  EXPECT_EQ(toServer, ReadUntil(toServer.size(), [&](char* b, int n) {
              int e = 0;
              return NL_READSOCKET(id, b, n, &e);
            }));
  EXPECT_EQ(static_cast<int>(toClient.size()),
            NL_WRITESOCKET(id, toClient.data(), static_cast<int>(toClient.size()), &error));
  EXPECT_EQ(toClient, ReadUntil(toClient.size(), [&](char* b, int n) { return comm16::ReadComm(peer_, b, n); }));

  // Raw binary mode and back keep the line usable.
  EXPECT_EQ(0, NL_SOCKETIOCTL(id, kAsyncRawBinary, nullptr, &error));
  EXPECT_EQ(0, NL_SOCKETIOCTL(id, kAsyncRestore, nullptr, &error));
  uint16_t info = 0;
  EXPECT_EQ(0, NL_SOCKETIOCTL(id, kAsyncQueryInfo, &info, &error));
  EXPECT_EQ(249, info);
  EXPECT_EQ(0, NL_CLOSESOCKET(id, 0));
  opened_.clear();
  EXPECT_EQ(-1, NL_READSOCKET(id, buffer, sizeof buffer, &error)) << "a closed port is no socket";
}

TEST_F(Serlink, ALineWhoseFarEndHangsUpReadsAsClosedNotAsEmpty) {
  int error = 0;
  int id = OpenPort("COM4", &error);
  ASSERT_EQ(3, id) << "error " << error;
  // ConnectFarEnd also starts Winsock, so send and closesocket work only after it. It gives
  // INVALID_SOCKET when the variable is not set.
  SOCKET farEnd = ConnectFarEnd("QUILLON_COM4_TCP");
  ASSERT_NE(INVALID_SOCKET, farEnd);
  ASSERT_EQ(5, send(farEnd, "hello", 5, 0));
  EXPECT_EQ("hello", ReadUntil(5, [&](char* b, int n) {
              int e = 0;
              return NL_READSOCKET(id, b, n, &e);
            }));
  char buffer[16];
  // A quiet line gives -1 with error 35, and a hung-up one gives 0; the test needs both to show
  // that they differ.
  EXPECT_EQ(-1, NL_READSOCKET(id, buffer, sizeof buffer, &error)) << "the line is up and quiet";
  EXPECT_EQ(35, error);

  closesocket(farEnd);
  int result = -1;
  // The hang-up reaches the port some time after closesocket, so the read is repeated for about
  // three seconds until it gives 0. The error is cleared each time, so the code checked below
  // belongs to the last read.
  for (int tries = 0; tries < 300 && result != 0; ++tries) {
    error = 0;
    result = NL_READSOCKET(id, buffer, sizeof buffer, &error);
    if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(0, result) << "error " << error;
  EXPECT_EQ(comm16::kCeRlsdTo, error);
}

TEST_F(Serlink, ConnectionSettingsReachTheDriversState) {
  Config config;
  ASSERT_NE(nullptr, config.module);
  // Lower-case "com2" must still give port id 1. The top byte 2 of the protocol word selects
  // RTS/CTS, and the zero bytes below it mean 8 bits, no parity and one stop bit.
  CommsNode node = config.Connection("SerialTest", "com2", 9600, 0x02000000);
  ASSERT_NE(0, node);
  int error = 0;
  EXPECT_EQ(-1, NAOPEN(node, 0x1234, 0, &error));
  EXPECT_EQ(22, error) << "only the comms layer's open type is taken";
  int id = Opened(NAOPEN(node, kAsyncOpenType, 0, &error));
  config.Release(node);
  ASSERT_EQ(1, id) << "error " << error;
  DCB state{};
  ASSERT_EQ(0, comm16::GetCommState(id, &state));
  EXPECT_EQ(9600, state.BaudRate);
  EXPECT_EQ(8, state.ByteSize);
  EXPECT_EQ(0, state.Parity);
  EXPECT_EQ(0, state.StopBits);
  EXPECT_EQ(1, state.fOutxCtsFlow) << "RTS/CTS handshake";
  EXPECT_EQ(0, state.fOutX);
}

TEST(SerlinkSettings, ProtocolWordsGiveTheirDcbs) {
  // Each byte of the protocol word is one choice: from the top, handshake, word length, stop bits
  // and parity. 0x01040204 splits into 01 Xon/Xoff, 04 for 4 bits, 02 two stop bits and 04 space
  // parity.
  struct Case {
    uint32_t protocol;
    int byteSize, parity, stopBits, ctsFlow, dsrFlow, xonXoff, ctsTimeout, dsrTimeout;
  } cases[] = {
      {0x02000000, 8, 0, 0, 1, 0, 0, 30, 0},  // 8N1 RTS/CTS
      {0x00010000, 7, 0, 0, 0, 0, 0, 0, 0},   // word length index 1: 7 bits
      {0x03000102, 8, 2, 1, 0, 1, 0, 0, 30},  // even, one and a half, DTR/DSR
      {0x01040204, 4, 4, 2, 0, 0, 1, 0, 0},   // space, two, 4 bits, Xon/Xoff
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    DCB dcb{};
    AsyncDcbFromSettings(2, 19200, c.protocol, &dcb);
    EXPECT_EQ(2, dcb.Id);
    EXPECT_EQ(19200, dcb.BaudRate);
    EXPECT_EQ(c.byteSize, dcb.ByteSize);
    EXPECT_EQ(c.parity, dcb.Parity);
    EXPECT_EQ(c.stopBits, dcb.StopBits);
    EXPECT_EQ(c.ctsFlow, dcb.fOutxCtsFlow);
    EXPECT_EQ(c.ctsFlow, dcb.fRtsflow);
    EXPECT_EQ(c.dsrFlow, dcb.fOutxDsrFlow);
    EXPECT_EQ(c.dsrFlow, dcb.fDtrflow);
    EXPECT_EQ(c.xonXoff, dcb.fOutX);
    EXPECT_EQ(c.xonXoff, dcb.fInX);
    EXPECT_EQ(c.ctsTimeout, dcb.CtsTimeout);
    EXPECT_EQ(c.dsrTimeout, dcb.DsrTimeout);
    // The Xon and Xoff characters and limits are expected in every case, even where the handshake
    // does not use them.
    EXPECT_EQ(0x11, dcb.XonChar);
    EXPECT_EQ(0x13, dcb.XoffChar);
    EXPECT_EQ(170, dcb.XonLim);
    EXPECT_EQ(341, dcb.XoffLim);
  }
}

// A clock that moves only when slept on, recording every sleep.
struct FakeClock {
  // The state is static because AsyncClock holds plain function pointers, which have no object to
  // carry it. A test clears sleeps itself before each wait it measures, while now keeps running.
  static uint32_t now;
  static std::vector<uint32_t> sleeps;
  static uint32_t Tick() { return now; }
  static void Sleep(uint32_t ms) {
    sleeps.push_back(ms);
    now += ms;
  }
  static uint32_t Total() {
    uint32_t total = 0;
    for (uint32_t s : sleeps) total += s;
    return total;
  }
};
uint32_t FakeClock::now = 5000;
std::vector<uint32_t> FakeClock::sleeps;
const AsyncClock kFakeClock = {FakeClock::Tick, FakeClock::Sleep};

TEST_F(Serlink, BreaksHoldTheLineForTheirTimeInSmallSleeps) {
  int error = 0;
  int id = OpenCom1(&error);
  ASSERT_EQ(0, id);
  // From here to the restore below only EXPECT is used: a failing ASSERT would return early and
  // leave the fake clock in place for later tests.
  const AsyncClock* previous = SetAsyncClock(&kFakeClock);
  for (auto [code, ms] : {std::pair<int, uint32_t>{kAsyncLongBreak, 2500}, {kAsyncShortBreak, 500}}) {
    FakeClock::sleeps.clear();
    EXPECT_EQ(0, NL_SOCKETIOCTL(id, code, nullptr, &error));
    EXPECT_EQ(ms, FakeClock::Total());
    for (uint32_t s : FakeClock::sleeps) EXPECT_LE(s, 10u) << "the wait sleeps in small steps";
  }
  FakeClock::sleeps.clear();
  EXPECT_EQ(0, NL_SOCKETIOCTL(id, kAsyncDrain, nullptr, &error));
  EXPECT_EQ(0u, FakeClock::Total()) << "nothing queued: no wait";
  SetAsyncClock(previous);
}

TEST(SerlinkSettings, DrainWaitsForTheQueuedBytesAtTheLineRate) {
  // A byte counts as 8 bits, so 9600 baud moves 1200 bytes a second and 2400 baud 300. The result
  // is whole seconds in milliseconds: 1199 bytes round down to 0, and 600 at 2400 give 2000.
  EXPECT_EQ(1000u, AsyncDrainWaitMs(1200, 9600));
  EXPECT_EQ(0u, AsyncDrainWaitMs(1199, 9600)) << "whole seconds";
  EXPECT_EQ(2000u, AsyncDrainWaitMs(600, 2400));
  EXPECT_EQ(1000u, AsyncDrainWaitMs(1200, comm16::kCbr38400)) << "rates above 9600 count as 9600";
  EXPECT_EQ(1000u, AsyncDrainWaitMs(1200, 0)) << "no rate: no division by zero";
}

TEST(SerlinkConfigInfo, EntriesAreAppendedAndReleasedAsTheToolAsks) {
  serlink::StartLibrary(GetModuleHandleA(nullptr));
  ConfigPageTable table{};
  // Type 4 is the unknown one in the list; it still returns 1 but leaves the table alone. The
  // entries then follow the order of the calls: new connection, options page, defaults.
  for (int type : {int(kConfigNewConnection), int(kConfigOptionsPage), 4, int(kConfigDefaults)})
    EXPECT_EQ(1, NCGETCONFIGINFO(type, &table)) << "type " << type;
  ASSERT_EQ(3, table.count) << "an unknown type appends nothing";
  const ConfigPageEntry& page = table.entries[1];
  EXPECT_EQ(reinterpret_cast<void*>(ASYNCNEWCONFIGPROC), table.entries[0].procedure);
  EXPECT_EQ(reinterpret_cast<void*>(ASYNCOPTSCONFIGPROC), page.procedure);
  EXPECT_EQ(reinterpret_cast<void*>(ASYNCOPTSDEFAULTPROC), table.entries[2].procedure);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(serlink::OwnInstance, table.entries[i].instance);
  EXPECT_EQ(nullptr, table.entries[0].icon);
  EXPECT_STREQ("RS232 Options", page.title);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(page.icon, &info)) << "icon 501";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  HRSRC dialog = FindResourceA(nullptr, MAKEINTRESOURCEA(500), MAKEINTRESOURCEA(5));
  ASSERT_NE(nullptr, page.dialogTemplate);
  EXPECT_EQ(LockResource(LoadResource(nullptr, dialog)), LockResource(page.dialogTemplate)) << "template 500";

  // Releasing: only this library's entries get the release procedure, which frees what they hold.
  table.entries[table.count++] = ConfigPageEntry{reinterpret_cast<void*>(&GetTickCount),
                                                 reinterpret_cast<HINSTANCE>(0x10000), nullptr, nullptr, {}};
  EXPECT_EQ(1, NCGETCONFIGINFO(kConfigRelease, &table));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<void*>(DELETECONFRESOURCESPROC), table.entries[i].procedure);
  EXPECT_EQ(reinterpret_cast<void*>(&GetTickCount), table.entries[3].procedure);
  // A copy is released so that page still holds the old icon handle, which GetIconInfo must then
  // reject.
  ConfigPageEntry released = page;
  EXPECT_EQ(1, DELETECONFRESOURCESPROC(&released));
  EXPECT_EQ(nullptr, released.icon);
  EXPECT_EQ(nullptr, released.dialogTemplate);
  EXPECT_FALSE(GetIconInfo(page.icon, &info)) << "the icon was destroyed";

  // The table's count comes from the caller: a full table or none is refused, nothing written past it.
  table.count = kMaxConfigPages;
  EXPECT_EQ(0, NCGETCONFIGINFO(kConfigOptionsPage, &table));
  EXPECT_EQ(kMaxConfigPages, table.count);
  table.count = 0xFFFF;
  // The count is now larger than the table, so the release has to stop at the entries that exist.
  EXPECT_EQ(1, NCGETCONFIGINFO(kConfigRelease, &table));
  EXPECT_EQ(0, NCGETCONFIGINFO(kConfigDefaults, nullptr));
  EXPECT_EQ(0, DELETECONFRESOURCESPROC(nullptr));
}

TEST(SerlinkHosts, TheFourPortsAreListedThenNone) {
  // The position in the list is kept inside the library between calls, so the test rewinds it
  // first. NL_ENDHOSTENT rewinds it too, which is why com1 comes again at the end.
  NL_SETHOSTENT(1);
  for (const char* name : {"com1", "com2", "com3", "com4"}) {
    nl_hostent* host = NL_GETHOSTENT(nullptr);
    ASSERT_NE(nullptr, host);
    EXPECT_STREQ(name, host->name);
    EXPECT_EQ(nullptr, host->aliases[0]);
    EXPECT_EQ(0, host->family);
    EXPECT_EQ(0, host->length);
  }
  EXPECT_EQ(nullptr, NL_GETHOSTENT(nullptr));
  NL_ENDHOSTENT();
  nl_hostent* first = NL_GETHOSTENT(nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("com1", first->name);
}

TEST(SerlinkLog, MaskFromTheDigitsAtTheEnd) {
  EXPECT_EQ(12u, ParseDebugMask("x12"));
  EXPECT_EQ(0u, ParseDebugMask("0"));
  EXPECT_EQ(0u, ParseDebugMask(""));
  EXPECT_EQ(7u, ParseDebugMask("12x7"));
}

TEST(SerlinkLog, LinesAreBoundedAndCallerTextStaysText) {
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  std::string directory = std::string(folder) + "serlink-log-test";
  CreateDirectoryA(directory.c_str(), nullptr);
  std::string file = directory + "\\vezuduz.txt";
  DeleteFileA(file.c_str());
  // Mask 12 is 8 + 4, so classes 4 and 8 are written and class 1 is not. The INI must be written
  // before CommsLogInit, which reads it.
  WritePrivateProfileStringA("VEZUDUZ", "DebugMask", "x12", "VEZUDUZ.INI");
  WritePrivateProfileStringA("VEZUDUZ", "DebugDir", directory.c_str(), "VEZUDUZ.INI");
  CommsLogInit();
  EXPECT_EQ(12u, CommsLogMask());
  EXPECT_EQ(file, CommsLogPath());
  CommsLogPrintf(4, "no file yet\r\n");
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(file.c_str())) << "a missing log file is not made";
  // The empty file has to be created here, since the log writes only to a file that already
  // exists.
  CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  std::string caller(400, 'x');
  // Six characters replace six, so the text stays 400 long and starts with format directives,
  // which must come out literally and not be expanded.
  caller.replace(0, 6, "%s%n%x");
  CommsLogPrintf(4, "port %s\r\n", caller.c_str());
  CommsLogPrintf(1, "class 1 is not in the mask\r\n");
  CommsLogPrintf(8, "second\r\n");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  size_t second = text.find(" : serlink : second\r\n");
  ASSERT_NE(std::string::npos, second) << text;
  // The long line was cut to 255 bytes (no line end left), so the next one starts right behind it.
  ASSERT_GT(second, 255u);
  // What stands between byte 255 and the second line's " : serlink" is that line's tick count, so
  // it must be digits alone. The ASSERT above ensures there is at least one character.
  std::string tick = text.substr(255, second - 255);
  EXPECT_EQ(std::string::npos, tick.find_first_not_of("0123456789")) << text;
  EXPECT_NE(std::string::npos, text.find(" : serlink : port %s%n%x")) << "the caller's text arrives as it was";
  EXPECT_EQ(std::string::npos, text.find("class 1"));
  // A null key removes the whole section, so the next CommsLogInit finds no mask. Without this,
  // logging would stay on for later runs.
  WritePrivateProfileStringA("VEZUDUZ", nullptr, nullptr, "VEZUDUZ.INI");
  CommsLogInit();
  EXPECT_EQ(0u, CommsLogMask());
  DeleteFileA(file.c_str());
  RemoveDirectoryA(directory.c_str());
}


std::string BesideProgram(const std::string& name) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string file(path);
  // Keeps the path up to and including the last backslash. With no backslash rfind gives npos, and
  // npos + 1 is 0, so the bare name is returned.
  return file.substr(0, file.rfind('\\') + 1) + name;
}

// The panel_user peer (a program of its own) playing the user at this program's dialogs: started with its
// steps, then waited for while this thread's messages are pumped, so that a modeless dialog stays alive; a
// modal dialog pumps them itself.
class DialogUser {
 public:
  bool Start(const std::vector<std::string>& steps) {
    std::string command = "\"" + BesideProgram("..\\peers\\panel_user.exe") + "\"";
    // Quotes keep a step with spaces, such as a window title, in one argument. A step must not
    // hold a quote of its own.
    for (const std::string& step : steps) command += " \"" + step + "\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    out_ = CreateFileA(BesideProgram("dialog-user.out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, 0, nullptr);
    if (out_ == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out_;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
  }
  // Its output once it has ended (at most 30 s), and whether it finished every step.
  std::string Finish(bool* allDone) {
    DWORD started = GetTickCount();
    while (process_.hProcess && GetTickCount() - started < 30000) {
      // Wakes when the peer ends, when a message arrives, or after 100 ms, so the 30 second limit
      // is looked at even while the queue is silent.
      DWORD woken = MsgWaitForMultipleObjects(1, &process_.hProcess, FALSE, 100, QS_ALLINPUT);
      if (woken == WAIT_OBJECT_0) break;
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    DWORD code = 1;
    if (process_.hProcess) {
      // A peer still running after the limit is ended with code 1, so allDone comes out false. The
      // initial 1 in code does the same for a peer that never started.
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      GetExitCodeProcess(process_.hProcess, &code);
    }
    *allDone = code == 0;
    Close();
    std::ifstream in(BesideProgram("dialog-user.out"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~DialogUser() { Close(); }

 private:
  void Close() {
    if (process_.hProcess) CloseHandle(process_.hProcess);
    if (process_.hThread) CloseHandle(process_.hThread);
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    process_ = {};
    out_ = INVALID_HANDLE_VALUE;
  }
  PROCESS_INFORMATION process_{};
  HANDLE out_ = INVALID_HANDLE_VALUE;
};

int ColoursIn(const std::string& output) {
  size_t at = output.find("colours=");
  // The 8 skips "colours=" itself. Output without the word gives 0, which fails the callers' check
  // for at least 3.
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 8);
}

// The configuration page (dialog 500 of the library's resources) loaded from and saved to connection nodes.
class SerlinkPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { serlink::StartLibrary(GetModuleHandleA(nullptr)); }
  void SetUp() override {
    ASSERT_NE(nullptr, config_.module);
    // A modeless dialog with no parent, new for each test, so no selection carries over. The tests
    // call the page procedures on it directly, not through its dialog procedure.
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(500), nullptr, Quiet, 0);
    ASSERT_NE(nullptr, dialog_);
  }
  void TearDown() override {
    if (dialog_) DestroyWindow(dialog_);
  }
  static INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
  int Selection(int id) const { return static_cast<int>(SendDlgItemMessageA(dialog_, id, CB_GETCURSEL, 0, 0)); }
  void Select(int id, int index) const { SendDlgItemMessageA(dialog_, id, CB_SETCURSEL, index, 0); }
  int Entries(int id) const { return static_cast<int>(SendDlgItemMessageA(dialog_, id, CB_GETCOUNT, 0, 0)); }
  Config config_;
  HWND dialog_ = nullptr;
};

enum { kPort = 102, kBaud = 103, kParity = 104, kStopBits = 105, kHandshake = 106, kWordLength = 107 };

TEST_F(SerlinkPage, LoadingSelectsTheNodesSettings) {
  // 0x02010202 read from the top byte: handshake 2, word length 1, stop bits 2, parity 2. Each
  // byte is the index that its combo box must show.
  CommsNode node = config_.Connection("PageTest", "COM3", 19200, 0x02010202);
  // 2024 loads the node into the page's controls, and 2025 in the saving test writes them back.
  EXPECT_EQ(1, ASYNCOPTSCONFIGPROC(node, dialog_, 2024, 0));
  config_.Release(node);
  EXPECT_EQ(4, Entries(kPort));
  EXPECT_EQ(11, Entries(kBaud)) << "all rates above Windows 3.0";
  EXPECT_EQ(2, Selection(kPort)) << "com3, whatever the case";
  EXPECT_EQ(6, Selection(kBaud)) << "19200";
  EXPECT_EQ(2, Selection(kParity)) << "Even";
  EXPECT_EQ(2, Selection(kStopBits)) << "2";
  EXPECT_EQ(1, Selection(kWordLength)) << "7";
  EXPECT_EQ(2, Selection(kHandshake)) << "RTS/CTS";
  ShowWindow(dialog_, SW_SHOWNORMAL);
  SetForegroundWindow(dialog_);
  DialogUser user;
  ASSERT_TRUE(user.Start({"wait:RS232 Options", "sleep:300", "dump", "picture:" + BesideProgram("rs232-options-page.bmp")}));
  bool allDone = false;
  std::string seen = user.Finish(&allDone);
  EXPECT_TRUE(allDone) << seen;
  EXPECT_NE(std::string::npos, seen.find("control 102 ComboBox text='com3' selected='com3' items='com1|com2|com3|com4'"))
      << seen;
  EXPECT_GE(ColoursIn(seen), 3) << "the page shows its controls\n" << seen;

  CommsNode unknown = config_.Connection("PageTestUnknown", "lpt1", 0, 0x7777);
  EXPECT_EQ(1, ASYNCOPTSCONFIGPROC(unknown, dialog_, 2024, 0));
  config_.Release(unknown);
  EXPECT_EQ(-1, Selection(kPort)) << "no port selected";
  EXPECT_EQ(5, Selection(kBaud)) << "WIN.INI's 9600 stands in";
  EXPECT_EQ(0, Selection(kParity));
}

TEST_F(SerlinkPage, SavingPacksTheSelectionsIntoTheProtocolWord) {
  CommsNode node = config_.Connection("PageSave", "com4", 300, 0);
  ASSERT_EQ(1, ASYNCOPTSCONFIGPROC(node, dialog_, 2024, 0));
  Select(kPort, 0);
  Select(kBaud, 5);
  Select(kParity, 2);
  Select(kStopBits, 2);
  Select(kWordLength, 1);
  Select(kHandshake, 2);
  // The indexes pack as 2 << 24 | 1 << 16 | 2 << 8 | 2 = 0x02010202, the same word that the
  // loading test takes apart.
  EXPECT_EQ(1, ASYNCOPTSCONFIGPROC(node, dialog_, 2025, 0));
  config_.Release(node);
  EXPECT_EQ("com1", config_.Text("PageSave/Shared/HostInfo/Hostname"));
  EXPECT_EQ("9600", config_.Text("PageSave/Shared/HostInfo/BaudRate"));
  EXPECT_EQ(std::to_string(0x02010202), config_.Text("PageSave/Shared/HostInfo/Protocol"));
}

TEST_F(SerlinkPage, ANewConnectionWithItsSettingsNeedsNoDialogAndDefaultsComeFromWinIni) {
  CommsNode node = config_.Connection("NewKnown", "com2", 9600, 0);
  // A node that already has its settings is accepted without a dialog, so a null parent window is
  // enough here.
  EXPECT_NE(0, ASYNCNEWCONFIGPROC(node, nullptr, 0));
  config_.Release(node);
  CommsNode fresh = config_.Path("NewDefaults");
  EXPECT_EQ(1, ASYNCOPTSDEFAULTPROC(fresh));
  config_.Release(fresh);
  EXPECT_EQ("9600", config_.Text("NewDefaults/Shared/HostInfo/BaudRate"));
  EXPECT_EQ("0", config_.Text("NewDefaults/Shared/HostInfo/Protocol")) << "9600,n,8,1";
}

// The settings dialog run as a caller runs it, while the peer, as the user, picks 19200 and presses OK.
TEST(SerlinkDialog, OkWritesTheShownSettingsBackToTheCallersDcb) {
  serlink::StartLibrary(GetModuleHandleA(nullptr));
  DCB dcb{};
  ASSERT_EQ(0, comm16::BuildCommDCB("COM2:2400,o,7,2", &dcb));
  dcb.fOutX = dcb.fInX = 1;
  DCB* pointer = &dcb;
  char record[16] = {};
  std::memcpy(record + 10, &pointer, sizeof pointer);
  char port[8] = "COM2", phone[40] = "555 0100";
  DialogUser user;
  // The peer is started first because NL_DIALOG returns only when the dialog is closed. It waits
  // for the title, picks 19200 in control 103 and presses button 1, OK.
  ASSERT_TRUE(user.Start({"wait:Asynchronous Communications Settings", "sleep:300", "dump",
                          "picture:" + BesideProgram("settings-dialog.bmp"), "set:103:19200", "press:1"}));
  int result = NL_DIALOG(nullptr, port, phone, record);
  bool allDone = false;
  std::string seen = user.Finish(&allDone);
  EXPECT_TRUE(allDone) << seen;
  EXPECT_NE(std::string::npos, seen.find("selected='2400'")) << "the caller's rate is shown\n" << seen;
  EXPECT_NE(std::string::npos, seen.find("text='555 0100'")) << seen;
  int colours = ColoursIn(seen);
  EXPECT_EQ(1, result);
  // The dialog took the 3-D look: serlink bound CTL3D by ordinal and subclassed it with every flag.
  using LastSubclassed = HWND(WINAPI*)(WORD*);
  auto last = reinterpret_cast<LastSubclassed>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("CTL3D.DLL"), "Ctl3dLastSubclassedDialog")));
  ASSERT_NE(nullptr, last) << "CTL3D is loaded";
  WORD flags = 0;
  EXPECT_NE(nullptr, last(&flags));
  EXPECT_EQ(0xFFFF, flags);
  EXPECT_GE(colours, 3) << "the dialog shows its controls";
  // The port name comes back in lower case, written into the caller's own buffer.
  EXPECT_STREQ("com2", port);
  EXPECT_STREQ("555 0100", phone);
  // The dialog writes through the DCB pointer in the record. Only the rate was changed, so the
  // settings after it must come back as built: odd parity, two stop bits, 7 bits.
  EXPECT_EQ(19200, dcb.BaudRate) << "the rate the user picked";
  EXPECT_EQ(1, dcb.Parity);
  EXPECT_EQ(2, dcb.StopBits);
  EXPECT_EQ(7, dcb.ByteSize);
  EXPECT_EQ(1, dcb.fOutX) << "Xon/Xoff kept";
  EXPECT_EQ(170, dcb.XonLim);
  EXPECT_EQ(341, dcb.XoffLim);
}

}  // namespace
