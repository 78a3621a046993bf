// The settings dialog (101) and the comms layer's configuration page for a serial connection (500): port,
// baud rate, parity, stop bits, handshake and word length, read from and written to a DCB or a connection
// node.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serlink_internal.h"

namespace {

constexpr int kIdPort = 102, kIdBaud = 103, kIdParity = 104, kIdStopBits = 105, kIdHandshake = 106,
              kIdWordLength = 107, kIdPhone = 109, kIdPhoneLabel = 110, kIdHelp = 20;
constexpr int kDialogSettings = 101, kDialogPage = 500;
constexpr UINT kLoadPage = 2024, kSavePage = 2025;
constexpr int kHelpContext = 15;
constexpr int kPhoneChars = 32;

const char* const kPorts[] = {"com1", "com2", "com3", "com4"};
const char* const kBaudNames[] = {"300",   "600",   "1200",  "2400",   "4800",  "9600",
                                  "19200", "38400", "56000", "128000", "256000"};
// Entry i is the DCB value for kBaudNames[i], so both arrays must keep the same order and length.
// The values have 16 bits and 128000 would not fit, so the fastest rates are held as the driver's
// codes.
const uint16_t kBaudValues[] = {300,  600,  1200, 2400, 4800, 9600, 19200, comm16::kCbr38400, comm16::kCbr56000,
                                comm16::kCbr128000, comm16::kCbr256000};
// The position is the DCB's StopBits value: 0 stands for 1 stop bit, 1 for 1.5 and 2 for 2.
// kParities follows the same scheme for Parity, so neither list may be reordered.
const char* const kStopBits[] = {"1", "1.5", "2"};
const char* const kParities[] = {"None", "Odd", "Even", "Mark", "Space"};
// These positions are the handshake numbers that HandshakeOf returns and AsyncApplyHandshake
// takes.
const char* const kHandshakes[] = {"None", "Xon/Xoff", "RTS/CTS", "DTR/DSR"};
// Here the position differs from the value: 7 bits is index 1. The Protocol word stores the index,
// a DCB the bit count, and AsyncDcbFromSettings has a table in this same order.
const char* const kWordLengths[] = {"8", "7", "6", "5", "4"};

template <size_t N>
constexpr int Count(const char* const (&)[N]) {
  return static_cast<int>(N);
}

// Every version of Windows this runs on is above 3.0, so all eleven rates are offered.
int OfferedRates() { return Count(kBaudNames); }

// Replaces the list's contents. An index outside 0 to count - 1 becomes -1, which leaves the box
// with no selection, so callers may pass a failed lookup straight in.
void Fill(HWND dialog, int id, const char* const* names, int count, int selected) {
  HWND list = GetDlgItem(dialog, id);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  SendMessageA(list, CB_SETCURSEL, selected >= 0 && selected < count ? selected : -1, 0);
}

int Selected(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)); }

// The comparison ignores case, so "COM2" gives 1. A null or unknown name gives -1.
int IndexOfPort(const char* name) {
  for (int i = 0; i < Count(kPorts); ++i)
    if (name && lstrcmpiA(name, kPorts[i]) == 0) return i;
  return -1;
}

int IndexOfRate(uint32_t value) {
  for (int i = 0; i < OfferedRates(); ++i)
    if (kBaudValues[i] == value) return i;
  return -1;
}

// Goes through text because the table holds strings: 7 becomes "7", which matches index 1. A size
// that is not listed gives -1.
int IndexOfWordLength(int byteSize) {
  char text[4];
  std::snprintf(text, sizeof text, "%d", byteSize);
  for (int i = 0; i < Count(kWordLengths); ++i)
    if (std::strcmp(text, kWordLengths[i]) == 0) return i;
  return -1;
}

// Looks at the output side's flags only, and the first one set wins, so a DCB with both Xon/Xoff
// and CTS flow reports 1.
int HandshakeOf(const comm16::DCB& dcb) {
  if (dcb.fOutX) return 1;
  if (dcb.fOutxCtsFlow) return 2;
  if (dcb.fOutxDsrFlow) return 3;
  return 0;
}

// Borrowed pointers to the caller's data, which the dialog edits in place. Only phone may be null;
// NL_DIALOG refuses a null port or DCB before the dialog opens.
struct SettingsDialog {
  char* port;
  char* phone;
  comm16::DCB* dcb;
};

// The record holds the DCB's address at byte 10, which need not be aligned for a pointer, hence
// the memcpy. NL_OPENCOMS reads the same offset, so the two must change together.
comm16::DCB* DcbOfRecord(const void* record) {
  comm16::DCB* dcb = nullptr;
  if (record) std::memcpy(&dcb, static_cast<const char*>(record) + 10, sizeof dcb);
  return dcb;
}

void InitSettingsDialog(HWND dialog, const SettingsDialog& s) {
  Fill(dialog, kIdPort, kPorts, Count(kPorts), IndexOfPort(s.port));
  int rate = IndexOfRate(s.dcb->BaudRate);
  // An unlisted rate shows as the first entry, 300, whereas the other lists stay without a
  // selection when their value is unknown.
  Fill(dialog, kIdBaud, kBaudNames, OfferedRates(), rate < 0 ? 0 : rate);
  Fill(dialog, kIdParity, kParities, Count(kParities), s.dcb->Parity);
  Fill(dialog, kIdStopBits, kStopBits, Count(kStopBits), s.dcb->StopBits);
  Fill(dialog, kIdHandshake, kHandshakes, Count(kHandshakes), HandshakeOf(*s.dcb));
  Fill(dialog, kIdWordLength, kWordLengths, Count(kWordLengths), IndexOfWordLength(s.dcb->ByteSize));
  if (s.phone) {
    SetDlgItemTextA(dialog, kIdPhone, s.phone);
    return;
  }
  // No phone number: the dialog ends above it.
  RECT field, window;
  // Both rectangles are in screen coordinates, so their difference is a height: with the window's
  // top at 100 and the label's at 260, the dialog becomes 160 high.
  GetWindowRect(GetDlgItem(dialog, kIdPhoneLabel), &field);
  GetWindowRect(dialog, &window);
  SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, field.top - window.top,
               SWP_NOMOVE | SWP_NOZORDER);
  // The shortened window only hides these controls; disabling them also keeps the Tab key from
  // reaching them.
  EnableWindow(GetDlgItem(dialog, kIdPhone), FALSE);
  EnableWindow(GetDlgItem(dialog, kIdPhoneLabel), FALSE);
}

// Counterpart of InitSettingsDialog, run on OK only. Without a selection the port text stays as it
// was, while each other setting takes its list's first entry.
void SaveSettingsDialog(HWND dialog, const SettingsDialog& s) {
  int port = Selected(dialog, kIdPort);
  // Five characters hold "com1" and its terminator, so the caller's port buffer needs at least
  // that much room.
  if (port >= 0) lstrcpynA(s.port, kPorts[port], 5);
  int rate = Selected(dialog, kIdBaud);
  s.dcb->BaudRate = kBaudValues[rate >= 0 ? rate : 0];
  int parity = Selected(dialog, kIdParity), stop = Selected(dialog, kIdStopBits);
  s.dcb->Parity = static_cast<uint8_t>(parity >= 0 ? parity : 0);
  s.dcb->StopBits = static_cast<uint8_t>(stop >= 0 ? stop : 0);
  int length = Selected(dialog, kIdWordLength);
  // A DCB wants the number of bits, not the list index: index 1 gives "7" and so 7.
  s.dcb->ByteSize = static_cast<uint8_t>(std::atoi(kWordLengths[length >= 0 ? length : 0]));
  int handshake = Selected(dialog, kIdHandshake);
  AsyncApplyHandshake(handshake >= 0 ? handshake : 0, s.dcb);
  // The size includes the terminator, so a caller that passes a phone buffer must provide 33
  // bytes.
  if (s.phone) GetDlgItemTextA(dialog, kIdPhone, s.phone, kPhoneChars + 1);
}

const serlink::CommsCalls* Calls() { return serlink::Comms(); }

// Gives 0 for a node of 0 or without a comms layer, so lookups can be chained without checks
// between them. A node obtained here must go back through Release.
CommsNode Child(CommsNode node, const char* name) {
  const serlink::CommsCalls* comms = Calls();
  return comms && node ? comms->ConfigChild(node, name, 1, nullptr) : 0;
}
void Release(CommsNode node) {
  if (node && Calls()) Calls()->ConfigRelease(node, nullptr);
}
// The intermediate node is released here; the returned one belongs to the caller, who must release
// it.
CommsNode HostInfoOf(CommsNode node) {
  CommsNode shared = Child(node, "Shared");
  CommsNode hostInfo = Child(shared, "HostInfo");
  Release(shared);
  return hostInfo;
}
// A missing value reads as 0, the same as a stored 0. The lookup asks for the node to be created,
// so reading can add it to the tree.
int32_t ReadInteger(CommsNode parent, const char* name) {
  CommsNode n = Child(parent, name);
  int32_t value = n ? Calls()->ConfigInteger(n, nullptr) : 0;
  Release(n);
  return value;
}
// The buffer is terminated first, so it holds an empty string when there is no text. Copying
// happens while the node is still held.
void ReadText(CommsNode parent, const char* name, char* out, int size) {
  out[0] = '\0';
  CommsNode n = Child(parent, name);
  const char* text = n ? Calls()->ConfigString(n, nullptr) : nullptr;
  if (text) lstrcpynA(out, text, size);
  Release(n);
}
// Setting a value hands back a node, which must be released even though nobody uses it.
void WriteInteger(CommsNode parent, const char* name, int32_t value) {
  if (parent && Calls()) Release(Calls()->ConfigSetInteger(parent, name, value, nullptr));
}
void WriteText(CommsNode parent, const char* name, const char* text) {
  if (parent && Calls()) Release(Calls()->ConfigSetString(parent, name, text, nullptr));
}

// Carries the node from ASYNCNEWCONFIGPROC to its dialog procedure, which reads it on opening and
// on OK. It is a single variable, so it serves one such dialog at a time.
CommsNode NewConnectionNode = 0;

}  // namespace

// WIN.INI's [ports] settings of a port (COM1 when none is named) as a rate and a packed Protocol word.
void AsyncSettingsFromProfile(const char* port, uint32_t* baud, uint32_t* protocol) {
  char key[16];
  std::snprintf(key, sizeof key, "%s:", port ? port : "COM1");
  char settings[64];
  GetProfileStringA("ports", key, "9600,n,8,1", settings, sizeof settings);
  char text[96];
  std::snprintf(text, sizeof text, "%s:%s", port ? port : "COM1", settings);
  comm16::DCB dcb{};
  // BuildCommDCB returns 0 on success; settings it cannot parse are replaced by the standard ones.
  if (comm16::BuildCommDCB(text, &dcb) != 0) comm16::BuildCommDCB("COM1:9600,n,8,1", &dcb);
  // Protocol packs parity, stop bits, word length index and handshake, from the lowest byte up.
  // Even parity, 7 bits, 1 stop bit and no handshake give 0x00010002.
  int length = IndexOfWordLength(dcb.ByteSize);
  *baud = dcb.BaudRate;
  *protocol = static_cast<uint32_t>(dcb.Parity) | static_cast<uint32_t>(dcb.StopBits) << 8 |
              static_cast<uint32_t>(length < 0 ? 0 : length) << 16 | static_cast<uint32_t>(HandshakeOf(dcb)) << 24;
}

// Returns the number of characters written. The largest value, 65535, needs a buffer of 6 bytes.
int AsyncFormatUnsigned(uint16_t value, char* buffer) {
  return std::sprintf(buffer, "%u", static_cast<unsigned>(value));
}

extern "C" {

INT_PTR SERLINKAPI ASYNCCOMMS(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR handled = FALSE;
  if (serlink::Ctl3dDialogMessage(dialog, message, wParam, lParam, &handled)) return handled;
  switch (message) {
    case WM_INITDIALOG:
      // The pointer is kept for the later WM_COMMAND. It stays valid because the dialog is modal
      // and NL_DIALOG's local outlives it.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      InitSettingsDialog(dialog, *reinterpret_cast<SettingsDialog*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        SaveSettingsDialog(dialog, *reinterpret_cast<SettingsDialog*>(GetWindowLongPtrA(dialog, DWLP_USER)));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

// Gives 1 only after OK. Cancel (0) and a dialog that could not be created (-1) both give 0, with
// the caller's data unchanged.
int SERLINKAPI NL_DIALOG(HWND owner, char* port, char* phone, const void* record) {
  SettingsDialog settings = {port, phone, DcbOfRecord(record)};
  if (!port || !settings.dcb) return 0;
  return static_cast<int>(DialogBoxParamA(serlink::ResourceInstance, MAKEINTRESOURCEA(kDialogSettings), owner,
                                          ASYNCCOMMS, reinterpret_cast<LPARAM>(&settings))) == 1;
}

int SERLINKAPI ASYNCOPTSCONFIGPROC(CommsNode node, HWND dialog, UINT message, LPARAM parameter) {
  if (message == kLoadPage) {
    CommsNode hostInfo = HostInfoOf(node);
    uint32_t protocol = static_cast<uint32_t>(ReadInteger(hostInfo, "Protocol"));
    uint32_t baud = static_cast<uint32_t>(ReadInteger(hostInfo, "BaudRate"));
    char hostname[16];
    ReadText(hostInfo, "Hostname", hostname, sizeof hostname);
    Release(hostInfo);
    int port = IndexOfPort(hostname);
    // Without a known port the node counts as not configured, so WIN.INI's settings replace both
    // values read above. The port list is left without a selection, and saving it that way stores
    // com1.
    if (port < 0) AsyncSettingsFromProfile(nullptr, &baud, &protocol);
    int rate = baud == 0 ? 0 : IndexOfRate(baud);
    Fill(dialog, kIdPort, kPorts, Count(kPorts), port);
    Fill(dialog, kIdBaud, kBaudNames, OfferedRates(), rate);
    // The bytes are taken apart as AsyncSettingsFromProfile packs them: 0x01010002 selects Even, 1
    // stop bit, 7 bits and Xon/Xoff.
    Fill(dialog, kIdParity, kParities, Count(kParities), protocol & 0xFF);
    Fill(dialog, kIdStopBits, kStopBits, Count(kStopBits), (protocol >> 8) & 0xFF);
    Fill(dialog, kIdHandshake, kHandshakes, Count(kHandshakes), (protocol >> 24) & 0xFF);
    Fill(dialog, kIdWordLength, kWordLengths, Count(kWordLengths), (protocol >> 16) & 0xFF);
    return 1;
  }
  if (message == kSavePage) {
    // Turns a list without a selection into index 0, which keeps the array accesses below in
    // range.
    auto chosen = [&](int id) {
      int i = Selected(dialog, id);
      return static_cast<uint32_t>(i < 0 ? 0 : i);
    };
    CommsNode hostInfo = HostInfoOf(node);
    WriteText(hostInfo, "Hostname", kPorts[chosen(kIdPort)]);
    WriteInteger(hostInfo, "BaudRate", kBaudValues[chosen(kIdBaud)]);
    uint32_t protocol = chosen(kIdParity) | chosen(kIdStopBits) << 8 | chosen(kIdWordLength) << 16 |
                        chosen(kIdHandshake) << 24;
    WriteInteger(hostInfo, "Protocol", static_cast<int32_t>(protocol));
    Release(hostInfo);
    return 1;
  }
  // For this message the parameter carries the command's wParam, so its low word is the control
  // id.
  if (message == WM_COMMAND && LOWORD(static_cast<WPARAM>(parameter)) == kIdHelp) {
    if (const serlink::CommsCalls* comms = Calls()) comms->CommsHelp(dialog, kHelpContext, nullptr);
    return 1;
  }
  return 0;
}

INT_PTR SERLINKAPI ASYNCNEWCONFIGDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR handled = FALSE;
  if (serlink::Ctl3dDialogMessage(dialog, message, wParam, lParam, &handled)) return handled;
  const serlink::CommsCalls* comms = Calls();
  switch (message) {
    case WM_INITDIALOG: ASYNCOPTSCONFIGPROC(NewConnectionNode, dialog, kLoadPage, 0); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdHelp:
          if (comms) comms->CommsHelp(dialog, kHelpContext, nullptr);
          return TRUE;
        case IDOK:
          ASYNCOPTSCONFIGPROC(NewConnectionNode, dialog, kSavePage, 0);
          if (comms) comms->CommsHelp(dialog, -1, nullptr);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          if (comms) comms->CommsHelp(dialog, -1, nullptr);
          EndDialog(dialog, 0);
          return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

int SERLINKAPI ASYNCNEWCONFIGPROC(CommsNode node, HWND owner, int askAlways) {
  NewConnectionNode = node;
  CommsNode hostInfo = HostInfoOf(node);
  if (!askAlways && hostInfo) {
    char hostname[16];
    ReadText(hostInfo, "Hostname", hostname, sizeof hostname);
    // Needs no null check: hostInfo is nonzero only when Child found a comms layer.
    const serlink::CommsCalls* comms = Calls();
    // The 0 asks for an existing node only. With 1, as in Child, a missing setting would be
    // created and then count as known, and the dialog would be skipped.
    CommsNode protocol = comms->ConfigChild(hostInfo, "Protocol", 0, nullptr);
    CommsNode baud = comms->ConfigChild(hostInfo, "BaudRate", 0, nullptr);
    bool known = IndexOfPort(hostname) >= 0 && protocol && baud;
    Release(protocol);
    Release(baud);
    if (known) {
      Release(hostInfo);
      return 1;
    }
  }
  Release(hostInfo);
  return static_cast<int>(DialogBoxParamA(serlink::ResourceInstance, MAKEINTRESOURCEA(kDialogPage), owner,
                                          ASYNCNEWCONFIGDLGPROC, 0));
}

// A new connection's defaults: WIN.INI's settings of COM1 under the node's Shared/HostInfo.
int SERLINKAPI ASYNCOPTSDEFAULTPROC(CommsNode node) {
  uint32_t baud = 0, protocol = 0;
  AsyncSettingsFromProfile(nullptr, &baud, &protocol);
  // Only rate and protocol are written. Hostname is not, so a node with no port yet still makes
  // ASYNCNEWCONFIGPROC ask.
  CommsNode hostInfo = HostInfoOf(node);
  WriteInteger(hostInfo, "BaudRate", static_cast<int32_t>(baud));
  WriteInteger(hostInfo, "Protocol", static_cast<int32_t>(protocol));
  Release(hostInfo);
  return 1;
}

}  // extern "C"
