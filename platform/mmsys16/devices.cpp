// The device and header tables of the 16-bit side, and the delivery of winmm's notifications to 16-bit
// callbacks.
#include "devices.h"

#include <memory>
#include <mutex>
#include <set>

namespace mmsys16 {
namespace {

constexpr int DeviceCount = 256;
// Slot i gets the handle 0x4000 + 4 * i, so the 256 slots span 0x4000 to 0x43FC.
constexpr HANDLE16 HandleBase = 0x4000;

// One mutex guards both tables. The device table owns its records, while the header set holds bare
// pointers that RemoveHeader deletes.
struct Tables {
  std::mutex lock;
  std::unique_ptr<Device16> devices[DeviceCount];
  std::set<Header32*> headers;
};

Tables& State() {
  static Tables tables;
  return tables;
}

// Short MIDI input messages carry packed bytes in p1, so they must not be taken for a header
// pointer and pass as plain numbers.
bool IsHeaderMessage(UINT message, DWORD_PTR p1) {
  switch (message) {
    case MM_WOM_DONE:
    case MM_WIM_DATA:
    case MM_MOM_DONE:
    case MM_MIM_LONGDATA:
    case MM_MIM_LONGERROR:
      return p1 != 0;
  }
  return false;
}

// A done or data header goes back to its 16-bit form with what the device wrote.
DWORD HeaderToCaller(DWORD_PTR p1) {
  Header32* twin = reinterpret_cast<Header32*>(p1);
  {
    Tables& tables = State();
    std::lock_guard<std::mutex> hold(tables.lock);
    // The twin is looked up before it is read; an address that is not in the set gives the
    // callback a zero parameter.
    if (!tables.headers.count(twin)) return 0;
  }
  if (auto* header16 = Resolve<WaveHdr16>(twin->header16, sizeof(MidiHdr16))) {
    header16->dwFlags = twin->wave.dwFlags;
    header16->dwBytesRecorded = twin->wave.dwBytesRecorded;
  }
  return twin->header16;
}

}  // namespace

// Takes the first free slot. device32 starts out null, so FindDevice passes over the record until
// that field is filled in. The table keeps ownership, and the pointer holds until RemoveDevice.
Device16* AddDevice(DeviceKind kind, DWORD callback, DWORD instance, DWORD flags) {
  Tables& tables = State();
  std::lock_guard<std::mutex> hold(tables.lock);
  for (int i = 0; i < DeviceCount; ++i) {
    if (tables.devices[i]) continue;
    tables.devices[i].reset(new Device16{HANDLE16(HandleBase + 4 * i), kind, nullptr, callback, instance, flags});
    return tables.devices[i].get();
  }
  return nullptr;
}

void RemoveDevice(Device16* device) {
  Tables& tables = State();
  std::lock_guard<std::mutex> hold(tables.lock);
  for (auto& slot : tables.devices)
    if (slot.get() == device) slot.reset();
}

Device16* FindDevice(DeviceKind kind, HANDLE16 handle) {
  // 0x4008 names slot 2; 0x4006 fails on the remainder, and 0x4400 on its slot number, 256.
  if (handle < HandleBase || (handle - HandleBase) % 4 || (handle - HandleBase) / 4 >= DeviceCount) return nullptr;
  Tables& tables = State();
  std::lock_guard<std::mutex> hold(tables.lock);
  Device16* device = tables.devices[(handle - HandleBase) / 4].get();
  return device && device->kind == kind && device->device32 ? device : nullptr;
}

HANDLE Device32OrId(DeviceKind kind, HANDLE16 value) {
  Device16* device = FindDevice(kind, value);
  return device ? device->device32 : reinterpret_cast<HANDLE>(uintptr_t(value));
}

// CALLBACK_WINDOW with flag 2 is 0x10002 and becomes 0x30002. A callback type of zero leaves the
// flags as they are, so winmm is asked for no callback.
DWORD OpenFlags32(DWORD flags16) {
  return (flags16 & CALLBACK_TYPEMASK) ? (flags16 & ~CALLBACK_TYPEMASK) | CALLBACK_FUNCTION : flags16;
}

// Here instance is the Device16 record, not the caller's own value, so the record must outlive the
// last notification. Only the function form passes on the caller's instance and p2.
void CALLBACK DeviceCallback32(HDRVR handle, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
  const Device16* device = reinterpret_cast<const Device16*>(instance);
  DWORD param1 = IsHeaderMessage(message, p1) ? HeaderToCaller(p1) : DWORD(p1);
  switch (device->flags & CALLBACK_TYPEMASK) {
    case CALLBACK_WINDOW:
      PostMessageA(Window32(LOWORD(device->callback)), message, device->handle, param1);
      break;
    case CALLBACK_TASK:
      PostAppMessage16(LOWORD(device->callback), UINT16(message), device->handle, param1);
      break;
    case CALLBACK_FUNCTION:
      if (auto callback = FarFunction<DeviceCallback16>(device->callback))
        callback(device->handle, UINT16(message), device->instance, param1, DWORD(p2));
      break;
  }
}

Header32* AddHeader(DeviceKind kind, SEGPTR header16) {
  Header32* twin = new Header32{};
  twin->header16 = header16;
  twin->kind = kind;
  Tables& tables = State();
  std::lock_guard<std::mutex> hold(tables.lock);
  tables.headers.insert(twin);
  return twin;
}

Header32* FindHeader(DeviceKind kind, SEGPTR header16) {
  auto* fields = Resolve<WaveHdr16>(header16, sizeof(MidiHdr16));
  if (!fields) return nullptr;
  DWORD named = kind == DeviceKind::WaveOut || kind == DeviceKind::WaveIn ? fields->reserved
                                                                          : reinterpret_cast<MidiHdr16*>(fields)->reserved;
  Header32* twin = reinterpret_cast<Header32*>(uintptr_t(named));
  Tables& tables = State();
  std::lock_guard<std::mutex> hold(tables.lock);
  // Membership is tested first, so a stale reserved value is not dereferenced. The address check
  // also turns down a 16-bit header that was copied elsewhere in memory.
  return tables.headers.count(twin) && twin->header16 == header16 && twin->kind == kind ? twin : nullptr;
}

void RemoveHeader(Header32* header) {
  {
    Tables& tables = State();
    std::lock_guard<std::mutex> hold(tables.lock);
    tables.headers.erase(header);
  }
  // Leaving the set before the delete keeps later lookups from matching a freed twin.
  delete header;
}

}  // namespace mmsys16
