// Resource tables: growth, lookups, internal ids, releasing, close-down modes and KillClient.
#include <gtest/gtest.h>

#include <map>

#include "engine_fixture.h"
#include "resource.h"
#include "server_main.h"
#include "utilities.h"
#include "window.h"

namespace {

// Exercises the per-client resource tables on fake connections: adding, finding and releasing ids,
// handing out internal ones, and what becomes of them when a client goes. Tests register types
// whose delete function tallies here by id, so a release can be observed without real objects
// behind the ids. Client ids are made from the connection's idBase and a small number in the low
// bits. Most checks look at the tables directly; those on requests read the error bytes in the
// client's output.
std::map<XID, int> Deleted;
// Ignores the stored pointer and frees nothing, which is why the tests can register plain static
// ints as values.
int CountDeletion(void*, XID id) {
  ++Deleted[id];
  return 0;
}

class ResourcesTest : public EngineTest {
 public:
  // Google Test builds a new fixture for each test, so counts from an earlier test do not carry
  // over.
  ResourcesTest() { Deleted.clear(); }
};

TEST_F(ResourcesTest, TableGrowsTo128BucketsWithThe257thEntry) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    ResourceType type = NewResourceType(CountDeletion);
    ASSERT_NE(type, 0u);
    int slot = a->client->index;
    // Static, so the address kept in the table stays valid after the lambda returns.
    static int value;
    // 256 entries in 64 buckets average four each and do not yet trigger growth; one more doubles
    // the table.
    for (XID i = 1; i <= 256; ++i) ASSERT_TRUE(AddResource(a->client->idBase | i, type, &value));
    EXPECT_EQ(ClientResources[slot].bucketCount, 64);
    ASSERT_TRUE(AddResource(a->client->idBase | 257, type, &value));
    EXPECT_EQ(ClientResources[slot].bucketCount, 128);
    // The hash width must follow the bucket count, 2^7 = 128, or lookups would search the wrong
    // buckets.
    EXPECT_EQ(ClientResources[slot].hashBits, 7);
    // Looks up the old entries too, since growing has to carry them over to their new buckets.
    for (XID i = 1; i <= 257; ++i) ASSERT_EQ(LookupResourceByType(a->client->idBase | i, type), &value) << i;
    // Disconnecting releases the client's resources, so the map ends with one key for each of the
    // 257 ids.
    DisconnectClient(a->client);
    EXPECT_EQ(Deleted.size(), 257u);
  });
}

TEST_F(ResourcesTest, LookupsByClassAndType) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID base = a->client->idBase;
    ResourceType pixmapLike = kResourcePixmap;
    static int pixmap, other;
    ResourceType plain = NewResourceType(CountDeletion);
    ASSERT_TRUE(AddResource(base | 1, plain, &other));
    // Windows and pixmaps share the drawable class; a lookup by the pixmap type finds no window.
    WindowRecord* root = RootWindowTable[0];
    EXPECT_EQ(LookupResourceByClass(root->drawable.id, kResourceDrawable), root);
    EXPECT_EQ(LookupResourceByType(root->drawable.id, pixmapLike), nullptr);
    // A plain type carries no drawable class, so the same id is missed here and found when any
    // class is accepted.
    EXPECT_EQ(LookupResourceByClass(base | 1, kResourceDrawable), nullptr);
    EXPECT_EQ(LookupResourceByClass(base | 1, kResourceAnyClass), &other);
    (void)pixmap;
    // Ids naming a slot beyond the client table, or a slot without a table, find nothing.
    EXPECT_EQ(LookupResourceByType((40u << 22) | 1, plain), nullptr);
    EXPECT_EQ(LookupResourceByClass((127u << 22) | 1, kResourceAnyClass), nullptr);
    EXPECT_EQ(LookupResourceByClass((20u << 22) | 1, kResourceAnyClass), nullptr);
  });
}

TEST_F(ResourcesTest, NewIdsMustCarryTheClientsBaseAndBeUnused) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    ClientRecord* c = a->client;
    ResourceType type = NewResourceType(CountDeletion);
    static int value;
    // This id is unused and is refused for carrying another client's base.
    EXPECT_FALSE(IsLegalNewId(b->client->idBase | 1, c));
    // Ids with the internal bit are the ones FakeClientID hands out, so a client may not pick one
    // itself.
    EXPECT_FALSE(IsLegalNewId(c->idBase | kServerInternalIdBit | 1, c));
    ASSERT_TRUE(AddResource(c->idBase | 10, type, &value));
    EXPECT_FALSE(IsLegalNewId(c->idBase | 10, c));
    EXPECT_TRUE(IsLegalNewId(c->idBase | 5, c));  // below the expected id but unused
    EXPECT_TRUE(IsLegalNewId(c->idBase | 11, c));
  });
}

TEST_F(ResourcesTest, FakeClientIdsComeFromTheInternalRanges) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID first = FakeClientID(a->client->index);
    // With the low id bits masked off, what remains is the client's base plus the internal bit.
    EXPECT_EQ(first & ~kClientIdMask, a->client->idBase | kServerInternalIdBit);
    EXPECT_EQ(FakeClientID(a->client->index), first + 1);
    // Slot 0 is the server itself: its ids carry no internal bit, start no lower than 32 and fit
    // within the client id mask.
    XID server = FakeClientID(0);
    EXPECT_EQ(server & kServerInternalIdBit, 0u);
    EXPECT_GE(server, 32u);
    EXPECT_LE(server, kClientIdMask);
  });
}

TEST_F(ResourcesTest, FakeClientIdSearchesFreeIdsWhenTheRangeIsUsedUp) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    int slot = a->client->index;
    ResourceType type = NewResourceType(CountDeletion);
    static int value;
    XID low = a->client->idBase | kServerInternalIdBit;
    // Occupies the first internal id and one at 0x200000, so the search has to find its way around
    // entries in use.
    ASSERT_TRUE(AddResource(low, type, &value));
    ASSERT_TRUE(AddResource(low | 0x200000, type, &value));
    // Moving the next id up to the end makes the range look exhausted without adding a resource
    // for each id.
    ClientResources[slot].nextServerId = ClientResources[slot].serverIdEnd;  // range used up
    XID id = FakeClientID(slot);
    EXPECT_GE(id, low + 1);
    EXPECT_NE(id, low | 0x200000);
    // The id handed out must be free, or adding a resource under it would clash with an existing
    // one.
    EXPECT_EQ(LookupResourceByClass(id, kResourceAnyClass), nullptr);
    EXPECT_EQ(a->client->status, 0);
  });
}

TEST_F(ResourcesTest, ReleasingRunsEveryDeleteFunctionOfTheIdOnce) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID id = a->client->idBase | 3;
    ResourceType t1 = NewResourceType(CountDeletion);
    ResourceType t2 = NewResourceType(CountDeletion);
    static int v1, v2;
    ASSERT_TRUE(AddResource(id, t1, &v1));
    ASSERT_TRUE(AddResource(id, t2, &v2));
    // One id can hold several resources of different types. A release by id removes both, and the
    // shared tally reaches 2.
    ReleaseResource(id, 0);
    EXPECT_EQ(Deleted[id], 2);
    EXPECT_EQ(LookupResourceByClass(id, kResourceAnyClass), nullptr);
    ASSERT_TRUE(AddResource(id, t1, &v1));
    ASSERT_TRUE(AddResource(id, t2, &v2));
    // The entry goes although its delete function is skipped, so the tally stays at 2 and the t1
    // entry under the same id survives.
    ReleaseResourceByType(id, t2, 1);  // skipping the delete function
    EXPECT_EQ(Deleted[id], 2);
    EXPECT_EQ(LookupResourceByType(id, t1), &v1);
    ReleaseResourceByType(id, t2, 0);  // nothing of that type is left
    EXPECT_EQ(Deleted[id], 2);
  });
}

TEST_F(ResourcesTest, CachedDrawableOfAFreedIdFallsBackToTheRoot) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    WindowRecord* root = RootWindowTable[0];
    EXPECT_EQ(a->client->lastDrawable, root);  // new connections start with the root cached
    XID id = a->client->idBase | 9;
    // The cached flag marks types whose ids clients may remember, so releasing one also has to
    // clear those remembered ids.
    ResourceType cached = kResourceCached | NewResourceType(CountDeletion);
    static int value;
    ASSERT_TRUE(AddResource(id, cached, &value));
    // The cached ids are set by hand, one in each client. The resource belongs to a, yet b's cache
    // must be cleared as well.
    a->client->lastDrawableId = id;
    b->client->lastGCId = id;
    ReleaseResource(id, 0);
    // A forgotten GC id becomes 0, while the drawable cache goes back to the root, pointer and id
    // together.
    EXPECT_EQ(b->client->lastGCId, 0u);
    EXPECT_EQ(a->client->lastDrawable, root);
    EXPECT_EQ(a->client->lastDrawableId, root->drawable.id);
  });
}

TEST_F(ResourcesTest, CloseDownModesAndKillClient) {
  RunScenario([&] {
    FakeConnection* keeper = ConnectAndSetUp();
    FakeConnection* killer = ConnectAndSetUp();
    ClientRecord* k = keeper->client;
    int slot = k->index;
    ResourceType type = NewResourceType(CountDeletion);
    static int value;
    XID id = k->idBase | 1;
    ASSERT_TRUE(AddResource(id, type, &value));
    // The mode has to be set before the disconnect, which decides by it whether the resources are
    // kept.
    Send(keeper, RequestBuilder(112, kRetainPermanent, false).Build());
    Serve(keeper);
    EXPECT_EQ(k->closeDownMode, kRetainPermanent);
    DisconnectClient(k);  // the connection goes, the record and its resources stay
    EXPECT_EQ(ClientTable[slot], k);
    EXPECT_TRUE(k->gone);
    EXPECT_EQ(LookupResourceByType(id, type), &value);
    EXPECT_EQ(DispatchException, 0u);  // a retaining client's exit starts no reset
    // KillClient names its victim by a resource id, so a client whose connection is already gone
    // can still be reached through what it left behind.
    Send(killer, RequestBuilder(113, 0, false).Card32(id).Build());
    Serve(killer);
    EXPECT_TRUE(killer->output.empty());
    // The retained record is now gone from its slot, and the delete function has run once for its
    // resource.
    EXPECT_EQ(ClientTable[slot], nullptr);
    EXPECT_EQ(Deleted[id], 1);
  });
}

TEST_F(ResourcesTest, KillClientRefusesWhatItMayNotKill) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* pending = Connect(ConnectionPrefix('l'));  // still in its handshake
    static int value;
    ResourceType type = NewResourceType(CountDeletion);
    XID pendingId = pending->client->idBase | 1;
    // The resource really exists, so the refusal below comes from the unfinished handshake and not
    // from an unknown id.
    ASSERT_TRUE(AddResource(pendingId, type, &value));
    XID internal = FakeClientID(a->client->index);
    ASSERT_TRUE(AddResource(internal, type, &value));
    // The last two are the root window, which belongs to the server, and an id that was never
    // added.
    for (XID id : {pendingId, internal, RootWindowTable[0]->drawable.id, a->client->idBase | 77}) {
      // Output accumulates, so without clearing it the size check would fail from the second id
      // on.
      a->output.clear();
      Send(a, RequestBuilder(113, 0, false).Card32(id).Build());
      Serve(a);
      ASSERT_EQ(a->output.size(), 32u) << std::hex << id;
      EXPECT_EQ(a->output[1], BadValue);
      // The error value is little-endian. The top byte is widened to unsigned before the shift,
      // since shifting it into the sign bit of an int would be trouble.
      EXPECT_EQ(a->output[4] | (a->output[5] << 8) | (a->output[6] << 16) | (uint32_t(a->output[7]) << 24), id);
    }
  });
}

TEST_F(ResourcesTest, SetCloseDownModeChecksItsValue) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // The protocol defines modes 0 to 2, so 3 is the first value out of range.
    Send(a, RequestBuilder(112, 3, false).Build());
    Serve(a);
    ASSERT_EQ(a->output.size(), 32u);
    EXPECT_EQ(a->output[1], BadValue);
    EXPECT_EQ(a->output[4], 3);
    // Byte 10 of an error holds the major opcode of the failed request.
    EXPECT_EQ(a->output[10], 112);
  });
}

TEST_F(ResourcesTest, SaveSetIsEmptiedWhenTheClientsResourcesGo) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    WindowRecord* root = RootWindowTable[0];
    EXPECT_EQ(AlterSaveSet(a->client, root, kSetModeInsert), Success);
    // Inserting the same window again succeeds but adds no second entry, so the count stays at 1.
    EXPECT_EQ(AlterSaveSet(a->client, root, kSetModeInsert), Success);
    EXPECT_EQ(a->client->saveSetCount, 1);
    // The extra reference keeps the record alive through the disconnect so that its fields can be
    // read afterwards; it must be given back at the end.
    AddClientReference(a->client);
    ClientRecord* record = a->client;
    DisconnectClient(record);
    EXPECT_EQ(record->saveSetCount, 0);
    EXPECT_EQ(record->saveSet, nullptr);
    ReleaseClientReference(record);
  });
}

}  // namespace
