// The extension registry, QueryExtension and ListExtensions, and MIT-SUNDRY-NONSTANDARD.
#include <gtest/gtest.h>

#include <string>

#include "core_requests.h"
#include "engine_fixture.h"
#include "extension.h"
#include "server_main.h"
#include "sundry.h"

namespace {

// Global because the close callback is a plain function pointer and can carry no state; the
// fixture's constructor sets it back for each test.
int Closed = 0;
void CountClose(ExtensionEntry*) { ++Closed; }

// Gives the tests two known extensions. Registration order decides the numbers they expect: SHAPE
// comes first and gets opcode 128 and event 64, and the sundry extension follows with 129.
class ExtensionsTest : public EngineTest {
 public:
  ExtensionsTest() {
    Closed = 0;
    // Only stored here and run when a generation starts, so a test with two scenarios has its
    // extensions registered again for the second.
    shell.registerExtensions = [] {
      RegisterExtension("SHAPE", 1, 0, HandleUnknownRequest, HandleUnknownRequest, CountClose, MinorOpcodeFromRequest);
      InitSundryExtension();
    };
  }
  // The length field holds the name's own size without padding; msb chooses the byte order of the
  // request and must match the one the client connected with.
  static std::vector<uint8_t> Query(const std::string& name, bool msb = false) {
    return RequestBuilder(98, 0, msb).Card16(static_cast<uint16_t>(name.size())).Card16(0).Bytes(name).Build();
  }
};

TEST_F(ExtensionsTest, QueryExtensionAnswersRegisteredNamesOnly) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    struct Case {
      std::string name;
      // An extension that registers no events or errors reports 0 as its base, as the sundry one
      // does for both. "SHA" and "SHAPES" would pass a comparison by prefix, so they show that the
      // whole name has to match.
      uint8_t present, major, event, error;
    } cases[] = {
        {"SHAPE", 1, 128, 64, 0},
        {"MIT-SUNDRY-NONSTANDARD", 1, 129, 0, 0},
        {"SHA", 0, 0, 0, 0},
        {"SHAPES", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    // Counts this client's requests, starting after connection setup, which takes no sequence
    // number.
    uint16_t sequence = 0;
    for (const Case& c : cases) {
      a->output.clear();
      Send(a, Query(c.name));
      Serve(a);
      ++sequence;
      ASSERT_EQ(a->output.size(), 32u) << c.name;
      // An unknown name also gets a normal reply, not an error; only the present byte tells them
      // apart.
      EXPECT_EQ(a->output[0], 1);
      EXPECT_EQ(a->output[2], sequence);
      EXPECT_EQ(a->output[8], c.present) << c.name;
      EXPECT_EQ(a->output[9], c.major) << c.name;
      EXPECT_EQ(a->output[10], c.event) << c.name;
      EXPECT_EQ(a->output[11], c.error) << c.name;
    }
  });
}

TEST_F(ExtensionsTest, QueryExtensionNeverReadsPastTheRequest) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // Claims a 200-byte name in a 3-unit request.
    Send(a, RequestBuilder(98, 0, false).Card16(200).Card16(0).Bytes("SHAP").Build());
    Serve(a);
    ASSERT_EQ(a->output.size(), 32u);
    // A first byte of 0 marks an error. The request holds 12 bytes, 8 of them before the name, so
    // a 200-byte name cannot fit and the length has to be checked before the name is read.
    EXPECT_EQ(a->output[0], 0);
    EXPECT_EQ(a->output[1], BadLength);
  });
}

TEST_F(ExtensionsTest, ListExtensionsNamesEveryExtensionInOrder) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    Send(a, RequestBuilder(99, 0, false).Build());
    Serve(a);
    // Each name follows a byte with its length and has no terminator: 0x16 is 22, the length of
    // the second name.
    std::string names = std::string("\x05") + "SHAPE" + "\x16" + "MIT-SUNDRY-NONSTANDARD";
    ASSERT_EQ(a->output.size(), 32u + names.size());
    EXPECT_EQ(a->output[1], 2);
    // The length field counts 4-byte units, rounded up: 29 bytes give (29 + 3) / 4 = 8.
    EXPECT_EQ(a->output[4], (names.size() + 3) / 4);
    EXPECT_EQ(std::string(a->output.begin() + 32, a->output.end()), names);
  });
}

TEST_F(ExtensionsTest, SwappedClientGetsTheReplyInItsOrder) {
  RunScenario([&] {
    FakeConnection* b = ConnectAndSetUp('B');
    Send(b, Query("SHAPE", true));
    Serve(b);
    ASSERT_EQ(b->output.size(), 32u);
    EXPECT_EQ(b->output[2], 0);
    EXPECT_EQ(b->output[3], 1);  // sequence 1, most significant byte first
    // Single-byte fields stand at the same offsets in both byte orders; only wider ones, such as
    // the sequence above, are swapped.
    EXPECT_EQ(b->output[8], 1);
    EXPECT_EQ(b->output[9], 128);
  });
}

TEST_F(ExtensionsTest, RegistrationRefusesWhatItCannotHonour) {
  RunScenario([&] {
    // Without a close function the registration is refused, so teardown can call the function of
    // each entry it finds.
    EXPECT_EQ(RegisterExtension("NO-CLOSE", 0, 0, HandleUnknownRequest, HandleUnknownRequest, nullptr,
                                MinorOpcodeFromRequest),
              nullptr);
    // 64 event codes (64 to 127) exist; SHAPE took one.
    EXPECT_EQ(RegisterExtension("TOO-MANY-EVENTS", 64, 0, HandleUnknownRequest, HandleUnknownRequest, CountClose,
                                MinorOpcodeFromRequest),
              nullptr);
    // Takes exactly the 63 codes that are left, 65 to 127; eventLast is one past the end, 65 + 63
    // = 128.
    ExtensionEntry* e = RegisterExtension("REST", 63, 127, HandleUnknownRequest, HandleUnknownRequest, CountClose,
                                          MinorOpcodeFromRequest);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->eventBase, 65);
    EXPECT_EQ(e->eventLast, 128);
    EXPECT_EQ(e->errorBase, 128);
    // Opcode 130 follows directly on 129, so the two refused registrations used up no opcode, and
    // the event base of 65 shows the same for event codes.
    EXPECT_EQ(e->majorOpcode, 130);
    EXPECT_EQ(RequestHandlerTable[130], HandleUnknownRequest);
    EXPECT_EQ(ExtensionCount(), 3);
  });
  // Checked after RunScenario has returned, because the callbacks run as the generation ends. The
  // sundry extension is not counted, since it does not register CountClose.
  EXPECT_EQ(Closed, 2);  // SHAPE and REST were closed at the end of the generation
  EXPECT_EQ(ExtensionCount(), 0);
}

TEST_F(ExtensionsTest, SetAndGetBugMode) {
  RunScenario([&] {
    BugCompatibilityMode = 0;
    FakeConnection* a = ConnectAndSetUp();
    struct Case {
      // The rows cover a value that is neither 0 nor 1, a wrong length for each of the two
      // requests, and a minor opcode that does not exist.
      std::vector<uint8_t> request;
      uint8_t error;  // 0: success
      uint32_t value;
    } cases[] = {
        {RequestBuilder(129, 0, false).Card8(2).Build(), BadValue, 2},
        {RequestBuilder(129, 0, false).Card8(1).Build(3), BadLength, 0},
        {RequestBuilder(129, 2, false).Build(), BadRequest, 0},
        {RequestBuilder(129, 1, false).Build(2), BadLength, 0},
    };
    for (const Case& c : cases) {
      a->output.clear();
      Send(a, c.request);
      Serve(a);
      ASSERT_EQ(a->output.size(), 32u);
      EXPECT_EQ(a->output[1], c.error);
      // Only BadValue reports a value, so the other rows leave that field unchecked.
      if (c.error == BadValue) {
        EXPECT_EQ(a->output[4], c.value);
      }
      EXPECT_EQ(a->output[10], 129);
      EXPECT_EQ(a->output[8], c.request[1]);  // minor opcode from the request
    }
    // A refused request must leave the flag as it was, including the one that carried a proper
    // value of 1 but a wrong length.
    EXPECT_EQ(BugCompatibilityMode, 0);
    a->output.clear();
    // Setting the mode sends no reply, so the 32 bytes found after both requests belong to the
    // second one alone.
    Send(a, RequestBuilder(129, 0, false).Card8(1).Build());
    Send(a, RequestBuilder(129, 1, false).Build());
    Serve(a);
    ASSERT_EQ(a->output.size(), 32u);
    EXPECT_EQ(a->output[0], 1);
    EXPECT_EQ(a->output[1], 1);
  });
  // The flag outlives the generation; a swapped client reads it with its own byte order.
  RunScenario([&] {
    // Connects with the other byte order: the mode is a single byte and reads the same, while the
    // sequence number 1 arrives as 0, 1.
    FakeConnection* b = ConnectAndSetUp('B');
    Send(b, RequestBuilder(129, 1, true).Build());
    Serve(b);
    ASSERT_EQ(b->output.size(), 32u);
    EXPECT_EQ(b->output[1], 1);
    EXPECT_EQ(b->output[2], 0);
    EXPECT_EQ(b->output[3], 1);
  });
  // The flag is global and no generation clears it, so it is put back here for the tests that
  // follow.
  BugCompatibilityMode = 0;
}

}  // namespace
