// The clipboard bridge against stock X clients and a Windows program: text both ways between an X selection
// (or the root's cut buffer) and the Windows clipboard, the computed targets, manual transfers, the fetch delay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "quillon_server.h"

namespace {

using quillon_test::Trim;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowsUser = "tests/peers/windows_user.exe";
// Both values are handed as text to the peer's "command" verb. In the manual mode test the first
// makes the server fetch the X selection into the Windows clipboard, and the second makes it take
// PRIMARY.
constexpr const char* kCopyFromX = "0x10E0";
constexpr const char* kPasteToX = "0x10F0";

// One libxcb connection with a window of its own, as a small X client that converts or owns selections.
class XClient {
 public:
  // A failed connection leaves the constructor early with root_ and window_ still None, so callers
  // check ok() before any other call.
  explicit XClient(const std::string& address) {
    int screenNumber = 0;
    c_ = xcb_connect(address.c_str(), &screenNumber);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(c_);
    // Property changes are the one kind of event this window asks for. The selection events arrive
    // without being selected, and Convert and Serve drop whatever else they read from the queue.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is not mapped. It serves as the requestor, as the owner of selections and as the
    // place for answered properties, for which InputOnly is enough; that class needs depth 0,
    // which XCB_COPY_FROM_PARENT is.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~XClient() {
    // The serving thread polls c_, so it must be joined before the connection is freed.
    Stop();
    if (c_) xcb_disconnect(c_);
  }
  bool ok() const { return c_ && !xcb_connection_has_error(c_); }
  xcb_window_t root() const { return root_; }

  xcb_atom_t Atom(const std::string& name) {
    // With only_if_exists at 0 the server creates a name it does not know yet, so None here means
    // that no reply came.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }

  xcb_window_t Owner(xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr);
    // None stands both for a selection without an owner and for a missing reply.
    xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
  }

  struct Property {
    // Stays false when the property is missing or the conversion failed, which tells that case
    // from a property that is there but empty.
    bool exists = false;
    xcb_atom_t type = XCB_NONE;
    int format = 0;
    std::string bytes;
    std::vector<uint32_t> Words() const {
      // Format 32 data arrives in the client's own byte order, so a plain copy gives the values.
      // Bytes beyond the last whole word are dropped: 9 bytes give 2 words.
      std::vector<uint32_t> words(bytes.size() / 4);
      if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
      return words;
    }
  };
  Property Read(xcb_window_t window, xcb_atom_t property) {
    Property result;
    // The length is counted in 4-byte units, so 1 << 20 reads up to 4 MiB. The delete flag is 0,
    // so the property stays and can be read again.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ANY, 0, 1 << 20), nullptr);
    if (reply && reply->type != XCB_NONE) {
      result.exists = true;
      result.type = reply->type;
      result.format = reply->format;
      result.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    free(reply);
    return result;
  }
  void Write(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, int format, const void* data, uint32_t count) {
    // The count is in units of the format, not in bytes: "x\ny" in format 8 is 3, a list of eight
    // atoms in format 32 is 8. Errors are not waited for; a later request on this connection sees
    // the new value because the server handles them in order.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, static_cast<uint8_t>(format), count, data);
    xcb_flush(c_);
  }

  // ConvertSelection into our window's property; the property named in the SelectionNotify (None on refusal).
  xcb_atom_t Convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property) {
    // Must not run while the thread started by Own is serving: both take events from the same
    // queue, and Serve would swallow the SelectionNotify.
    xcb_convert_selection(c_, window_, selection, target, property, XCB_CURRENT_TIME);
    // Polling for events does not send buffered requests, so without the flush the loop could wait
    // for an answer to a request that is still in the client.
    xcb_flush(c_);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // The top bit marks events that came through SendEvent, which is how selection owners send
      // their answer, so it is masked off. Target and selection are not compared, so one
      // conversion has to finish before the next begins.
      bool notify = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
      xcb_atom_t answered = notify ? reinterpret_cast<xcb_selection_notify_event_t*>(event)->property : XCB_NONE;
      free(event);
      if (notify) return answered;
    }
    // A timeout gives an atom with all bits set, so that it differs from None, which is a refusal.
    return static_cast<xcb_atom_t>(-1);
  }
  Property ConvertAndRead(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property) {
    xcb_atom_t answered = Convert(selection, target, property);
    // A refusal, a timeout and an answer naming another property all give an empty Property. Old
    // contents of the property are then not mistaken for an answer.
    return answered == property ? Read(window_, property) : Property{};
  }
  xcb_window_t window() const { return window_; }

  // Owns the selection and answers every request with the text (or refuses), on a thread of its own until
  // Stop; notes when the first request came and whether the selection was taken away.
  void Own(xcb_atom_t selection, const std::string& text, bool refuse = false, int format = 8) {
    // Set before the thread starts, as are ownedSince_ and running_, so Serve can read it without
    // a lock. Stop must come before a second Own, since assigning to a std::thread that is still
    // joinable ends the program.
    format_ = format;
    xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
    xcb_flush(c_);
    // The clock starts once the request has been flushed, so the measured delay can be slightly
    // shorter than the one the server kept.
    ownedSince_ = Clock::now();
    running_ = true;
    // The lambda keeps its own copy of the text, because the caller's string is often a temporary
    // that is gone before the first request.
    thread_ = std::thread([this, text, refuse] { Serve(text, refuse); });
  }
  void Stop() {
    // Serve sees the flag on its next turn, at most about 10 ms later when idle. Calling Stop
    // twice, or without Own, does no harm, which the destructor relies on. The window stays the
    // owner on the X side, but requests are no longer answered.
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Milliseconds from taking the selection to the first request; -1 when none came.
  int FirstRequestMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstRequestMs_;
  }
  // Whether the SelectionClear came, waiting up to 3 s for it (the thread must still serve).
  bool Cleared() {
    // 30 waits of 100 ms make the 3 s. After Stop the loop ends at once, so tests call this before
    // Stop.
    for (int i = 0; i < 30 && !cleared_ && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return cleared_;
  }

 private:
  void Serve(const std::string& text, bool refuse) {
    while (running_) {
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      uint8_t code = event->response_type & 0x7F;
      // Losing the selection does not end the loop, so requests that are still queued get their
      // answer.
      if (code == XCB_SELECTION_CLEAR) cleared_ = true;
      if (code == XCB_SELECTION_REQUEST) {
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The first request sets the value and later ones leave it, so a second conversion does
          // not change the measured delay.
          if (firstRequestMs_ < 0)
            firstRequestMs_ = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ownedSince_).count());
        }
        xcb_selection_notify_event_t answer = {};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request->time;
        answer.requestor = request->requestor;
        answer.selection = request->selection;
        answer.target = request->target;
        // A property of None is how an owner tells the requestor that it refuses.
        answer.property = refuse ? XCB_NONE : request->property;
        // The property has to be written before the notify is sent, since the requestor reads it
        // on that event. The requested target becomes its type, whatever was asked for. The count
        // follows the format: a 4-byte id in format 32 is 4 * 8 / 32 = 1 unit, "three\n" in format
        // 8 is 6.
        if (!refuse)
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, request->target,
                              static_cast<uint8_t>(format_), static_cast<uint32_t>(text.size() * 8 / format_),
                              text.data());
        xcb_send_event(c_, 0, request->requestor, 0, reinterpret_cast<const char*>(&answer));
        xcb_flush(c_);
      }
      free(event);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE, window_ = XCB_NONE;
  std::thread thread_;
  // Shared between the test's thread and the serving thread, hence atomic. cleared_ is not reset
  // by a later Own.
  std::atomic<bool> running_{false}, cleared_{false};
  // Guards firstRequestMs_, which Serve writes and FirstRequestMs reads.
  std::mutex mutex_;
  Clock::time_point ownedSince_;
  int firstRequestMs_ = -1;
  int format_ = 8;

 public:
  xcb_connection_t* connection() { return c_; }
  // The pixels of a drawable as GetImage answers them in ZPixmap form.
  std::string Image(uint32_t drawable, int width, int height, int* depth) {
    // The plane mask of all ones asks for every plane. If no reply comes, the result is empty and
    // *depth keeps its old value. Rows carry the server's padding, which ImageLayout::RowBytes
    // accounts for.
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u),
        nullptr);
    std::string bytes;
    if (reply) {
      *depth = reply->depth;
      bytes.assign(reinterpret_cast<const char*>(xcb_get_image_data(reply)),
                   static_cast<size_t>(xcb_get_image_data_length(reply)));
    }
    free(reply);
    return bytes;
  }
  bool DrawableExists(uint32_t drawable) {
    // GetGeometry takes windows and pixmaps alike and fails for an id that no longer names one, so
    // a missing reply means the drawable is gone.
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, drawable), nullptr);
    free(reply);
    return reply != nullptr;
  }
};

// The colour test bitmap of the Windows peer, row by row.
const uint32_t kPeerColours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080, 0x123456, 0xABCDEF};

// How the server lays out depth-24 ZPixmap images and what its root visual's pixels mean.
struct ImageLayout {
  // These defaults stay when the server lists no depth-24 format, and the masks below stay when
  // the root visual is not found.
  int bytesPerPixel = 4, rowPad = 4;
  bool msbFirst = false;
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};

  explicit ImageLayout(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // The server gives both figures in bits: 32 bits per pixel with a pad of 32 become 4 and 4
    // bytes.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == 24) bytesPerPixel = f.data->bits_per_pixel / 8, rowPad = f.data->scanline_pad / 8;
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // A pixmap has no visual of its own, so the root visual's masks decide which bits are red,
    // green and blue.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual)
          masks[0] = v.data->red_mask, masks[1] = v.data->green_mask, masks[2] = v.data->blue_mask;
  }
  // Rounds the row up to a whole number of pads: 5 pixels of 3 bytes are 15 bytes, and with a pad
  // of 4 that is (15 + 3) / 4 * 4 = 16.
  size_t RowBytes(int width) const { return (static_cast<size_t>(width) * bytesPerPixel + rowPad - 1) / rowPad * rowPad; }
  static int Shift(uint32_t mask) {
    // The position of the lowest set bit, so 0xFF00 gives 8. The test for a zero mask keeps the
    // loop from running on for ever and gives 0.
    int shift = 0;
    while (mask && !((mask >> shift) & 1u)) ++shift;
    return shift;
  }
  // 0xRRGGBB of each pixel, row by row.
  std::vector<uint32_t> Colours(const std::string& bytes, int width, int height) const {
    std::vector<uint32_t> colours;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        size_t at = RowBytes(width) * y + static_cast<size_t>(x) * bytesPerPixel;
        // A short or empty image ends the walk with the colours found so far, so the caller's
        // comparison fails on the length instead of reading past the data.
        if (at + bytesPerPixel > bytes.size()) return colours;
        uint32_t pixel = 0;
        // Puts the pixel together in the server's byte order. With 4 bytes, 56 34 12 00 is
        // 0x123456 when the least significant byte comes first; in the other order the first byte
        // is shifted by 24.
        for (int i = 0; i < bytesPerPixel; ++i)
          pixel |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (msbFirst ? 8 * (bytesPerPixel - 1 - i) : 8 * i);
        uint32_t colour = 0;
        // Moves red to bit 16, green to 8 and blue to 0; this expects masks of 8 bits. If red is
        // 0xFF, green 0xFF00 and blue 0xFF0000, the pixel 0x563412 becomes 0x123456.
        for (int k = 0; k < 3; ++k) colour |= ((pixel & masks[k]) >> Shift(masks[k])) << (16 - 8 * k);
        colours.push_back(colour);
      }
    return colours;
  }
  std::string Image(const uint32_t* colours, int width, int height) const {
    // The inverse of Colours: what it writes for a width and height Colours reads back. Row
    // padding, and bits outside the masks, stay zero.
    std::string bytes(RowBytes(width) * height, '\0');
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t colour = colours[y * width + x], pixel = 0;
        for (int k = 0; k < 3; ++k) pixel |= ((colour >> (16 - 8 * k)) & 0xFFu) << Shift(masks[k]);
        size_t at = RowBytes(width) * y + static_cast<size_t>(x) * bytesPerPixel;
        for (int i = 0; i < bytesPerPixel; ++i)
          bytes[at + i] = static_cast<char>(pixel >> (msbFirst ? 8 * (bytesPerPixel - 1 - i) : 8 * i));
      }
    return bytes;
  }
};

class QuillonClipboard : public quillon_test::ServerTest {
 protected:
  // What the Windows clipboard holds as text (escaped), waiting up to 10 s for the expected text when given.
  std::string WindowsText(const std::string& expected = "") {
    std::string out;
    std::vector<std::string> args = {"clip-text"};
    // Without an expected text the peer gets no second argument and reports what is there now,
    // which the manual mode test uses to show that nothing changed.
    if (!expected.empty()) args.push_back(expected);
    RunWindowsProgram(kWindowsUser, args, &out);
    std::string line = Trim(out);
    // A line without the "text=" prefix comes back in angle brackets, so a failure of the peer
    // shows up in the comparison and does not pass for clipboard text.
    return line.rfind("text=", 0) == 0 ? line.substr(5) : "<" + line + ">";
  }
  void PutWindowsText(const std::string& escaped, const char* command = "clip-put-text") {
    // ASSERT_EQ leaves this helper but not the calling test; the failure is recorded and the test
    // goes on. The line ends in the argument are escapes, a backslash and a letter, which the peer
    // turns into characters.
    ASSERT_EQ(RunWindowsProgram(kWindowsUser, {command, escaped}), 0);
  }
  std::string XclipOut(const std::string& selection) {
    quillon_test::ClientRun run = server.RunClient({"xclip", "-o", "-selection", selection, "-t", "STRING"});
    return run.exitCode == 0 ? run.out : "<failed: " + run.Describe() + ">";
  }
  // Waits up to 5 s until the server (its root) owns the selection again.
  bool ServerOwns(XClient& x, xcb_atom_t selection) {
    for (int i = 0; i < 50; ++i) {
      // The server owns selections with its root window, so the root as owner means the server
      // holds it.
      if (x.Owner(selection) == x.root()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(QuillonClipboard, XTextReachesWindowsWithCarriageReturnsAndTheServerTakesPrimaryBack) {
  StartServer();
  std::string file = workDir + "/selected.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // xclip reads it.
  std::ofstream(file, std::ios::binary) << "one\ntwo\n";
  // In the foreground xclip serves the selection until it loses it.
  quillon_test::ChildProcess xclip;
  std::string problem;
  ASSERT_TRUE(xclip.Start({"xclip", "-quiet", "-i", "-selection", "primary", "-t", "STRING", file},
                          {"DISPLAY=" + server.Address(), "XAUTHORITY=" + workDir + "/none"}, workDir,
                          workDir + "/xclip.out", &problem))
      << problem;
  EXPECT_EQ(WindowsText("one\\r\\ntwo\\r\\n"), "one\\r\\ntwo\\r\\n");
  int status = 0;
  // In this mode xclip exits when another client takes the selection, so its end shows that the
  // server took PRIMARY back after the fetch.
  EXPECT_TRUE(xclip.WaitExit(10000, &status)) << "xclip kept the selection";
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));

  // A client of our own sees the SelectionClear when the server takes the selection back.
  x.Own(XCB_ATOM_PRIMARY, "three\n");
  EXPECT_EQ(WindowsText("three\\r\\n"), "three\\r\\n");
  // The question goes over the connection that took the selection, after that request, so the
  // server's earlier ownership cannot satisfy it.
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  EXPECT_TRUE(x.Cleared());
  x.Stop();
}

TEST_F(QuillonClipboard, TextSelectedInXtermReachesWindows) {
  StartServer();
  // xterm selects the text itself when told so by its selection escape (OSC 52, "p": PRIMARY).
  quillon_test::ChildProcess xterm;
  std::string problem;
  // The two resources let the escape set a selection. The sleep keeps xterm running, because
  // selection data comes from a live owner and would be gone with it.
  ASSERT_TRUE(xterm.Start({"xterm", "-xrm", "XTerm*allowWindowOps: true", "-xrm", "XTerm*disallowedWindowOps: 20,21,SetXprop",
                           "-e", "sh", "-c", "printf '\\033]52;p;%s\\007' \"$(printf 'from\\nxterm' | base64)\"; sleep 30"},
                          {"DISPLAY=" + server.Address(), "XAUTHORITY=" + workDir + "/none"}, workDir,
                          workDir + "/xterm.out", &problem))
      << problem;
  EXPECT_EQ(WindowsText("from\\r\\nxterm"), "from\\r\\nxterm");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  xterm.Stop();
}

TEST_F(QuillonClipboard, MiddleClickInXtermPastesTheWindowsText) {
  StartServer();
  PutWindowsText("pasted\\r\\nline\\r\\n");
  std::string file = workDir + "/pasted.txt";
  quillon_test::ChildProcess xterm;
  std::string problem;
  // The window sits at the top left so that the click at 60,45 falls inside it. cat gets whole
  // lines from the terminal, so the pasted text has to end in a line break for its last line to
  // reach the file.
  ASSERT_TRUE(xterm.Start({"xterm", "-T", "pastehere", "-geometry", "40x5+0+0", "-e", "sh", "-c", "cat > " + file},
                          {"DISPLAY=" + server.Address(), "XAUTHORITY=" + workDir + "/none"}, workDir,
                          workDir + "/xterm.out", &problem))
      << problem;
  // The user presses the middle button over xterm on the server's Windows window.
  std::string id = ServerWindowOnXvfb();
  ASSERT_FALSE(id.empty()) << "no window of the server on Wine's display";
  std::string text;
  // xterm may not be ready for the first clicks, so up to five are tried, with about 4 s each for
  // the text to arrive. The loop ends on the first text, so that it is not pasted twice.
  for (int tries = 0; tries < 5 && text.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quillon_test::ChildProcess click;
    // The click goes to Wine's own display and reaches xterm through the server's Windows window,
    // not straight through the server's X side.
    if (!click.Start({"xdotool", "mousemove", "--window", id, "60", "45", "click", "2"},
                     {"DISPLAY=:" + std::to_string(server.xvfbDisplay())}, workDir, workDir + "/xdotool.out", &problem))
      break;
    int status = 0;
    click.WaitExit(10000, &status);
    for (int i = 0; i < 40 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      text = quillon_test::ReadAll(file);
    }
  }
  // The loop above ends as soon as the file holds something, perhaps just the first line; the
  // pause lets the rest arrive before the file is read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xterm.Stop();
  EXPECT_EQ(quillon_test::ReadAll(file), "pasted\nline\n");
}

TEST_F(QuillonClipboard, WindowsTextReachesStockClientsWithoutCarriageReturns) {
  StartServer();
  PutWindowsText("a\\r\\nb\\r\\n");
  EXPECT_EQ(XclipOut("primary"), "a\nb\n");
  quillon_test::ClientRun xsel = server.RunClient({"xsel", "-o", "-p"});
  EXPECT_EQ(xsel.out, "a\nb\n") << xsel.Describe();
  // A Windows text without its NUL is read no further than its block (Wine may end it itself at the last byte).
  PutWindowsText("abc", "clip-put-bare");
  std::string bare = XclipOut("primary");
  EXPECT_TRUE(bare == "abc" || bare == "ab") << bare;
}

TEST_F(QuillonClipboard, ComputedTargetsFollowWhatTheClipboardHolds) {
  StartServer();
  PutWindowsText("hello");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  xcb_atom_t targets = x.Atom("TARGETS"), multiple = x.Atom("MULTIPLE"), timestamp = x.Atom("TIMESTAMP");
  xcb_atom_t length = x.Atom("LENGTH"), answer = x.Atom("ANSWER");

  std::vector<uint32_t> listed = x.ConvertAndRead(XCB_ATOM_PRIMARY, targets, answer).Words();
  auto has = [&listed](uint32_t atom) { return std::find(listed.begin(), listed.end(), atom) != listed.end(); };
  EXPECT_TRUE(has(XCB_ATOM_STRING));
  EXPECT_TRUE(has(timestamp));
  EXPECT_TRUE(has(multiple));
  EXPECT_FALSE(has(targets));
  EXPECT_FALSE(has(x.Atom("PIXMAP")));

  XClient::Property lengthAnswer = x.ConvertAndRead(XCB_ATOM_PRIMARY, length, answer);
  // An assertion and not an expectation, because the next line indexes the first word.
  ASSERT_EQ(lengthAnswer.Words().size(), 1u);
  EXPECT_EQ(lengthAnswer.Words()[0], 5u);
  EXPECT_EQ(x.ConvertAndRead(XCB_ATOM_PRIMARY, timestamp, answer).Words().size(), 1u);

  // A pair naming MULTIPLE again, or the list's own property, fails instead of recursing.
  xcb_atom_t p1 = x.Atom("P1"), p2 = x.Atom("P2"), p3 = x.Atom("P3"), list = x.Atom("LIST");
  // Four pairs of target and property. The first and third can be answered; the second names
  // MULTIPLE itself and the fourth would overwrite the list being worked on.
  uint32_t pairs[] = {XCB_ATOM_STRING, p1, multiple, p2, length, p3, XCB_ATOM_STRING, list};
  x.Write(x.window(), list, x.Atom("ATOM_PAIR"), 32, pairs, 8);
  // MULTIPLE as a whole succeeds even when single pairs fail. A failed pair is marked in the list
  // by None in place of its property, as the second and fourth are below.
  ASSERT_EQ(x.Convert(XCB_ATOM_PRIMARY, multiple, list), list);
  std::vector<uint32_t> answered = x.Read(x.window(), list).Words();
  EXPECT_EQ(answered, (std::vector<uint32_t>{XCB_ATOM_STRING, p1, multiple, XCB_NONE, length, p3, XCB_ATOM_STRING,
                                             XCB_NONE}));
  EXPECT_EQ(x.Read(x.window(), p1).bytes, "hello");
  EXPECT_FALSE(x.Read(x.window(), p2).exists);

  // _SUN_SELN_YIELD: the server gives the selection up and answers 1.
  EXPECT_EQ(x.ConvertAndRead(XCB_ATOM_PRIMARY, x.Atom("_SUN_SELN_YIELD"), answer).Words(), std::vector<uint32_t>{1});
  EXPECT_EQ(x.Owner(XCB_ATOM_PRIMARY), static_cast<xcb_window_t>(XCB_NONE));
}

TEST_F(QuillonClipboard, CutBufferMirrorsTheWindowsClipboard) {
  StartServerWithSettings("ClipboardSelection=CUT_BUFFER0\r\n");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  // A cut buffer is a property of the root window and has no owner to ask, so the text is written
  // there directly, 3 bytes in format 8.
  x.Write(x.root(), XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 8, "x\ny", 3);
  EXPECT_EQ(WindowsText("x\\r\\ny"), "x\\r\\ny");
  PutWindowsText("p\\r\\nq");
  EXPECT_EQ(x.Read(x.root(), XCB_ATOM_CUT_BUFFER0).bytes, "p\nq");
  // The selection is not bridged in this mode.
  EXPECT_NE(x.Owner(XCB_ATOM_PRIMARY), x.root());
}

TEST_F(QuillonClipboard, ClipboardSelectionSettingBridgesClipboardInsteadOfPrimary) {
  StartServerWithSettings("ClipboardSelection=CLIPBOARD\r\n");
  PutWindowsText("clip");
  EXPECT_EQ(XclipOut("clipboard"), "clip");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x.Owner(x.Atom("CLIPBOARD")), x.root());
  EXPECT_NE(x.Owner(XCB_ATOM_PRIMARY), x.root());
}

TEST_F(QuillonClipboard, ManualModeWaitsForTheMenuCommandAndNamesARefusedSelection) {
  StartServerWithSettings("ManualCutAndPaste=1\r\n");
  PutWindowsText("before");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  // The server must hold PRIMARY first. Otherwise its own start could take the selection after
  // x.Own and look like a fetch.
  ASSERT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  x.Own(XCB_ATOM_PRIMARY, "manual\n");
  // Gives an automatic fetch, which should not happen in this mode, time to show itself before the
  // clipboard and the owner are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(WindowsText(), "before");
  EXPECT_EQ(x.Owner(XCB_ATOM_PRIMARY), x.window());

  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"command", kCopyFromX}), 0);
  EXPECT_EQ(WindowsText("manual\\r\\n"), "manual\\r\\n");
  // A manual copy reads the selection and leaves it with its owner, unlike the automatic mode,
  // where the server takes it back.
  EXPECT_EQ(x.Owner(XCB_ATOM_PRIMARY), x.window());
  // "Paste to X Selection": the server takes the selection so that X clients read the Windows clipboard.
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"command", kPasteToX}), 0);
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  EXPECT_TRUE(x.Cleared());
  x.Stop();

  XClient refuser(server.Address());
  ASSERT_TRUE(refuser.ok());
  refuser.Own(XCB_ATOM_PRIMARY, "", true);
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"command", kCopyFromX}), 0);
  std::string box;
  // Answers the message box the refused copy brings up and returns its text, which has to name the
  // selection.
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"answer-box"}, &box), 0);
  EXPECT_NE(box.find("The PRIMARY selection could not be provided in required form."), std::string::npos) << box;
}

TEST_F(QuillonClipboard, RefusedConversionInAutomaticModeRetakesTheSelectionSilently) {
  StartServer();
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  x.Own(XCB_ATOM_PRIMARY, "", true);
  // The server takes the selection back although it got no data, so a refusing owner does not keep
  // it.
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  EXPECT_TRUE(x.Cleared());
  x.Stop();
}

TEST_F(QuillonClipboard, ClipboardTimeoutDelaysTheFetch) {
  StartServerWithSettings("ClipboardTimeout=2\r\n");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  x.Own(XCB_ATOM_PRIMARY, "late");
  EXPECT_EQ(WindowsText("late"), "late");
  x.Stop();
  // The limit lies 200 ms below the 2 s of the setting to allow for timing. If no request came the
  // value is -1, which fails as well.
  EXPECT_GE(x.FirstRequestMs(), 1800);
}

TEST_F(QuillonClipboard, WindowsBitmapsReachXAsPixmapsAndEachPropertyKeepsOneExport) {
  StartServer();
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"clip-put-bitmap", "24"}), 0);
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  xcb_atom_t pixmap = x.Atom("PIXMAP"), bitmap = x.Atom("BITMAP"), drawable = x.Atom("DRAWABLE");
  xcb_atom_t answer = x.Atom("ANSWER");
  std::vector<uint32_t> listed = x.ConvertAndRead(XCB_ATOM_PRIMARY, x.Atom("TARGETS"), answer).Words();
  auto has = [&listed](uint32_t atom) { return std::find(listed.begin(), listed.end(), atom) != listed.end(); };
  EXPECT_TRUE(has(pixmap));
  EXPECT_TRUE(has(drawable));
  // A 24-bit bitmap is offered as PIXMAP and DRAWABLE; BITMAP is for the one-bit image put on the
  // clipboard further down.
  EXPECT_FALSE(has(bitmap));
  EXPECT_FALSE(has(XCB_ATOM_STRING));

  std::vector<uint32_t> first = x.ConvertAndRead(XCB_ATOM_PRIMARY, pixmap, answer).Words();
  ASSERT_EQ(first.size(), 1u);
  int depth = 0;
  std::string image = x.Image(first[0], 4, 2, &depth);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(ImageLayout(x.connection()).Colours(image, 4, 2), std::vector<uint32_t>(kPeerColours, kPeerColours + 8));
  // Asking again into the same property replaces the export: the first pixmap is gone.
  std::vector<uint32_t> second = x.ConvertAndRead(XCB_ATOM_PRIMARY, drawable, answer).Words();
  ASSERT_EQ(second.size(), 1u);
  // DRAWABLE and PIXMAP share the export kept for a property, so asking for the other target also
  // replaces the first pixmap.
  EXPECT_NE(second[0], first[0]);
  EXPECT_FALSE(x.DrawableExists(first[0]));
  EXPECT_TRUE(x.DrawableExists(second[0]));

  // The exports of a window that is gone are freed by the next conversion.
  uint32_t orphan = 0;
  {
    // The inner scope ends this client's connection, and its window with it, while the exported
    // pixmap is still there.
    XClient gone(server.Address());
    ASSERT_TRUE(gone.ok());
    std::vector<uint32_t> words = gone.ConvertAndRead(XCB_ATOM_PRIMARY, pixmap, answer).Words();
    ASSERT_EQ(words.size(), 1u);
    orphan = words[0];
  }
  // Lets the server notice the disconnect, so that the next check shows the pixmap outliving its
  // requestor's window.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(x.DrawableExists(orphan));
  // The conversion's answer does not matter, just that it makes the server tidy up. It goes into
  // OTHER so that the export kept for x's ANSWER is not the one replaced.
  x.ConvertAndRead(XCB_ATOM_PRIMARY, x.Atom("LENGTH"), x.Atom("OTHER"));
  EXPECT_FALSE(x.DrawableExists(orphan));

  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"clip-put-bitmap", "1"}), 0);
  std::vector<uint32_t> mono = x.ConvertAndRead(XCB_ATOM_PRIMARY, bitmap, answer).Words();
  ASSERT_EQ(mono.size(), 1u);
  std::string bits = x.Image(mono[0], 8, 2, &depth);
  EXPECT_EQ(depth, 1);
  // Makes sure that the middle of the data lies beyond the first byte. Both rows are equally long,
  // so the middle is where the second starts: with rows padded to 4 bytes that is byte 4 of 8.
  ASSERT_GE(bits.size(), 3u);
  // 0xA5 and 0x3C read the same from either end, so the checks hold for both bit orders a server
  // may use.
  EXPECT_EQ(static_cast<uint8_t>(bits[0]), 0xA5);
  EXPECT_EQ(static_cast<uint8_t>(bits[bits.size() / 2]), 0x3C);
}

TEST_F(QuillonClipboard, XPixmapReachesWindowsAsABitmapAndPaletteListsColormap) {
  StartServerWithSettings("ClipboardTarget=PIXMAP\r\n");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  xcb_connection_t* c = x.connection();
  uint32_t id = xcb_generate_id(c);
  xcb_create_pixmap(c, 24, id, x.root(), 4, 2);
  xcb_gcontext_t gc = xcb_generate_id(c);
  // A GC fits drawables of the depth it was made for, so it is created on the pixmap and not on
  // the root window.
  xcb_create_gc(c, gc, id, 0, nullptr);
  std::string bytes = ImageLayout(c).Image(kPeerColours, 4, 2);
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc, 4, 2, 0, 0, 0, 24, static_cast<uint32_t>(bytes.size()),
                reinterpret_cast<const uint8_t*>(bytes.data()));
  xcb_flush(c);
  // The selection's data is the pixmap's id, 4 bytes sent as one unit of format 32. The pixmap was
  // filled over this same connection earlier, so it is complete before the server can ask for it.
  x.Own(XCB_ATOM_PRIMARY, std::string(reinterpret_cast<const char*>(&id), 4), false, 32);
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  std::string out;
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"clip-bitmap"}, &out), 0) << out;
  EXPECT_NE(out.find("bitmap=4,2,"), std::string::npos) << out;
  EXPECT_NE(out.find("pixels=FF0000 00FF00 0000FF FFFFFF 000000 808080 123456 ABCDEF"), std::string::npos) << out;
  // Serving may end here because the server takes the selection back once it has dealt with the
  // fetch, which ServerOwns waited for above.
  x.Stop();

  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"clip-put-palette"}), 0);
  XClient y(server.Address());
  ASSERT_TRUE(y.ok());
  xcb_atom_t colormap = y.Atom("COLORMAP"), answer = y.Atom("ANSWER");
  std::vector<uint32_t> listed = y.ConvertAndRead(XCB_ATOM_PRIMARY, y.Atom("TARGETS"), answer).Words();
  EXPECT_NE(std::find(listed.begin(), listed.end(), colormap), listed.end());
  // COLORMAP never converts to X, even while a palette is there.
  xcb_atom_t p1 = y.Atom("P1"), list = y.Atom("LIST");
  uint32_t pairs[] = {colormap, p1};
  y.Write(y.window(), list, y.Atom("ATOM_PAIR"), 32, pairs, 2);
  // The list form is used so that the refusal shows in the pair itself: the request succeeds and
  // the property of COLORMAP comes back as None.
  ASSERT_EQ(y.Convert(XCB_ATOM_PRIMARY, y.Atom("MULTIPLE"), list), list);
  EXPECT_EQ(y.Read(y.window(), list).Words(), (std::vector<uint32_t>{colormap, XCB_NONE}));
}

TEST_F(QuillonClipboard, XColormapReachesWindowsAsAPalette) {
  StartServerWithSettings("ClipboardTarget=COLORMAP\r\n");
  XClient x(server.Address());
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  // The default colormap exists on every screen, so the test does not have to create one.
  uint32_t colormap = xcb_setup_roots_iterator(xcb_get_setup(x.connection())).data->default_colormap;
  x.Own(XCB_ATOM_PRIMARY, std::string(reinterpret_cast<const char*>(&colormap), 4), false, 32);
  EXPECT_TRUE(ServerOwns(x, XCB_ATOM_PRIMARY));
  x.Stop();
  std::string out;
  ASSERT_EQ(RunWindowsProgram(kWindowsUser, {"clip-palette"}, &out), 0) << out;
  // The space after 256 is part of the match, so a longer number beginning with 256 does not pass.
  EXPECT_NE(out.find("palette=256 "), std::string::npos) << out;
}

}  // namespace
