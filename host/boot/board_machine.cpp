/*
 * Turns a board description into the register contents of a simulated machine. Each function first
 * gets its identity and raw values in configuration space, and then the shared register models are
 * applied to it. The chipset step looks at the functions already added, so it has to follow the
 * board's PCI list. Memory, PCIe topology and option ROMs come after all functions exist, and the
 * power-on capture closes the sequence.
 */
#include "host/boot/board_machine.h"

#include "driver/platform/chipset_regs.h"
#include "host/board/memory_board.h"
#include "host/board/pcie_board.h"
#include "host/inputs/rom_images.h"
#include "host/machine/dram_layout.h"
#include "host/machine/register_models.h"

namespace sim {

namespace {

constexpr uint32_t kHostBridgeClassCode = 0x060000;

void SetIdentity(ConfigSpace& config, uint16_t vendor, uint16_t device, uint32_t class_code,
                 uint8_t header_type) {
  config.Set16(kPciVendorId, vendor);
  config.Set16(kPciDeviceId, device);
  // The class code is three bytes wide, so it takes a byte and a word; a 32-bit write would spill
  // into the register after it. For 0x060100 the byte is 0x00 and the word 0x0601.
  config.Set8(kPciClassCode, static_cast<uint8_t>(class_code));
  config.Set16(kPciClassCode + 1, static_cast<uint16_t>(class_code >> 8));
  config.Set8(kPciHeaderType, header_type);
}

void BuildHostBridge(Machine& machine, const HostBridgeSpec& spec) {
  PciFunction& host_bridge = machine.AddFunction({0, 0, 0});
  ConfigSpace& config = host_bridge.config();
  SetIdentity(config, spec.vendor_id, spec.device_id, kHostBridgeClassCode, 0);
  config.Set32(kHostBridgeMchBar, static_cast<uint32_t>(spec.mchbar));
  config.Set32(kHostBridgeMchBarHigh, static_cast<uint32_t>(spec.mchbar >> 32));
  config.Set16(kHostBridgeGraphicsControl, spec.graphics_control);
  config.Set32(kHostBridgeDeviceEnable, spec.device_enable);
  config.Set32(kHostBridgePciExBar, spec.pciexbar);
  for (uint32_t i = 0; i < kHostBridgePamCount; ++i) {
    config.Set8(kHostBridgePam0 + i, spec.pam[i]);
  }
  config.Set8(kHostBridgeLock, spec.lock_register);
  config.Set32(kHostBridgeTolud, spec.tolud);
  // The size is widened before the shift from megabytes to bytes, so a large value cannot overflow
  // 32 bits: 8 becomes 0x800000.
  config.Set32(kHostBridgeTsegBase, TsegBaseFor(spec.tolud, spec.graphics_control,
                                                static_cast<uint64_t>(spec.tseg_mb) << 20));
  config.Set32(kHostBridgeCapabilitiesA, spec.capabilities_a);
  ApplyStandardHeaderModel(host_bridge);
  ApplyHostBridgeModel(host_bridge);
}

void BuildPciFunction(Machine& machine, const PciFunctionSpec& spec) {
  PciFunction& function = machine.AddFunction(spec.location);
  ConfigSpace& config = function.config();
  SetIdentity(config, spec.vendor_id, spec.device_id, spec.class_code, spec.header_type);
  ApplyStandardHeaderModel(function);
  // Device 0/2/0 is the integrated graphics, the one function here that gets a model beyond the
  // standard header.
  if (spec.location == PciLocation{0, 2, 0}) {
    ApplyIgdModel(function);
  }
  // The board's explicit register list goes last, after the identity values and the models.
  ApplyRegisterInits(config, spec.registers);
}

void BuildChipset(Machine& machine, const Board& board) {
  PciLocation lpc{0, 31, 0};
  // The LPC function is filled in only when the board gives a device ID and its PCI list did not
  // already add 0/31/0; a listed function keeps its own identity.
  if (board.chipset.lpc_device_id != 0 && machine.FindFunction(lpc) == nullptr) {
    PciFunction& function = machine.AddFunction(lpc);
    SetIdentity(function.config(), board.host_bridge.vendor_id, board.chipset.lpc_device_id,
                0x060100, 0);
  }
  for (const auto& [port_id, functions] : board.chipset.root_port_function_maps) {
    // The port ID forms the address from bit 16 up, with a register offset of zero: port 0x50 is
    // written at 0x500000.
    machine.private_registers().Write(static_cast<uint64_t>(port_id) << 16, 4, functions);
  }
}

void BuildMchBar(Machine& machine, const MchBarSpec& spec) {
  machine.mchbar().Write(kMchBarPackageCStateConfig, 1, spec.pkg_cstate_config_byte);
  machine.mchbar().Write(kMchBarGfxDmaRemapBase, 4, spec.gfx_dma_remap_base);
  machine.mchbar().Write(kMchBarDefaultDmaRemapBase, 4, spec.default_dma_remap_base);
  // Written after the named fields, so an entry at one of their offsets is the later write.
  for (const auto& [offset, value] : spec.registers32) {
    machine.mchbar().Write(offset, 4, value);
  }
}

// The host-bridge TOLUD register is the one source of TOLUD, also for boards built in code.
void ApplyMemory(const Board& board, Machine& machine) {
  // Works on a copy because the board is const. The mask keeps bits 31:20, dropping the low bits
  // of the register: 0x8F800001 gives 0x8F800000. Whatever TOLUD the memory section held is
  // replaced.
  MemoryConfig memory = board.memory;
  memory.tolud = board.host_bridge.tolud & 0xFFF00000;
  ApplyMemoryConfig(memory, machine);
}

}  // namespace

void BuildBoardMachine(const Board& board, Machine& machine) {
  machine.cpuid_leaf1()[0] = board.cpu.signature;
  machine.set_unclaimed_read_byte(board.unclaimed_read_byte);
  machine.msrs() = board.cpu.msrs;
  BuildHostBridge(machine, board.host_bridge);
  for (const PciFunctionSpec& spec : board.pci) {
    BuildPciFunction(machine, spec);
  }
  BuildChipset(machine, board);
  BuildMchBar(machine, board.mchbar);
  machine.ioapic_registers()[kIoApicIdRegisterIndex] = static_cast<uint32_t>(board.ioapic_id)
                                                       << kIoApicIdShift;
  ApplyMemory(board, machine);
  BuildPcieTopology(board, machine);
  ApplyOptionRoms(board, machine);
  // Must stay last: a register set after this point would not be part of the captured power-on
  // state.
  machine.CapturePowerOnState();
}

}  // namespace sim
