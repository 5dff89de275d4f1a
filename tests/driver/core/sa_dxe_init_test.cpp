// SaDxeInit's decisions: the "PegSsdt" gate of its step 11, and the remap fields that depend on
// locating the SaNvsAreaProtocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/core/driver_state.h"
#include "driver/core/sa_nvs_area.h"
#include "host/board/board_loader.h"
#include "host/boot/platform.h"
#include "host/boot/platform_protocols.h"
#include "host/firmware/acpi_table_service.h"

namespace {

// Counts matches instead of stopping at the first one, so a caller comparing with 1 also notices a
// table that was installed twice.
size_t InstalledWithOemTableId(sim::Platform& platform, const std::string& id) {
  size_t count = 0;
  for (const sim::AcpiTableRecord* table : platform.protocols().acpi_tables()->Installed()) {
    count += sim::AcpiOemTableIdText(table->bytes) == id ? 1 : 0;
  }
  return count;
}

// Takes PCI 0/1/0 out of the board description. The plain PCI list is searched first, and the PCIe
// list is reached only when the first has no match, so one call erases at most one entry. It
// returns straight after erase because that call invalidates the loop's iterator. A board without
// the port is left unchanged.
void RemovePegRootPort(sim::Board* board) {
  for (auto it = board->pci.begin(); it != board->pci.end(); ++it) {
    if (it->location == sim::PciLocation{0, 1, 0}) {
      board->pci.erase(it);
      return;
    }
  }
  for (auto it = board->pcie.begin(); it != board->pcie.end(); ++it) {
    if (it->location == sim::PciLocation{0, 1, 0}) {
      board->pcie.erase(it);
      return;
    }
  }
}

// "PegSsdt" is loaded on the PEG processors (CPUID leaf 1 EAX AND 0x0FFF0FF0 equal to 0x000C05A0,
// 0x000C05B0 or 0x000C05C0) when PCI 0/1/0 answers.
TEST(SaDxeInit, PegSsdtNeedsAPegProcessorAndThePegRootPort) {
  struct Case {
    const char* name;
    uint32_t signature;
    bool peg_root_port;
    size_t installed;
  };
  // Worked values for the mask: 0xF00CB5A3 AND 0x0FFF0FF0 gives 0x000C05A0, a listed value, and
  // 0x000C05CF gives 0x000C05C0, also listed. 0x001C05A0 keeps its bit 20 and so stays different
  // from 0x000C05A0, and 0x000C05D0 matches none of the three.
  const Case cases[] = {
      {"PEG processor, stepping 1", 0x000C05A1, true, 1},
      {"PEG processor, root port absent", 0x000C05A1, false, 0},
      {"second PEG processor", 0x000C05B0, true, 1},
      {"third PEG processor, stepping F", 0x000C05CF, true, 1},
      {"processor outside the list", 0x000C05D0, true, 0},
      {"another extended family", 0x001C05A0, true, 0},
      // Bits 31:28 and 15:12 (the processor type) are masked off before the comparison.
      {"masked match", 0xF00CB5A3, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new default board, so a root port erased for one case is back for
    // the next.
    sim::Board board = sim::DefaultBoard();
    board.cpu.signature = c.signature;
    if (!c.peg_root_port) {
      RemovePegRootPort(&board);
    }
    sim::Platform platform(board);
    platform.RunEntryPoint();
    EXPECT_EQ(InstalledWithOemTableId(platform, "PegSsdt"), c.installed);
    // This is the control: a "PegSsdt" count of 0 then means that the gate refused the table, not
    // that table loading failed as a whole.
    EXPECT_EQ(InstalledWithOemTableId(platform, "SaSsdt"), 1u) << "SaSsdt is loaded always";
  }
}

// Holds the real LocateProtocol while the replacement below is installed. The replacement is a
// plain function with the firmware's signature and has no context argument, so the saved pointer
// has to be a global. It must be set before the replacement can be called.
EFI_LOCATE_PROTOCOL g_locate_protocol = nullptr;

// LocateProtocol that finds no SaNvsAreaProtocol (149A10A5-9D06-4C6B-BE44-0892CE2061AC).
EFI_STATUS EFIAPI LocateWithoutNvsAreaProtocol(const EFI_GUID* protocol, VOID* registration,
                                               VOID** interface) {
  const EFI_GUID nvs_area = {
      0x149A10A5, 0x9D06, 0x4C6B, {0xBE, 0x44, 0x08, 0x92, 0xCE, 0x20, 0x61, 0xAC}};
  // The match is on the GUID's bytes. Every other request, including one with a null GUID, goes on
  // to the saved function, so the rest of the start-up finds its protocols as usual.
  if (protocol != nullptr && std::memcmp(protocol, &nvs_area, sizeof(nvs_area)) == 0) {
    return EFI_NOT_FOUND;
  }
  return g_locate_protocol(protocol, registration, interface);
}

// Only the remap fields wait for the located protocol; the rest of the area is filled anyway.
TEST(SaDxeInit, RemapFieldsNeedTheLocatedNvsAreaProtocol) {
  sim::Board board = sim::DefaultBoard();
  board.sa_data_hob.dma_remap_disable = 0x03;
  // Bit 0 is set in both base registers on purpose: the area is expected to hold the address
  // without it, so 0xFED90001 becomes 0xFED90000.
  board.mchbar.gfx_dma_remap_base = 0xFED90001;
  board.mchbar.default_dma_remap_base = 0xFED91001;
  for (bool located : {true, false}) {
    SCOPED_TRACE(located ? "located" : "LocateProtocol fails");
    sim::Platform platform(board);
    EFI_BOOT_SERVICES* bs = platform.dxe().boot_services();
    // Save first, replace second. In the other order the saved pointer would be the replacement
    // itself, which would then call itself without end.
    g_locate_protocol = bs->LocateProtocol;
    if (!located) {
      bs->LocateProtocol = LocateWithoutNvsAreaProtocol;
    }
    EXPECT_EQ(platform.RunEntryPoint(), EFI_SUCCESS);
    // The area is reached through the driver's own state and not by locating the protocol, so it
    // can be inspected in the failing pass too.
    const auto* area = reinterpret_cast<const uint8_t*>(GetSaCoreState()->SaNvsAreaProtocol.Area);
    ASSERT_NE(area, nullptr);
    uint32_t unit1;
    uint32_t unit2;
    uint16_t igd_vendor;
    std::memcpy(&unit1, area + 0x108, 4);
    std::memcpy(&unit2, area + 0x110, 4);
    std::memcpy(&igd_vendor, area + 0x114, 2);
    EXPECT_EQ(area[0x107], located ? 0x03 : 0);
    EXPECT_EQ(unit1, located ? 0xFED90000u : 0u);
    EXPECT_EQ(unit2, located ? 0xFED91000u : 0u);
    EXPECT_EQ(igd_vendor, located ? 0x5AD0 : 0);
    uint32_t window;
    std::memcpy(&window, area + 0x0B6, 4);
    EXPECT_EQ(window, 0xF8000000u);
    EXPECT_EQ(area[0x080], 100);
  }
}

}  // namespace
