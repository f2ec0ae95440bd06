// A slot's socket is shared by reference: a close from another thread only
// shuts it down, and its descriptor goes with the last holder, so a sender
// still inside a send never meets a reused descriptor.
#include <dirent.h>
#include <gtest/gtest.h>

#include "firmware/base/result_codes.h"
#include "firmware/sockets/received_data.h"
#include "firmware/sockets/socket_handle.h"

namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

socket_slot TcpClientSlot(socket_handle* handle) {
  socket_slot slot{};
  slot.protocol = SOCKET_PROTOCOL_TCP;
  slot.role = SOCKET_ROLE_CLIENT;
  slot.tls = SOCKET_PLAIN;
  slot.socket = handle;
  return slot;
}

TEST(SlotLifetime, DescriptorStaysUntilTheLastHolderLetsGo) {
  const size_t before = OpenDescriptors();
  int result = -1;
  socket_ref handle = SocketHandleCreate(true, 0, 0, &result);
  ASSERT_TRUE(handle) << result;
  socket_handle* const raw = handle.get();
  SocketSlotFill(3, TcpClientSlot(raw));
  EXPECT_TRUE(IsScidInUse(3));
  const size_t open = OpenDescriptors();
  EXPECT_GT(open, before);

  // A sender holds the socket; another thread closes the SCID.
  socket_slot copy{};
  socket_ref sender = SocketSlotAcquire(3, &copy);
  ASSERT_EQ(sender.get(), raw);
  EXPECT_EQ(KVNetwork_CloseSCList(3), RESULT_OK);
  EXPECT_TRUE(raw->torn_down.load());
  // The owner ends: the slot is free, the socket is not gone yet.
  socket_slot was{};
  ASSERT_TRUE(SocketSlotClear(3, &was));
  handle.reset();
  EXPECT_FALSE(IsScidInUse(3));
  EXPECT_EQ(OpenDescriptors(), open);
  EXPECT_EQ(KVNetwork_CloseSCList(3), RESULT_INVALID_SCID);
  // The last holder lets go.
  sender.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SlotLifetime, SendsAndClosesNeedASocketInUse) {
  const uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(KVNetwork_NetTx(8, data, sizeof data), RESULT_INVALID_SCID);
  EXPECT_EQ(KVNetwork_NetTx(2, data, sizeof data), RESULT_INVALID_SCID);
  EXPECT_EQ(KVNetwork_CloseSCList(8), RESULT_INVALID_SCID);
  EXPECT_EQ(KVNetwork_CloseSCList(2), RESULT_INVALID_SCID);
  EXPECT_FALSE(IsScidInUse(8));
}

TEST(SlotLifetime, ScidStaysTakenUntilItsThreadIsDeleted) {
  EXPECT_EQ(FindFreeScid(), 0);
  SetScidState(0, SCID_OPENING);
  SetScidState(1, SCID_FINISHED);
  // A finished thread only waits for the queue task: its SCID may be picked.
  EXPECT_EQ(FindFreeScid(), 1);
  SetScidState(1, SCID_OPENING);
  EXPECT_EQ(FindFreeScid(), 2);
  for (uint8_t scid = 2; scid < SOCKET_SLOT_COUNT; ++scid) SetScidState(scid, SCID_OPENING);
  EXPECT_EQ(FindFreeScid(), NO_FREE_SCID);
  SocketThreadDeleted(0);
  EXPECT_EQ(FindFreeScid(), 0);
  for (uint8_t scid = 0; scid < SOCKET_SLOT_COUNT; ++scid) SocketThreadDeleted(scid);
}

}  // namespace
