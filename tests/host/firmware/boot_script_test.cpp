// The S3 boot-script recorder behind the driver's record functions, and its replay.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/platform/boot_script.h"
#include "host/firmware/boot_script_recorder.h"
#include "host/firmware/dxe.h"
#include "host/firmware/physical_memory.h"
#include "host/machine/machine.h"

namespace sim {
namespace {

// Records go through the driver's BootScript functions into whichever recorder is current, and the
// tests then read them back or replay them on a simulated machine. The fixtures own that shared
// state: the base one makes its recorder current, and the derived one adds a host bridge and
// memory for the records to act on. A test may set registers or memory directly between recording
// and replay, and looks for effects only after the replay. Register addresses are this base plus a
// config offset.
constexpr uint64_t kConfig = kPciExpressBaseAddress;  // bus 0, device 0, function 0

class BootScriptTest : public ::testing::Test {
 protected:
  BootScriptTest() { SetCurrentBootScript(&script); }
  // The destructor body runs before `script` is destroyed, so the current-recorder pointer is
  // cleared while its target still exists.
  ~BootScriptTest() override { SetCurrentBootScript(nullptr); }

  BootScriptRecorder script;
};

TEST_F(BootScriptTest, RecordFunctionsAddOneRecordEachInOrder) {
  ASSERT_EQ(BootScriptLibInit(), EFI_SUCCESS);
  EXPECT_EQ(BootScriptIoWrite(EfiBootScriptWidthUint8, 0x80, 0x12), EFI_SUCCESS);
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig + 0x54, 9), EFI_SUCCESS);
  // The OR value comes before the AND mask in the call; the record keeps them as `value` and
  // `mask`.
  EXPECT_EQ(BootScriptMemReadWrite(EfiBootScriptWidthUint16, kConfig + 0x50, 0x4, 0xFFF0),
            EFI_SUCCESS);
  // Here the mask comes first, then the expected value: bit 11 (0x800) must read 0, with duration
  // 100 and at most 50 reads.
  EXPECT_EQ(BootScriptMemPoll(EfiBootScriptWidthUint16, kConfig + 0x52, 0x800, 0, 100, 50),
            EFI_SUCCESS);
  ASSERT_EQ(script.records().size(), 4u);
  const BootScriptRecord& rw = script.records()[2];
  EXPECT_EQ(rw.opcode, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE);
  EXPECT_EQ(rw.width, EfiBootScriptWidthUint16);
  EXPECT_EQ(rw.value, 0x4u);
  EXPECT_EQ(rw.mask, 0xFFF0u);
  const BootScriptRecord& poll = script.records()[3];
  EXPECT_EQ(poll.opcode, EFI_BOOT_SCRIPT_MEM_POLL_OPCODE);
  EXPECT_EQ(poll.mask, 0x800u);
  EXPECT_EQ(poll.value, 0u);
  EXPECT_EQ(poll.duration, 100u);
  EXPECT_EQ(poll.loop_count, 50u);
  EXPECT_EQ(script.records()[0].opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
  EXPECT_EQ(script.records()[1].address, kConfig + 0x54);
}

TEST_F(BootScriptTest, FullScriptRefusesFurtherRecords) {
  script.set_capacity(2);
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint8, kConfig, 1), EFI_SUCCESS);
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint8, kConfig, 2), EFI_SUCCESS);
  // Memory and I/O records share one capacity. A refused record is only counted, and the two
  // already stored stay as they were.
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint8, kConfig, 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(BootScriptIoWrite(EfiBootScriptWidthUint8, 0x80, 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(script.records().size(), 2u);
  EXPECT_EQ(script.refused(), 2u);
  EXPECT_EQ(script.records()[1].value, 2u);
}

TEST_F(BootScriptTest, NoRecorderMeansNoBootScriptService) {
  // Undoes the fixture's setup for this test. The recorder object still exists, so its empty list
  // shows that the calls did not reach it.
  SetCurrentBootScript(nullptr);
  EXPECT_EQ(BootScriptLibInit(), EFI_NOT_READY);
  EXPECT_EQ(BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig, 1), EFI_NOT_READY);
  EXPECT_EQ(BootScriptIoWrite(EfiBootScriptWidthUint8, 0x80, 1), EFI_NOT_READY);
  EXPECT_TRUE(script.records().empty());
}

TEST_F(BootScriptTest, WidthBeyond64BitsIsRefused) {
  // Width codes stand for 8 << code bits, so 0 to 3 cover 8 to 64 bits and code 4 would mean 128.
  EXPECT_EQ(BootScriptMemWrite(static_cast<EFI_BOOT_SCRIPT_WIDTH>(4), kConfig, 1),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(script.records().empty());
}

TEST(BootScriptDescribe, OneLinePerRecord) {
  // The initializers are positional: opcode, width code, address, value, mask, duration, loop
  // count. Values and masks print with as many hex digits as the width needs, so 9 at 32 bits
  // becomes 0x00000009, while an I/O port gets four digits.
  struct Case {
    BootScriptRecord record;
    const char* text;
  } cases[] = {
      {{EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 2, 0xF8000054, 9, 0, 0, 0},
       "MEM_WRITE  32 0xF8000054 = 0x00000009"},
      {{EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, 0, 0xCFC, 0x5A, 0, 0, 0}, "IO_WRITE    8 0x0CFC = 0x5A"},
      {{EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, 1, 0xF8008050, 0x40, 0xFFBF, 0, 0},
       "MEM_RW     16 0xF8008050 = (old & 0xFFBF) | 0x0040"},
      {{EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, 1, 0xF8008052, 0, 0x800, 10, 100},
       "MEM_POLL   16 0xF8008052 until (value & 0x0800) == 0x0000, 100 reads 10 apart"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeRecord(c.record), c.text);
  }
}

// Replay onto a machine: a host bridge with writable registers, and plain memory in the arena.
class BootScriptReplayTest : public BootScriptTest {
 protected:
  BootScriptReplayTest() {
    PciFunction& host = machine.AddFunction({0, 0, 0});
    host.config().Set32(0x60, 0xF8000001);  // PCIEXBAR: a 256-bus window at 0xF8000000
    host.config().Set32(0xBC, 0x80000000);  // TOLUD: DRAM below 2 GB, the arena included
    // The tests expect all 32 bits of 0x50 and 0x54 to take writes, so both are fully writable.
    host.config().SetWritable(0x50, 4, 0xFFFFFFFF);
    host.config().SetWritable(0x54, 4, 0xFFFFFFFF);
    SetCurrentMachine(&machine);
  }
  // Clears the pointer before `machine` is destroyed; the recorder in the base class outlives both
  // members.
  ~BootScriptReplayTest() override { SetCurrentMachine(nullptr); }

  // Reads by config offset instead of through the memory window, so a check does not depend on the
  // path the replayed records took.
  uint32_t Config(uint32_t offset) { return machine.ConfigRead({0, 0, 0}, offset, 4); }

  DxeEnvironment dxe;  // maps and clears the arena
  Machine machine;
};

TEST_F(BootScriptReplayTest, ReplayAppliesRecordsInOrder) {
  BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig + 0x54, 0x11111111);
  BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig + 0x54, 0x00000009);  // later wins
  machine.ConfigWrite({0, 0, 0}, 0x50, 4, 0xAAAA00F0);
  BootScriptMemReadWrite(EfiBootScriptWidthUint16, kConfig + 0x50, 0x0003, 0xFF0F);
  // 0x80000054 sets enable bit 31 and selects bus 0, device 0, function 0, offset 0x54. Port 0xCFD
  // is one above the data port 0xCFC, so the next record writes the byte at 0x55. It relies on the
  // address written here, so the two must stay in this order.
  BootScriptIoWrite(EfiBootScriptWidthUint32, 0xCF8, 0x80000054);
  BootScriptIoWrite(EfiBootScriptWidthUint8, 0xCFD, 0x77);

  ReplayResult result = script.Replay(machine);
  EXPECT_EQ(result.applied, 5u);
  EXPECT_TRUE(result.failed_polls.empty());
  EXPECT_TRUE(result.unclaimed_records.empty());
  EXPECT_FALSE(result.malformed);
  // 0x54 = 9, then byte 1 set to 0x77 through the I/O ports.
  EXPECT_EQ(Config(0x54), 0x00007709u);
  // Low word (0x00F0 & 0xFF0F) | 3 = 0x0003; the high word is untouched.
  EXPECT_EQ(Config(0x50), 0xAAAA0003u);
}

TEST_F(BootScriptReplayTest, ReplayWritesPlainMemoryDirectly) {
  auto* block = static_cast<uint8_t*>(dxe.AllocatePool(EfiACPIMemoryNVS, 16, Owner::kPlatform));
  ASSERT_NE(block, nullptr);
  // The pool block's host pointer serves as the physical address, which works because the arena
  // lies below the TOLUD the fixture set.
  uint64_t address = reinterpret_cast<uint64_t>(block);
  BootScriptMemWrite(EfiBootScriptWidthUint64, address, 0x0102030405060708ULL);
  BootScriptMemReadWrite(EfiBootScriptWidthUint8, address + 8, 0x80, 0x0F);
  // Set after recording to show that the old value is read at replay: (0xFF & 0x0F) | 0x80 = 0x8F.
  block[8] = 0xFF;
  ReplayResult result = script.Replay(machine);
  EXPECT_EQ(result.applied, 2u);
  uint64_t value = 0;
  std::memcpy(&value, block, 8);
  EXPECT_EQ(value, 0x0102030405060708ULL);
  EXPECT_EQ(block[8], 0x8F);
  EXPECT_EQ(machine.unclaimed_accesses(), 0u);
}

TEST_F(BootScriptReplayTest, PollReadsUpToItsLoopCount) {
  // Bit 8 set here makes the first poll hold at once, while the second wants it clear and uses up
  // its four reads. An expired poll does not count as applied: the write and the first poll make
  // 2, and index 2, counted from zero, is the failed one.
  BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig + 0x54, 0x0100);
  BootScriptMemPoll(EfiBootScriptWidthUint32, kConfig + 0x54, 0x0100, 0x0100, 10, 3);  // holds
  BootScriptMemPoll(EfiBootScriptWidthUint32, kConfig + 0x54, 0x0100, 0x0000, 10, 4);  // never
  // Clears the log so that the access count below covers only the replay's own reads.
  machine.ClearLog();
  ReplayResult result = script.Replay(machine);
  EXPECT_EQ(result.applied, 2u);
  ASSERT_EQ(result.failed_polls.size(), 1u);
  EXPECT_EQ(result.failed_polls[0], 2u);
  // One read for the first poll, four for the second.
  EXPECT_EQ(machine.CountAccesses(AccessKind::kMmioRead), 5u);
}

TEST_F(BootScriptReplayTest, PollBoundIsCappedSoANeverTruePollEnds) {
  // Nothing sets bit 8 of this register, so the poll never holds, and without the cap its loop
  // count of 2^64 - 1 would keep the replay running.
  BootScriptMemPoll(EfiBootScriptWidthUint32, kConfig + 0x54, 0x0100, 0x0100, 1, ~0ULL);
  machine.ClearLog();
  ReplayResult result = script.Replay(machine);
  EXPECT_EQ(result.failed_polls, (std::vector<size_t>{0}));
  EXPECT_EQ(machine.CountAccesses(AccessKind::kMmioRead), kMaxPollReads);
}

TEST_F(BootScriptReplayTest, RecordReachingNothingIsReported) {
  // 0xE0000000 lies above TOLUD (0x80000000) and below the config window at 0xF8000000. The record
  // still counts as applied and the replay goes on to the next one.
  BootScriptMemWrite(EfiBootScriptWidthUint32, 0xE0000000, 1);  // nothing decodes there
  BootScriptMemWrite(EfiBootScriptWidthUint32, kConfig + 0x54, 9);
  ReplayResult result = script.Replay(machine);
  EXPECT_EQ(result.applied, 2u);
  EXPECT_EQ(result.unclaimed_records, (std::vector<size_t>{0}));
  EXPECT_EQ(Config(0x54), 9u);
}

// Resume firmware cannot execute these records: the replay stops at the first one and says why,
// and nothing after it is applied.
TEST_F(BootScriptReplayTest, MalformedRecordStopsTheReplayWithAMessage) {
  // Each record breaks one rule. A 16-bit write at port 0xFFFF would also need port 0x10000, and a
  // poll for 0x3 under mask 0x1 can see only 0 or 1. The messages are matched as substrings.
  struct Case {
    BootScriptRecord record;
    const char* message;
  } cases[] = {
      {{0x55, 0, kConfig, 1, 0, 0, 0}, "opcode 0x55 is not a record kind"},
      {{EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 7, kConfig, 1, 0, 0, 0}, "width code 7 is none of"},
      {{EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, 3, 0x80, 1, 0, 0, 0}, "at most 32 bits wide"},
      {{EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, 1, 0xFFFF, 1, 0, 0, 0},
       "port 0xFFFF lies outside the 64 KB I/O space"},
      {{EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 0, kConfig + 0x54, 0x1FF, 0, 0, 0},
       "value 0x1FF does not fit in 8 bits"},
      {{EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, 1, kConfig + 0x54, 0x10000, 0xFFFF, 0, 0},
       "OR value 0x10000 does not fit in 16 bits"},
      {{EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, 2, kConfig + 0x54, 0x3, 0x1, 10, 5},
       "expected value 0x3 has bits outside the mask 0x1, so the poll can never succeed"},
      {{EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, 2, kConfig + 0x54, 0x1, 0x1, 10, 0},
       "a loop count of 0 never reads"},
  };
  for (const Case& c : cases) {
    script.Clear();
    script.Add({EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 2, kConfig + 0x54, 0x21, 0, 0, 0});
    script.Add(c.record);
    script.Add({EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 2, kConfig + 0x54, 0x42, 0, 0, 0});
    // Resets the register, since the 0x21 left by the previous case would otherwise pass even if
    // this replay wrote nothing.
    machine.ConfigWrite({0, 0, 0}, 0x54, 4, 0);
    ReplayResult result = script.Replay(machine);
    // Must be an ASSERT, because the lines below dereference `malformed`.
    ASSERT_TRUE(result.malformed) << c.message;
    EXPECT_EQ(result.malformed->index, 1u);
    EXPECT_NE(result.malformed->message.find(c.message), std::string::npos)
        << result.malformed->message;
    EXPECT_EQ(result.applied, 1u);
    EXPECT_EQ(Config(0x54), 0x21u) << "the record after the malformed one is not replayed";
  }
  // No valid I/O record is in any of these scripts, so a port write here could only come from a
  // malformed one.
  EXPECT_TRUE(machine.port_writes().empty());
}

// Masks are cut to the record's width: an AND mask written as ~bit keeps the other bits.
TEST_F(BootScriptReplayTest, WideMaskIsCutToTheWidth) {
  machine.ConfigWrite({0, 0, 0}, 0x54, 4, 0x12345678);
  // ~0x78 cut to 8 bits is 0x87, so the low byte becomes (0x78 & 0x87) | 0x01 = 0x01. Excess mask
  // bits are accepted, unlike a value too wide for its record, which is malformed.
  BootScriptMemReadWrite(EfiBootScriptWidthUint8, kConfig + 0x54, 0x01, ~0x78ULL);
  ReplayResult result = script.Replay(machine);
  EXPECT_FALSE(result.malformed);
  EXPECT_EQ(Config(0x54), 0x12345601u);
}

}  // namespace
}  // namespace sim
