// Atoms: the predefined numbering, InternAtom and GetAtomName, the tree order and the generations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "atoms.h"
#include "dispatch.h"
#include "server_main.h"
#include "window_test_fixture.h"

namespace {

class AtomsTest : public WindowModelTest {};

Atom Intern(const std::string& name) { return AtomForName(name.data(), static_cast<uint32_t>(name.size()), true); }

// The table by itself, as every generation starts it: exactly the 68 predefined atoms.
TEST_F(AtomsTest, PredefinedAtomsHaveTheProtocolNumbers) {
  InitAtomTable();
  // The protocol's own numbers.
  struct Case {
    Atom atom;
    const char* name;
  } cases[] = {{1, "PRIMARY"},         {9, "CUT_BUFFER0"}, {16, "CUT_BUFFER7"},
               {31, "STRING"},           {39, "WM_NAME"},         {30, "RGB_RED_MAP"},
               {66, "CAP_HEIGHT"},   {67, "WM_CLASS"},       {68, "WM_TRANSIENT_FOR"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(NameOfAtom(c.atom), c.name);
    EXPECT_EQ(AtomForName(c.name, static_cast<uint32_t>(std::strlen(c.name)), false), c.atom);
  }
  EXPECT_TRUE(IsValidAtom(68));
  EXPECT_FALSE(IsValidAtom(69));
  EXPECT_FALSE(IsValidAtom(0));
  EXPECT_EQ(NameOfAtom(0), nullptr);
  EXPECT_EQ(NameOfAtom(69), nullptr);
  EXPECT_EQ(Intern("FIRST NEW"), 69u);
  FreeAllAtoms();
}

TEST_F(AtomsTest, InternAtomAndGetAtomNameOnTheWire) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    EXPECT_EQ(InternAtom(a, "QUILLON_TEST", true).Card32(8), 0u);  // only-if-exists on an unknown name: None
    Atom made = InternAtom(a, "QUILLON_TEST").Card32(8);
    EXPECT_GT(made, 68u);
    EXPECT_EQ(InternAtom(a, "QUILLON_TEST").Card32(8), made);  // interned again: the same atom, nothing new
    EXPECT_EQ(InternAtom(a, "QUILLON_TEST", true).Card32(8), made);
    EXPECT_FALSE(IsValidAtom(made + 1));
    Atom empty = InternAtom(a, "").Card32(8);  // the empty name is a name
    EXPECT_TRUE(IsValidAtom(empty));
    EXPECT_EQ(InternAtom(a, "", true).Card32(8), empty);
    EXPECT_EQ(InternAtom(a, "WM_NAME", true).Card32(8), kAtomWmName);

    Reply name = OnWindow(a, 17, made);
    ASSERT_EQ(name.bytes.size(), 32u + 12);
    EXPECT_EQ(name.Card32(4), 3u);
    EXPECT_EQ(name.Card16(8), 12u);
    EXPECT_EQ(std::string(name.bytes.begin() + 32, name.bytes.end()), "QUILLON_TEST");

    for (Atom bad : {0u, made + 2, 0xFFFFFFFFu}) {
      Reply error = OnWindow(a, 17, bad);
      EXPECT_TRUE(error.IsError(BadAtom)) << bad;
      EXPECT_EQ(error.ErrorValue(), bad);
    }
    Reply badFlag = Request(a, RequestBuilder(16, 2, false).Card16(1).Card16(0).Bytes("x").Build());
    EXPECT_TRUE(badFlag.IsError(BadValue));
    EXPECT_EQ(badFlag.ErrorValue(), 2u);
    // A name longer than the request: the length is checked before the name is read.
    Reply tooLong = Request(a, RequestBuilder(16, 0, false).Card16(200).Card16(0).Bytes("abcd").Build());
    EXPECT_TRUE(tooLong.IsError(BadLength));
    EXPECT_TRUE(Request(a, RequestBuilder(17, 0, false).Card32(1).Card32(0).Build()).IsError(BadLength));
  });
}

TEST_F(AtomsTest, TreeOrderAndTableGrowth) {
  InitAtomTable();
  {
    EXPECT_EQ(AtomFingerprint("", 0), 0u);
    EXPECT_EQ(AtomFingerprint("a", 1), 2716u);
    EXPECT_EQ(AtomFingerprint("abc", 3), 1984166u);
    // "ab" and "ba" differ; names that share a fingerprint are told apart by their bytes.
    std::string first("\x01\x1b", 2), second("\x02\x00", 2);  // 1*27+27 == 2*27+0
    ASSERT_EQ(AtomFingerprint(first.data(), 2), AtomFingerprint("\x02\x00", 2));
    Atom one = Intern(first);
    Atom two = AtomForName(second.data(), 2, true);
    EXPECT_NE(one, two);
    // A stored name that begins with the whole looked-up name is a different atom.
    Atom longer = Intern("WM_NAMES");
    EXPECT_NE(longer, kAtomWmName);
    EXPECT_EQ(Intern("WM_NAME"), kAtomWmName);
    EXPECT_EQ(AtomForName("WM_NAM", 6, false), kAtomNone);

    EXPECT_EQ(AtomTableCapacity(), 100u);
    Atom last = 0;
    for (int i = 0; NameOfAtom(99) == nullptr; ++i) last = Intern("grow" + std::to_string(i));
    EXPECT_EQ(last, 99u);
    EXPECT_EQ(AtomTableCapacity(), 100u);
    EXPECT_EQ(Intern("one hundred"), 100u);
    EXPECT_EQ(AtomTableCapacity(), 200u);
    EXPECT_STREQ(NameOfAtom(100), "one hundred");
  }
  FreeAllAtoms();
}

TEST_F(AtomsTest, AtomsSurviveARestartWithoutResetAndVanishWithOne) {
  for (int reset : {0, 1}) {
    ServerResetEnabled = reset;
    std::vector<Atom> seen;
    Atom first = 0;
    onWait = [&](int*, int) {
      if (waits == 1) {
        first = Intern("FIRST");
        Intern("SECOND");
        DispatchException |= kDispatchReset;
      } else {
        seen.push_back(AtomForName("SECOND", 6, false));
        seen.push_back(AtomForName("FIRST", 5, false));
        seen.push_back(Intern("SECOND"));
        Terminate();
      }
      return 0;
    };
    waits = 0;
    RunServer();
    if (reset) {
      // A new generation: the names are gone, and numbering starts where the last generation's did.
      EXPECT_EQ(seen, (std::vector<Atom>{0, 0, first})) << "with reset";
    } else {
      EXPECT_EQ(seen, (std::vector<Atom>{first + 1, first, first + 1})) << "without reset";
    }
  }
}

}  // namespace
