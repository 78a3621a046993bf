// Output buffering against scripted gather writes: padding, overflow, partial and would-block writes, the
// 4 MB bound with its write time-out asked about without holding the server, message-too-long halving, and the pending-output state.
#include <cstring>

#include "dispatch.h"
#include "log.h"
#include "os_fixture.h"
#include "utilities.h"

namespace {

class OutputTest : public OsTest {
 protected:
  int Write(ClientRecord* c, const std::string& bytes) {
    return WriteToClient(c, static_cast<int>(bytes.size()), bytes.data());
  }
};

TEST_F(OutputTest, PiecesArePaddedToFourBytesUnlessPaddingIsOff) {
  ClientRecord* c = AddClient(3);
  EXPECT_EQ(0, WriteToClient(c, 0, "")) << "nothing to write";
  EXPECT_EQ(nullptr, c->connection->output);
  EXPECT_EQ(5, Write(c, "abcde"));
  // Five bytes are padded to 8, yet the return value counts the 5 the caller gave.
  EXPECT_EQ(8u, c->connection->output->count);
  PadOutput = false;
  EXPECT_EQ(5, Write(c, "fghij"));
  PadOutput = true;
  EXPECT_EQ(13u, c->connection->output->count);
  EXPECT_TRUE(OutputPendingFlag);
  EXPECT_TRUE(PendingOutputMask & SocketBit(3));
  FlushPendingOutput();
  EXPECT_EQ(std::string("abcde\0\0\0fghij", 13), Written(3));
  EXPECT_EQ(nullptr, c->connection->output) << "a flushed buffer goes back to the spare list";
  EXPECT_FALSE(OutputPendingFlag);
}

TEST_F(OutputTest, OverflowSendsBufferedAndNewBytesInOneGatherWrite) {
  ClientRecord* c = AddClient(4);
  // 4000 + 1001 bytes overflow the buffer, and 1001 needs three zero bytes to reach 1004, which
  // makes the third piece.
  std::string small(4000, 's'), big(1001, 'b');
  Write(c, small);
  EXPECT_EQ(1001, Write(c, big));
  ASSERT_EQ(1u, comms.At(4).piecesPerWrite.size());
  EXPECT_EQ(3, comms.At(4).piecesPerWrite[0]) << "buffered bytes, new bytes, padding";
  EXPECT_EQ(small + big + std::string(3, '\0'), Written(4));
  EXPECT_FALSE(PendingOutputMask & SocketBit(4));
}

TEST_F(OutputTest, OneClientsOverflowLeavesTheOthersPending) {
  ClientRecord* a = AddClient(5);
  ClientRecord* b = AddClient(6);
  // These 7 bytes wait padded to 8; the flush of a must clear only a's bit and leave the urgent
  // flag for b.
  Write(b, "pending");
  MarkOutputUrgent();
  Write(a, std::string(5000, 'a'));  // overflows a's buffer: flushed at once
  EXPECT_TRUE(OutputPendingFlag) << "b's output must still be flushed";
  EXPECT_TRUE(PendingOutputMask & SocketBit(6));
  EXPECT_TRUE(UrgentOutput);
  FlushIfUrgent();
  EXPECT_EQ(std::string("pending\0", 8), Written(6));
}

TEST_F(OutputTest, WouldBlockKeepsTheRestAndTheWritableReportFlushesIt) {
  ClientRecord* c = AddClient(7);
  // The first write takes 1000 of 10000 bytes and the second blocks, so 9000 remain owed in a
  // buffer of 9000 + 4096 = 13096 bytes.
  comms.At(7).writes = {{1000, 0}, {-1, kCommsErrWouldBlock}};
  std::string data(10000, 'd');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(10000, Write(c, data));
  EXPECT_EQ(1000u, Written(7).size());
  ASSERT_NE(nullptr, c->connection->output);
  EXPECT_EQ(9000u, c->connection->output->count);
  EXPECT_EQ(9000u + 4096u, c->connection->output->size) << "grown to what is owed plus 4096";
  EXPECT_TRUE(AnyWriteBlocked);
  EXPECT_TRUE(WriteBlockedMask & SocketBit(7));
  // The poll reports it writable: the next pass's flush (not the poll) sends the rest.
  comms.At(7).writable = true;
  comms.Feed(7, "");
  comms.At(7).reads.clear();
  int ready[32];
  WaitForSomething(ready, 1);
  EXPECT_FALSE(AnyWriteBlocked);
  EXPECT_TRUE(PendingOutputMask & SocketBit(7));
  EXPECT_EQ(1000u, Written(7).size());
  FlushPendingOutput();
  EXPECT_EQ(data, Written(7));
  EXPECT_EQ(nullptr, c->connection->output) << "grown above 8192: freed, not kept";
  EXPECT_EQ(nullptr, SpareOutputBuffers);
}

TEST_F(OutputTest, MessageTooLongHalvesTheOfferUntilItFitsOrOneByteIsRefused) {
  ClientRecord* c = AddClient(8);
  comms.At(8).writes = {{-1, kCommsErrMessageTooLong}, {-1, kCommsErrMessageTooLong}};
  std::string data(6000, 'm');
  EXPECT_EQ(6000, Write(c, data));
  EXPECT_EQ(data, Written(8));
  EXPECT_EQ(4u, comms.At(8).piecesPerWrite.size()) << "6000 and 3000 refused, 1500 and the rest taken";

  ClientRecord* d = AddClient(9);
  // Halving 6000 reaches 1 after twelve steps (3000, 1500, ... 2, 1), thirteen offers in all, so
  // twenty refusals outlast it.
  comms.At(9).writes.assign(20, {-1, kCommsErrMessageTooLong});
  EXPECT_EQ(6000, Write(d, data)) << "refused down to one byte: kept as if the write would block";
  EXPECT_TRUE(WriteBlockedMask & SocketBit(9));
  EXPECT_EQ(6000u, d->connection->output->count);
}

// A client owing more than 4 MB: its input waits, and after the write time-out the user is asked without
// the server waiting for the answer.
class StalledWriteTest : public OutputTest {
 protected:
  // Leaves a client owing exactly 4 MB, already a multiple of four so no padding is added. The
  // long run of scripted refusals keeps it blocked until a test clears the script.
  ClientRecord* Stall(int socket) {
    ClientRecord* c = AddClient(socket);
    comms.At(socket).writes.assign(1000000, {-1, kCommsErrWouldBlock});
    EXPECT_EQ(0x400000, Write(c, std::string(0x400000, 'h'))) << "kept, not retried in place";
    return c;
  }
  // Moves the fake clock on and then runs one check, so a time-out passes without real waiting.
  // Pass(0) just lets the check pick up an answer.
  void Pass(uint32_t milliseconds) {
    now += milliseconds;
    CheckStalledWrites();
  }
};

TEST_F(StalledWriteTest, ClientThatDoesNotReadWaitsAndIsAskedAboutAfterTheTimeOut) {
  ClientRecord* c = Stall(10);
  EXPECT_TRUE(StalledWriteMask & SocketBit(10));
  EXPECT_TRUE(c->flags & kClientInputSuspended);
  EXPECT_FALSE(ClientSocketMask & SocketBit(10)) << "its requests wait";
  // WriteTimeout is 2 seconds: 1950 ms is still short of it, and the next 100 ms make 2050.
  Pass(1950);
  EXPECT_TRUE(platform.boxes.empty());
  Pass(100);
  ASSERT_EQ(1u, platform.questions.size());
  EXPECT_EQ("Quillon failed to write to the network.", platform.questions[0]->text);
  EXPECT_EQ(kBoxIconError | kBoxRetryCancel, platform.questions[0]->style);
  Pass(100);
  EXPECT_EQ(1u, platform.questions.size()) << "one question at a time";

  // Setting the answer does nothing by itself; the next CheckStalledWrites reads it, closes the
  // box and fails the client.
  platform.questions[0]->answer = kAnswerCancel;
  Pass(0);
  EXPECT_TRUE(platform.questions[0]->closed);
  EXPECT_EQ(-1, c->status) << "marked for disconnection";
  EXPECT_EQ(-1, c->connection->socket);
  EXPECT_FALSE(comms.At(10).open);
  EXPECT_EQ(0u, StalledWriteMask);
  EXPECT_EQ("Connection 10 write failed after partial with write timeout 2", LogLines().back());
  EXPECT_EQ(-1, Write(c, "x")) << "no more output for a failed client";
}

TEST_F(StalledWriteTest, RetryWaitsAnotherTimeOutAndOutputThatDrainsEndsTheStall) {
  ClientRecord* c = Stall(11);
  Pass(2100);
  // Retry restarts the count from the moment the answer is seen: 1950 ms later there is still one
  // question, at 2050 ms a second.
  platform.questions[0]->answer = kAnswerRetry;
  Pass(0);
  EXPECT_TRUE(platform.questions[0]->closed);
  Pass(1950);
  EXPECT_EQ(1u, platform.questions.size());
  Pass(100);
  EXPECT_EQ(2u, platform.questions.size()) << "asked again after another time-out";

  // With the script empty the fake takes what it is offered; the null pointer and length 0 add
  // nothing to the 4 MB already owed.
  comms.At(11).writes.clear();
  FlushClient(c, c->connection, nullptr, 0);
  EXPECT_EQ(std::string(0x400000, 'h'), Written(11));
  EXPECT_TRUE(platform.questions[1]->closed) << "a question that is moot closes";
  EXPECT_EQ(0u, StalledWriteMask);
  EXPECT_FALSE(c->flags & kClientInputSuspended);
  EXPECT_TRUE(ClientSocketMask & SocketBit(11)) << "its requests are read again";
}

TEST_F(StalledWriteTest, UnansweredQuestionDropsTheClientAfterAnotherTimeOutAndAGoneClientClosesIt) {
  ClientRecord* c = Stall(12);
  Pass(2100);
  // The second time-out counts from the question, so 1950 ms leave the client alone and 2050 ms
  // without an answer drop it.
  Pass(1950);
  EXPECT_NE(-1, c->status);
  Pass(100);
  EXPECT_EQ(-1, c->status) << "an unattended server does not wait for ever";
  EXPECT_TRUE(platform.questions[0]->closed);

  ClientRecord* d = Stall(13);
  Pass(2100);
  ASSERT_EQ(2u, platform.questions.size());
  // Closing the connection by another route must also close the open box and clear the stall bit,
  // with no further pass needed.
  CloseClientConnection(d);
  EXPECT_TRUE(platform.questions[1]->closed) << "the question goes with its client";
  EXPECT_EQ(0u, StalledWriteMask);
}

// One request whose output alone is larger than a stalled client may keep (a large image) waits in place
// while the client takes its bytes, and is asked about like any stall when it takes none.
TEST_F(StalledWriteTest, OneLargeReplyWaitsInPlaceForTheClientToTakeIt) {
  ClientRecord* c = AddClient(16);
  // Makes the 6 MB reply, 2 MB over the bound, output of the request being served; the call
  // returns only once the whole has gone out.
  CurrentClient = c;
  comms.At(16).writes.assign(40, {-1, kCommsErrWouldBlock});
  comms.At(16).writes.push_back({-1, 0});
  std::string image(0x600000, 'i');
  EXPECT_EQ(0x600000, Write(c, image));
  EXPECT_EQ(image, Written(16));
  EXPECT_TRUE(platform.questions.empty());
  EXPECT_EQ(0u, StalledWriteMask);
  EXPECT_FALSE(c->flags & kClientInputSuspended);
  // ResetOsState does not touch CurrentClient, so it is cleared here before the destructor
  // disconnects the client it points to.
  CurrentClient = nullptr;
}

TEST_F(StalledWriteTest, OneLargeReplyToAClientThatTakesNothingIsAskedAboutAndCancelled) {
  ClientRecord* c = AddClient(17);
  CurrentClient = c;
  comms.At(17).writes.assign(1000000, {-1, kCommsErrWouldBlock});
  platform.boxAnswer = [](const std::string&, unsigned) { return kAnswerCancel; };
  // The write waits inside the call, where no Pass can move the clock, so each reading of it adds
  // 250 ms; eight readings make the 2 seconds.
  platform.tick = [this] { return now += 250; };
  EXPECT_EQ(-1, Write(c, std::string(0x600000, 'i')));
  ASSERT_EQ(1u, platform.questions.size());
  EXPECT_TRUE(platform.questions[0]->closed);
  EXPECT_EQ(-1, c->status);
  EXPECT_EQ("Connection 17 write failed after partial with write timeout 2", LogLines().back());
  CurrentClient = nullptr;
}

TEST_F(StalledWriteTest, OutputThatKeepsComingToAStalledClientEndsItWhenTheBufferCannotGrow) {
  ClientRecord* c = Stall(14);
  ClientRecord* other = AddClient(15);
  // Each further megabyte has to be added to the buffer, since the script still refuses to send;
  // the loop's bound of 20 keeps the test finite if growth never fails.
  std::string more(0x100000, 'm');
  int accepted = 0;
  while (accepted < 20 && Write(c, more) > 0) ++accepted;
  EXPECT_LT(accepted, 20);
  EXPECT_EQ(-1, c->status);
  // rfind with position 0 matches only at the start, so 0 means the line begins with this text.
  EXPECT_EQ(0, LogLines().back().rfind("FlushClient: failed to grow buffer", 0)) << LogLines().back();
  EXPECT_EQ(0u, StalledWriteMask);
  EXPECT_EQ(2, Write(other, "ok")) << "the heap it held is back for the others";
}

TEST_F(OutputTest, WriteErrorClosesAndTheWorkQueueDisconnects) {
  ClientRecord* c = AddClient(12);
  // The slot is kept because c must not be read once the work queue has disconnected it.
  int slot = c->index;
  // The script gives the code less 10000, and the log shows the same 54.
  comms.At(12).writes = {{-1, 10054 - 10000}};
  EXPECT_EQ(-1, Write(c, std::string(5000, 'e')));
  EXPECT_EQ("FlushClient: failed to write. errno 54", LogLines().back());
  EXPECT_FALSE(comms.At(12).open);
  EXPECT_FALSE(ClientSocketMask & SocketBit(12));
  RunWorkQueue();
  EXPECT_EQ(nullptr, ClientTable[slot]) << "the failed client is disconnected";
}

TEST_F(OutputTest, ClientWithBufferedRequestsKeepsItsOutputPending) {
  ClientRecord* a = AddClient(13);
  ClientRecord* b = AddClient(14);
  Write(a, "aaaa");
  Write(b, "bbbb");
  // a still has requests waiting, so the flush passes over its output and keeps its pending bit,
  // while b is sent.
  BufferedInputMask = SocketBit(13);
  FlushPendingOutput();
  EXPECT_EQ("", Written(13));
  EXPECT_EQ("bbbb", Written(14));
  EXPECT_TRUE(OutputPendingFlag);
  EXPECT_EQ(SocketBit(13), PendingOutputMask);
}

}  // namespace
