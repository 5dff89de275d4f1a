// The Legacy Region 2 protocol as the driver installs it, called through the installed
// interface on a booted board: PAM register values, cache attributes, granularity, argument
// checks, and the behaviour without the root-bridge I/O or CPU architectural protocol.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "driver/legacy_region/legacy_region.h"
#include "driver/platform/pci_config.h"
#include "host/board/board_loader.h"
#include "host/boot/legacy_region_calls.h"
#include "host/boot/platform.h"

namespace {

using sim::Board;
using sim::LegacyRegionCallResult;
using sim::LegacyRegionCallSpec;
using sim::Platform;
using Pam = std::array<uint8_t, 7>;  // registers 0x80..0x86

constexpr uint64_t kWT = 0x4;
constexpr uint64_t kWP = 0x1000;
constexpr uint64_t kUC = 0x1;
constexpr uint32_t kUnwritten = 0xFFFFFFFF;

std::unique_ptr<Platform> Boot(const Board& board) {
  auto platform = std::make_unique<Platform>(board);
  platform->RunEntryPoint();
  return platform;
}

Board BoardWithPam(const Pam& pam) {
  Board board = sim::DefaultBoard();
  board.host_bridge.pam = pam;
  board.protocols.pci_enumeration = sim::PciEnumerationTiming::kNever;
  return board;
}

struct Attribute {
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
};

TEST(LegacyRegion, ServicesProgramEveryTouchedSegmentWhole) {
  struct Case {
    const char* name;
    LegacyRegionCallSpec call;
    Pam before;
    EFI_STATUS status;
    Pam after;
    std::optional<Attribute> attribute;
  };
  const Pam zero{};
  const Case cases[] = {
      {"UnLock C0000+8000 clears the spare bits of 0x81",
       {"UnLock", 0xC0000, 0x8000, true},
       {0x00, 0xCC, 0, 0, 0, 0, 0},
       EFI_SUCCESS,
       {0x00, 0x33, 0, 0, 0, 0, 0},
       Attribute{0xC0000, 0x8000, kWT}},
      {"Lock C4000+4000 on 0x33 makes segment 1 read-only",
       {"Lock", 0xC4000, 0x4000, true},
       {0x00, 0x33, 0, 0, 0, 0, 0},
       EFI_SUCCESS,
       {0x00, 0x13, 0, 0, 0, 0, 0},
       Attribute{0xC4000, 0x4000, kWP}},
      {"BootLock C4000+4000 as Lock",
       {"BootLock", 0xC4000, 0x4000, true},
       {0x00, 0x33, 0, 0, 0, 0, 0},
       EFI_SUCCESS,
       {0x00, 0x13, 0, 0, 0, 0, 0},
       Attribute{0xC4000, 0x4000, kWP}},
      {"Lock F0000+4000 rewrites all of 0x80",
       {"Lock", 0xF0000, 0x4000, true},
       {0x33, 0, 0, 0, 0, 0, 0},
       EFI_SUCCESS,
       {0x10, 0, 0, 0, 0, 0, 0},
       Attribute{0xF0000, 0x4000, kWP}},
      {"Decode off E0000+8000",
       {"Decode", 0xE0000, 0x8000, false},
       {0, 0, 0, 0, 0, 0x33, 0},
       EFI_SUCCESS,
       {0, 0, 0, 0, 0, 0x00, 0},
       Attribute{0xE0000, 0x8000, kUC}},
      {"Decode on D4000+4000 keeps the even segment",
       {"Decode", 0xD4000, 0x4000, true},
       {0, 0, 0, 0x01, 0, 0, 0},
       EFI_SUCCESS,
       {0, 0, 0, 0x31, 0, 0, 0},
       Attribute{0xD4000, 0x4000, kWT}},
      {"C2000+3000 touches segments 0 and 1",
       {"UnLock", 0xC2000, 0x3000, true},
       zero,
       EFI_SUCCESS,
       {0x00, 0x33, 0, 0, 0, 0, 0},
       Attribute{0xC0000, 0x8000, kWT}},
      {"length 0 at C0000: no segment, attribute call of length 0",
       {"UnLock", 0xC0000, 0, true},
       zero,
       EFI_SUCCESS,
       zero,
       Attribute{0xC0000, 0, kWT}},
      {"length 0 at C1000: segment 0",
       {"UnLock", 0xC1000, 0, true},
       zero,
       EFI_SUCCESS,
       {0x00, 0x03, 0, 0, 0, 0, 0},
       Attribute{0xC0000, 0x4000, kWT}},
      {"the whole region",
       {"UnLock", 0xC0000, 0x40000, true},
       zero,
       EFI_SUCCESS,
       {0x30, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33},
       Attribute{0xC0000, 0x40000, kWT}},
      {"start below the region",
       {"UnLock", 0xBFFFF, 1, true},
       zero,
       EFI_INVALID_PARAMETER,
       zero,
       std::nullopt},
      {"start above the region",
       {"UnLock", 0x100000, 0, true},
       zero,
       EFI_INVALID_PARAMETER,
       zero,
       std::nullopt},
      {"length above the region",
       {"UnLock", 0xC0000, 0x40001, true},
       zero,
       EFI_INVALID_PARAMETER,
       zero,
       std::nullopt},
      {"end above the region",
       {"Lock", 0xFC000, 0x8000, true},
       zero,
       EFI_INVALID_PARAMETER,
       zero,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = Boot(BoardWithPam(c.before));
    LegacyRegionCallResult result = sim::CallLegacyRegion(*platform, c.call);
    ASSERT_TRUE(result.protocol_found);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.pam_after, c.after);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(result.granularity, std::optional<uint32_t>(0x4000));
    } else {
      EXPECT_EQ(result.granularity, std::nullopt);
    }
    if (!c.attribute) {
      EXPECT_TRUE(result.attributes.empty());
      continue;
    }
    ASSERT_EQ(result.attributes.size(), 1u);
    EXPECT_EQ(result.attributes[0].base, c.attribute->base);
    EXPECT_EQ(result.attributes[0].length, c.attribute->length);
    EXPECT_EQ(result.attributes[0].attributes, c.attribute->attributes);
  }
}

TEST(LegacyRegion, WholeRegionWritesRegister80FourTimes) {
  auto platform = Boot(BoardWithPam({}));
  platform->machine().ClearLog();
  sim::CallLegacyRegion(*platform, {"Lock", 0xC0000, 0x40000, true});
  size_t reads = 0;
  size_t writes = 0;
  const uint64_t pam0 = PciConfigAddress(0, 0, 0, 0x80);
  for (const sim::Access& access : platform->machine().log()) {
    if (access.address == pam0 && access.width == 1) {
      reads += access.kind == sim::AccessKind::kMmioRead ? 1 : 0;
      writes += access.kind == sim::AccessKind::kMmioWrite ? 1 : 0;
    }
  }
  EXPECT_EQ(reads, 4u);
  EXPECT_EQ(writes, 4u);
  EXPECT_EQ(sim::ReadPamRegisters(platform->machine()),
            (Pam{0x10, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
}

TEST(LegacyRegion, DecodeWithoutOnChangesNothing) {
  const Pam before{0x30, 0x33, 0, 0, 0, 0, 0};
  auto platform = Boot(BoardWithPam(before));
  auto* protocol = static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(
      platform->dxe().FindProtocol(kEfiLegacyRegion2ProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  UINT32 granularity = kUnwritten;
  EXPECT_EQ(protocol->Decode(protocol, 0xC0000, 0x4000, &granularity, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(granularity, kUnwritten);
  EXPECT_EQ(sim::ReadPamRegisters(platform->machine()), before);
  EXPECT_TRUE(sim::LegacyRegionServicesOf(*platform).cpu_arch->calls().empty());
}

TEST(LegacyRegion, GetInfoIsUnsupportedAndWritesNothing) {
  auto platform = Boot(BoardWithPam({}));
  auto* protocol = static_cast<EFI_LEGACY_REGION2_PROTOCOL*>(
      platform->dxe().FindProtocol(kEfiLegacyRegion2ProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  UINT32 count = 7;
  EFI_LEGACY_REGION_DESCRIPTOR* descriptor = reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(8);
  EXPECT_EQ(protocol->GetInfo(protocol, &count, &descriptor), EFI_UNSUPPORTED);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(descriptor, reinterpret_cast<EFI_LEGACY_REGION_DESCRIPTOR*>(8));
}

TEST(LegacyRegion, InstalledInstance) {
  auto platform = Boot(BoardWithPam({}));
  const LEGACY_REGION_INSTANCE& instance = GetLegacyRegionState()->LegacyRegionInstance;
  EXPECT_EQ(std::memcmp(&instance.Signature, "REGN", 4), 0);
  EXPECT_EQ(instance.ImageHandle, platform->dxe().image_handle());
  ASSERT_NE(instance.Handle, nullptr);
  bool found = false;
  for (const sim::ProtocolRecord& record : platform->dxe().protocols()) {
    if (std::memcmp(&record.guid, &kEfiLegacyRegion2ProtocolGuid, sizeof(EFI_GUID)) == 0) {
      EXPECT_EQ(record.handle, instance.Handle);
      EXPECT_EQ(record.interface, &instance.LegacyRegion2);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(LegacyRegion, MissingPlatformProtocols) {
  struct Case {
    const char* name;
    bool root_bridge_io;
    bool cpu_arch;
    EFI_STATUS cpu_result;
    EFI_STATUS status;
    Pam after;
  };
  const Case cases[] = {
      {"no root-bridge I/O: unsupported, nothing changed",
       false,
       true,
       EFI_SUCCESS,
       EFI_UNSUPPORTED,
       {}},
      {"no CPU arch: registers programmed",
       true,
       false,
       EFI_SUCCESS,
       EFI_SUCCESS,
       {0, 0x33, 0, 0, 0, 0, 0}},
      {"failing attribute call: still success",
       true,
       true,
       EFI_DEVICE_ERROR,
       EFI_SUCCESS,
       {0, 0x33, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = BoardWithPam({});
    board.protocols.root_bridge_io = c.root_bridge_io;
    board.protocols.cpu_arch = c.cpu_arch;
    auto platform = Boot(board);
    sim::CpuArchProtocol* cpu = sim::LegacyRegionServicesOf(*platform).cpu_arch.get();
    if (cpu != nullptr) {
      cpu->set_result(c.cpu_result);
    }
    LegacyRegionCallResult result =
        sim::CallLegacyRegion(*platform, {"UnLock", 0xC0000, 0x8000, true});
    ASSERT_TRUE(result.protocol_found);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.pam_after, c.after);
    size_t expected_calls = (c.cpu_arch && c.status == EFI_SUCCESS) ? 1 : 0;
    EXPECT_EQ(result.attributes.size(), expected_calls);
  }
}

EFI_STATUS EFIAPI FailingPciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID*) {
  return EFI_DEVICE_ERROR;
}

TEST(LegacyRegion, FailingConfigurationReadIsReportedAndNothingWritten) {
  Board board = BoardWithPam({0, 0x11, 0, 0, 0, 0, 0});
  board.protocols.root_bridge_io = false;
  Platform platform(board);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL failing{};
  failing.Pci.Read = FailingPciRead;
  platform.dxe().InstallProtocol(kEfiPciRootBridgeIoProtocolGuid, &failing);
  platform.RunEntryPoint();
  LegacyRegionCallResult result = sim::CallLegacyRegion(platform, {"UnLock", 0xC0000, 0x8000});
  EXPECT_EQ(result.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(result.pam_after, (Pam{0, 0x11, 0, 0, 0, 0, 0}));
  EXPECT_EQ(result.granularity, std::nullopt);
  EXPECT_TRUE(result.attributes.empty());
}

}  // namespace
