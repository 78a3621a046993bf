// quillon32.exe under load and abuse: many clients that come and go while drawing, and clients that send
// garbage, lie about lengths or vanish in the middle of a request. The server must keep serving everyone
// else, give its memory back and log no error.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillon_server.h"

namespace {

using quillon_test::Lines;
using quillon_test::ReadAll;
using quillon_test::ResidentKb;
using quillon_test::Trim;

// A connection to the server, or null (with nothing to free) when it cannot be made.
xcb_connection_t* ConnectTo(const std::string& address) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  if (!xcb_connection_has_error(c)) return c;
  xcb_disconnect(c);
  return nullptr;
}

// A mapped white window on the root.
xcb_window_t MapWhiteWindow(xcb_connection_t* c, const xcb_screen_t* screen, int x, int y, int width, int height,
                            int border) {
  xcb_window_t window = xcb_generate_id(c);
  uint32_t background = screen->white_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(border),
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
  xcb_map_window(c, window);
  return window;
}

// Up to `most` connections, made one after the other until the server refuses one.
std::vector<xcb_connection_t*> ConnectUpTo(const std::string& address, int most) {
  std::vector<xcb_connection_t*> made;
  for (int i = 0; i < most; ++i) {
    xcb_connection_t* c = ConnectTo(address);
    if (!c) break;
    made.push_back(c);
  }
  return made;
}

// One connection's life: a window with a GC, filled rectangles and lines, a round trip, then gone. Returns
// what went wrong (the connection failed, or the server answered an error), or null.
const char* DrawAndLeave(const std::string& address, int seed) {
  xcb_connection_t* c = ConnectTo(address);
  if (!c) return "no connection (refused, reset or a failed setup)";
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = MapWhiteWindow(c, screen, seed % 200, seed % 150, 120, 90, 0);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t foreground = screen->black_pixel;
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &foreground);
  for (int i = 0; i < 20; ++i) {
    xcb_rectangle_t box = {static_cast<int16_t>(i * 3), static_cast<int16_t>(i * 2), 30, 20};
    xcb_poly_fill_rectangle(c, window, gc, 1, &box);
    xcb_point_t line[2] = {{0, static_cast<int16_t>(i * 4)}, {119, static_cast<int16_t>(89 - i * 4)}};
    xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, window, gc, 2, line);
  }
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "_QSTRESS0"), nullptr);
  const char* problem = atom ? nullptr : "the connection broke before the reply";
  free(atom);
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if (event->response_type == 0 && !problem) problem = "an X error";
    free(event);
  }
  if (seed % 2) xcb_destroy_window(c, window);  // the rest are left to the disconnection
  xcb_disconnect(c);
  return problem;
}

// A client that uses every kind of resource and request family, then leaves; with cut set it leaves in
// the middle of a request. Returns false when the connection failed or the server answered an error.
bool MixedLife(const std::string& address, int seed, bool cut) {
  xcb_connection_t* c = ConnectTo(address);
  if (!c) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = MapWhiteWindow(c, screen, seed % 300, seed % 200, 160, 120, 1);
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, window, 64 + seed % 64, 48);
  xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 5, "fixed");
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t values[3] = {screen->black_pixel, static_cast<uint32_t>(seed % 5), font};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_FONT, values);
  xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_create_glyph_cursor(c, cursor, font, font, 'A', 'B', 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
  xcb_change_window_attributes(c, window, XCB_CW_CURSOR, &cursor);
  std::string text = "soak " + std::to_string(seed);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(text.size()), text.data());
  for (xcb_drawable_t d : {xcb_drawable_t{window}, xcb_drawable_t{pixmap}}) {
    xcb_rectangle_t box = {5, 5, 40, 30};
    xcb_poly_fill_rectangle(c, d, gc, 1, &box);
    xcb_poly_rectangle(c, d, gc, 1, &box);
    xcb_point_t line[3] = {{0, 0}, {60, 40}, {10, static_cast<int16_t>(seed % 47)}};
    xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, d, gc, 3, line);
    xcb_segment_t segment = {2, 40, 50, 3};
    xcb_poly_segment(c, d, gc, 1, &segment);
    xcb_arc_t arc = {10, 10, 30, 20, 0, 270 * 64};
    xcb_poly_arc(c, d, gc, 1, &arc);
    xcb_poly_fill_arc(c, d, gc, 1, &arc);
    xcb_fill_poly(c, d, gc, XCB_POLY_SHAPE_COMPLEX, XCB_COORD_MODE_ORIGIN, 3, line);
    xcb_image_text_8(c, static_cast<uint8_t>(text.size()), d, gc, 4, 20, text.c_str());
    xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, d, gc, 3, line);
  }
  xcb_copy_area(c, pixmap, window, gc, 0, 0, 70, 10, 60, 40);
  free(xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 32, 32, ~0u), nullptr));
  xcb_query_font_reply_t* info = xcb_query_font_reply(c, xcb_query_font(c, font), nullptr);
  bool ok = info != nullptr;
  free(info);
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if (event->response_type == 0) ok = false;
    free(event);
  }
  if (cut) {
    // A PolyFillRectangle announcing more than it sends: the connection goes with the request half read.
    const uint8_t half[12] = {70, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(const_cast<uint8_t*>(half) + 4, &window, 4);
    int fd = xcb_get_file_descriptor(c);
    send(fd, half, sizeof half, MSG_NOSIGNAL);
  } else if (seed % 2) {
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    xcb_close_font(c, font);
    xcb_free_cursor(c, cursor);
    xcb_destroy_window(c, window);
  }
  xcb_disconnect(c);
  return ok;
}

// A round trip on a connection of its own: the server still serves well-behaved clients.
bool ServerAnswers(const std::string& address) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(address.c_str(), &screenNumber);
  bool ok = !xcb_connection_has_error(c);
  if (ok) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "PRIMARY"), nullptr);
    ok = reply && reply->atom == 1;
    free(reply);
  }
  xcb_disconnect(c);
  return ok;
}

// A raw TCP connection that has done connection setup (little-endian, no authorization).
class RawClient {
 public:
  // receiveBuffer: the socket's receive buffer size (0: the system's), so that a client that never reads
  // makes the server's writes block soon.
  bool Connect(int display, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + display));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!Send(setup, sizeof setup)) return false;
    uint8_t head[8];
    if (!Receive(head, sizeof head) || head[0] != 1) return false;
    std::vector<uint8_t> rest(static_cast<size_t>(head[6] | head[7] << 8) * 4);
    return Receive(rest.data(), rest.size());
  }
  // Sends until the peer stops reading (or the bytes run out); returns the bytes sent.
  size_t SendUntilBlocked(const std::vector<uint8_t>& data) {
    timeval limit = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }
  bool Send(const void* data, size_t size) {
    return send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  bool Receive(uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
      ssize_t n = recv(fd_, data + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  // Connects and sends nothing.
  bool ConnectSilently(int display) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit = {5, 0};  // a connection waiting in a full listen queue gives up
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(6000 + display));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~RawClient() { Close(); }

 private:
  int fd_ = -1;
};

// A TCP connection to the display's port whose handshake has started and not waited for (-1 when no socket).
int StartTcpConnect(int display) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(6000 + display));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

bool HandshakeDone(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED;
}

// Sends the connection setup (little-endian, no authorization) and reads the reply's status: true on success.
bool SetUpOn(int fd) {
  int flags = 0;
  ioctl(fd, FIONBIO, &flags);
  timeval limit = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const uint8_t setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) != sizeof setup) return false;
  uint8_t status = 0;
  return recv(fd, &status, 1, 0) == 1 && status == 1;
}

class QuillonRobustness : public quillon_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
  }
  std::string Log() { return ReadAll(Runtime() + "/XLOG.TXT"); }
  using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;
  Connection Connect() {
    int screenNumber = 0;
    return Connection(xcb_connect(server.Address().c_str(), &screenNumber), xcb_disconnect);
  }
};

TEST_F(QuillonRobustness, TwentyClientsComingAndGoingForAMinute) {
  const std::string address = server.Address();
  // A keeper holds the generation: without it the server would reset each time the last client leaves.
  Connection keeper = Connect();
  ASSERT_FALSE(xcb_connection_has_error(keeper.get()));
  ASSERT_EQ(nullptr, DrawAndLeave(address, 0));
  long startKb = ResidentKb(server.pid());

  std::atomic<int> rounds{0}, failures{0};
  std::mutex problemsLock;
  std::map<std::string, int> problems;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::thread> clients;
  for (int t = 0; t < 20; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (const char* problem = DrawAndLeave(address, t * 1000 + i)) {
          ++failures;
          std::lock_guard<std::mutex> hold(problemsLock);
          ++problems[problem];
        }
        ++rounds;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::string kinds;
  for (const auto& [what, count] : problems) kinds += "\n  " + std::to_string(count) + " x " + what;
  EXPECT_EQ(0, failures.load()) << "of " << rounds.load() << " connections:" << kinds;
  EXPECT_GT(rounds.load(), 20);
  EXPECT_TRUE(ServerAnswers(address));

  // Freed records go back to the server heap; allow for caches that grew on the way.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long endKb = ResidentKb(server.pid());
  if (startKb > 0) {
    EXPECT_LT(endKb, startKb + 8 * 1024) << "resident " << startKb << " kB -> " << endKb << " kB";
  }
  keeper.reset();
  std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("rror")) << log;
}

// Clients that connect while the server is too busy to accept them (here: stopped) wait in its listen queue,
// every handshake done at once. A queue of a few places dropped the rest of the burst: each of those clients
// waited a second or more for its retransmission, and under load some were reset.
TEST_F(QuillonRobustness, ABurstOfClientsWaitsInTheListenQueueWhileTheServerIsBusy) {
  constexpr int kBurst = 24;
  ASSERT_TRUE(ServerAnswers(server.Address()));
  ASSERT_EQ(0, kill(server.pid(), SIGSTOP));
  std::vector<int> sockets;
  for (int i = 0; i < kBurst; ++i) sockets.push_back(StartTcpConnect(server.display()));
  // Loopback handshakes take microseconds; a dropped one is retried only after a second.
  int done = 0;
  for (int waited = 0; waited < 500 && done < kBurst; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = 0;
    for (int fd : sockets) done += fd >= 0 && HandshakeDone(fd);
  }
  kill(server.pid(), SIGCONT);
  EXPECT_EQ(kBurst, done) << "handshakes done while the server was busy";
  int served = 0;
  for (int fd : sockets) served += fd >= 0 && SetUpOn(fd);
  EXPECT_EQ(kBurst, served);
  for (int fd : sockets)
    if (fd >= 0) close(fd);
  EXPECT_TRUE(ServerAnswers(server.Address()));
}

TEST_F(QuillonRobustness, ABadClientIsDroppedAloneAndTheOthersGoOn) {
  const std::string address = server.Address();
  Connection connection = Connect();
  xcb_connection_t* bystander = connection.get();
  ASSERT_FALSE(xcb_connection_has_error(bystander));

  struct Abuse {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  const Abuse abuses[] = {
      // A length of 0 counts as one unit: too short for InternAtom.
      {"a request of length zero", {16, 0, 0, 0}},
      // InternAtom claiming 2 units but naming 200 bytes.
      {"a name longer than its request", {16, 0, 2, 0, 200, 0, 0, 0}},
      // PolyFillRectangle announcing 16000 units and sending 3: the rest never comes.
      {"a request cut short by the disconnection", {70, 0, 0x80, 0x3E, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"random bytes", noise},
  };
  for (const Abuse& abuse : abuses) {
    SCOPED_TRACE(abuse.what);
    RawClient raw;
    ASSERT_TRUE(raw.Connect(server.display()));
    raw.Send(abuse.bytes.data(), abuse.bytes.size());
    raw.Close();
    EXPECT_TRUE(ServerAnswers(address));
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(bystander, xcb_intern_atom(bystander, 0, 9, "SECONDARY"), nullptr);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(2u, reply->atom);
    free(reply);
  }
  EXPECT_TRUE(server.IsRunning());
}

// Thirty-two clients at once, as the connection setup's limit says (the listeners' socket numbers once
// left room for thirty): each is served; the thirty-third is refused, and once one leaves another comes in.
TEST_F(QuillonRobustness, ThirtyTwoClientsAreServedAtOnce) {
  const std::string address = server.Address();
  std::vector<xcb_connection_t*> clients = ConnectUpTo(address, 32);
  ASSERT_EQ(32u, clients.size());
  for (xcb_connection_t* c : clients) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "SECONDARY"), nullptr);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(2u, reply->atom);
    free(reply);
  }
  EXPECT_FALSE(ServerAnswers(address)) << "the thirty-third is refused";
  xcb_disconnect(clients.back());
  clients.pop_back();
  bool admitted = false;
  for (int tries = 0; tries < 50 && !admitted; ++tries) {
    admitted = ServerAnswers(address);
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(admitted) << "a slot freed by a client that left";
  for (xcb_connection_t* c : clients) xcb_disconnect(c);
}

// With every client slot taken, connections that never speak are refused without holding the server: the
// clients it serves keep their answers coming (each such refusal once held everyone for 200 ms).
TEST_F(QuillonRobustness, SilentConnectionsToAFullServerDoNotHoldTheOthers) {
  const std::string address = server.Address();
  std::vector<xcb_connection_t*> held = ConnectUpTo(address, 40);
  ASSERT_GE(held.size(), 20u);
  EXPECT_FALSE(ServerAnswers(address)) << "the table is full";
  xcb_connection_t* bystander = held.front();

  std::atomic<bool> done{false};
  std::atomic<int> connected{0};
  std::thread intruder([&] {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 30 && !done; ++i) {
      silent.push_back(std::make_unique<RawClient>());
      if (silent.back()->ConnectSilently(server.display())) ++connected;
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  int answers = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(bystander, xcb_intern_atom(bystander, 0, 9, "SECONDARY"), nullptr);
    ASSERT_NE(nullptr, reply);
    free(reply);
    ++answers;
  }
  done = true;
  intruder.join();
  EXPECT_GT(connected.load(), 5);
  // Held 200 ms per refusal, the bystander would get about fifteen answers in these three seconds.
  EXPECT_GT(answers, 150) << "answers in three seconds";
  for (xcb_connection_t* c : held) xcb_disconnect(c);
  EXPECT_TRUE(server.IsRunning());
}

// A client that asks for replies and never reads them: once it owes more than the server buffers, its own
// requests wait and, a write time-out later, the user is asked whether to wait for it; the other clients
// are served all the while, and an unanswered question ends that client alone.
TEST_F(QuillonRobustness, ClientThatNeverReadsItsRepliesHoldsOnlyItself) {
  const std::string address = server.Address();
  Connection connection = Connect();
  xcb_connection_t* bystander = connection.get();
  ASSERT_FALSE(xcb_connection_has_error(bystander));

  RawClient flooder;
  ASSERT_TRUE(flooder.Connect(server.display(), 4096));
  std::vector<uint8_t> requests(4 * 400000);
  for (size_t i = 0; i < requests.size(); i += 4) {
    requests[i] = 43;  // GetInputFocus: a 32-byte reply for a 4-byte request
    requests[i + 2] = 1;
  }
  std::thread flood([&] { flooder.SendUntilBlocked(requests); });

  int answers = 0;
  bool dropped = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && !dropped) {
    auto start = std::chrono::steady_clock::now();
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(bystander, xcb_intern_atom(bystander, 0, 9, "SECONDARY"), nullptr);
    ASSERT_NE(nullptr, reply);
    free(reply);
    ++answers;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_LT(seconds, 1.5) << "the bystander waited on the flooder";
    dropped = Log().find("write failed after partial with write timeout 2") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  flood.join();
  EXPECT_TRUE(dropped) << "the unanswered question ended the flooding client";
  EXPECT_GT(answers, 20);
  EXPECT_TRUE(ServerAnswers(address));
}

// Drawing requests whose figures are huge next to a small window cost what the window shows: each is
// answered within seconds (twenty-four dashed wide arcs of the largest size once spun for more than ten
// minutes), a bystander is served meanwhile, and the visible part is drawn.
TEST_F(QuillonRobustness, HugeFiguresOverASmallWindowCostWhatItShows) {
  Connection connection = Connect(), other = Connect();
  xcb_connection_t* c = connection.get();
  xcb_connection_t* bystander = other.get();
  ASSERT_FALSE(xcb_connection_has_error(c));
  ASSERT_FALSE(xcb_connection_has_error(bystander));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = MapWhiteWindow(c, screen, 40, 40, 64, 48, 0);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t values[4] = {screen->black_pixel, 10, XCB_LINE_STYLE_ON_OFF_DASH, XCB_CAP_STYLE_ROUND};
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE | XCB_GC_CAP_STYLE, values);
  uint8_t dashes[2] = {1, 1};
  xcb_set_dashes(c, gc, 0, 2, dashes);
  std::vector<xcb_arc_t> around(24, xcb_arc_t{-32768, -32768, 65535, 65535, 0, 360 * 64});
  around.back() = {32, -32743, 65535, 65535, 0, 360 * 64};  // its leftmost point inside the window
  std::vector<xcb_arc_t> filled;
  for (int i = 0; i < 3000; ++i)
    filled.push_back(i % 3 ? xcb_arc_t{static_cast<int16_t>(-32768 + i), -32700, 65535, 65000, static_cast<int16_t>(i * 7),
                                       static_cast<int16_t>(9000 + i)}
                           : xcb_arc_t{-32768, -32768, 65535, 65535, 0, 360 * 64});
  std::vector<xcb_point_t> zigzag;
  for (int i = 0; i < 600; ++i)
    zigzag.push_back({static_cast<int16_t>(i % 2 ? 30000 : -30000), static_cast<int16_t>(-20000 + i * 60)});
  struct Figure {
    const char* what;
    std::function<void()> draw;
  } figures[] = {
      {"24 dashed arcs of width 10",
       [&] { xcb_poly_arc(c, window, gc, static_cast<uint32_t>(around.size()), around.data()); }},
      {"24 double-dashed arcs of width 65535",
       [&] {
         uint32_t wide[2] = {65535, XCB_LINE_STYLE_DOUBLE_DASH};
         xcb_change_gc(c, gc, XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE, wide);
         xcb_poly_arc(c, window, gc, static_cast<uint32_t>(around.size()), around.data());
       }},
      {"3000 filled arcs", [&] { xcb_poly_fill_arc(c, window, gc, static_cast<uint32_t>(filled.size()), filled.data()); }},
      {"a line of width 65535 with 600 round joins",
       [&] {
         uint32_t round[3] = {XCB_LINE_STYLE_SOLID, XCB_CAP_STYLE_ROUND, XCB_JOIN_STYLE_ROUND};
         xcb_change_gc(c, gc, XCB_GC_LINE_STYLE | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE, round);
         xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, window, gc, static_cast<uint32_t>(zigzag.size()), zigzag.data());
       }},
  };
  for (const Figure& figure : figures) {
    SCOPED_TRACE(figure.what);
    auto start = std::chrono::steady_clock::now();
    figure.draw();
    std::atomic<bool> drawn{false};
    std::thread meanwhile([&] {
      while (!drawn) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(bystander, xcb_intern_atom(bystander, 0, 9, "SECONDARY"), nullptr);
        EXPECT_NE(nullptr, reply);
        free(reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    drawn = true;
    meanwhile.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
  }
  // The last figure covers the whole window.
  xcb_get_image_reply_t* image =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 64, 48, ~0u), nullptr);
  ASSERT_NE(nullptr, image);
  const uint8_t* data = xcb_get_image_data(image);
  int bytes = xcb_get_image_data_length(image) / (64 * 48);
  ASSERT_GE(bytes, 3);
  int black = 0;
  for (int i = 0; i < 64 * 48; ++i) {
    uint32_t pixel = data[bytes * i] | data[bytes * i + 1] << 8 | data[bytes * i + 2] << 16;
    black += pixel == screen->black_pixel;
  }
  free(image);
  EXPECT_EQ(64 * 48, black);
  EXPECT_TRUE(ServerAnswers(server.Address()));
}

// The long run: QUILLON_SOAK_MINUTES of twenty mixed clients at a time, the server's memory written down each
// minute (to QUILLON_SOAK_REPORT when set). Skipped unless asked for; tools/soak runs it.
TEST_F(QuillonRobustness, SoakOfMixedClients) {
  const char* minutesText = std::getenv("QUILLON_SOAK_MINUTES");
  if (!minutesText) GTEST_SKIP() << "set QUILLON_SOAK_MINUTES to run the soak";
  int minutes = std::atoi(minutesText);
  const std::string address = server.Address();
  Connection keeper = Connect();
  ASSERT_FALSE(xcb_connection_has_error(keeper.get()));
  std::ofstream report(std::getenv("QUILLON_SOAK_REPORT") ? std::getenv("QUILLON_SOAK_REPORT") : "/dev/null");
  std::atomic<int> rounds{0}, failures{0};
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::minutes(minutes);
  std::vector<std::thread> clients;
  for (int t = 0; t < 20; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        int seed = t * 100000 + i;
        if (!MixedLife(address, seed, seed % 7 == 3)) ++failures;
        ++rounds;
      }
    });
  }
  std::vector<long> resident;
  for (int minute = 0; minute < minutes; ++minute) {
    std::this_thread::sleep_until(start + std::chrono::minutes(minute + 1));
    resident.push_back(ResidentKb(server.pid()));
    report << "minute " << minute + 1 << ": resident " << resident.back() << " kB, " << rounds.load()
           << " clients, " << failures.load() << " failed" << std::endl;
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(ServerAnswers(address));
  // Flat after the first minutes: the last reading within 4 MB of the one at a quarter of the run.
  if (resident.size() >= 4) {
    EXPECT_LT(resident.back(), resident[resident.size() / 4] + 4 * 1024);
  }
  std::string log = Log();
  for (const std::string& line : Lines(log))
    report << "log: " << line << std::endl;
  EXPECT_EQ(std::string::npos, log.find("rror")) << log;
}

}  // namespace
