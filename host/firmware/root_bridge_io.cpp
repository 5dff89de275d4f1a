/*
 * Turns root-bridge configuration calls into memory-mapped accesses on the machine. The static
 * PciRead and PciWrite recover the owning object from the protocol pointer and hand over to
 * Access, which decodes the address, checks the whole transfer and then moves it element by
 * element. No global is involved, so several bridges can exist side by side, but each must outlive
 * the use of its interface.
 */
#include "host/firmware/root_bridge_io.h"

#include <cstring>

namespace sim {

namespace {

EFI_STATUS EFIAPI Unsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                              EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64, UINT64,
                                  UINT64, UINT64*) {
  return EFI_UNSUPPORTED;
}

struct DecodedAddress {
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  uint32_t reg;
};

// EFI PCI address: register 7:0, function 15:8, device 23:16, bus 31:24; a non-zero extended
// register in 63:32 takes the place of the register byte.
DecodedAddress Decode(uint64_t address) {
  // For example, 0x01020310 is bus 1, device 2, function 3, register 0x10. With 0x100 in the upper
  // half, the register becomes 0x100 and the low byte is ignored.
  DecodedAddress d;
  d.reg = static_cast<uint32_t>(address & 0xFF);
  d.function = static_cast<uint32_t>((address >> 8) & 0xFF);
  d.device = static_cast<uint32_t>((address >> 16) & 0xFF);
  d.bus = static_cast<uint32_t>((address >> 24) & 0xFF);
  uint32_t extended = static_cast<uint32_t>(address >> 32);
  if (extended != 0) {
    d.reg = extended;
  }
  return d;
}

}  // namespace

RootBridgeIo::RootBridgeIo(DxeEnvironment& dxe, Machine& machine) : machine_(machine) {
  instance_ = static_cast<Instance*>(
      dxe.AllocatePool(EfiBootServicesData, sizeof(Instance), Owner::kPlatform));
  // Members not assigned below stay zero or NULL.
  std::memset(instance_, 0, sizeof(Instance));
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& p = instance_->protocol;
  p.PollMem = PollUnsupported;
  p.PollIo = PollUnsupported;
  p.Mem.Read = Unsupported;
  p.Mem.Write = Unsupported;
  p.Io.Read = Unsupported;
  p.Io.Write = Unsupported;
  p.Pci.Read = PciRead;
  p.Pci.Write = PciWrite;
  p.SegmentNumber = 0;
  instance_->owner = this;
}

EFI_STATUS EFIAPI RootBridgeIo::PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                        UINTN Count, VOID* Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast works because protocol is the first member of Instance and so shares its address.
  // Moving it would break both services.
  return reinterpret_cast<Instance*>(This)->owner->Access(false, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI RootBridgeIo::PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                         UINT64 Address, UINTN Count, VOID* Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Instance*>(This)->owner->Access(true, Width, Address, Count, Buffer);
}

EFI_STATUS RootBridgeIo::Access(bool write, uint32_t width_code, uint64_t address, uint64_t count,
                                void* buffer) {
  if (buffer == nullptr || width_code >= kPciWidthMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  // The low two bits of the code give the element size in each group of four: code 5, a FIFO
  // width, has low bits 1 and so moves 2 bytes.
  const uint32_t size = 1u << (width_code & 3);
  const bool fifo = width_code >= kPciWidthFifoUint8 && width_code < kPciWidthFillUint8;
  const bool fill = width_code >= kPciWidthFillUint8;
  // A FIFO access repeats one register while the buffer advances; a fill access repeats one buffer
  // element while the register advances. Plain widths advance both.
  const uint64_t address_step = fifo ? 0 : size;
  const uint64_t buffer_step = fill ? 0 : size;
  DecodedAddress first = Decode(address);
  // Every element must lie within the function's configuration space, on a bus the bridge
  // decodes, and be naturally aligned (as the configuration mechanism requires).
  uint64_t last_reg = first.reg + (count == 0 ? 0 : (count - 1) * address_step);
  // Checked before any transfer, so a refused call has touched nothing. A 4-byte access at
  // register 0xFFC passes with count 1; with count 2 the last element would start at 0x1000 and it
  // fails, unless the width is FIFO. A zero count still needs a valid address, then succeeds
  // without an access.
  if (first.bus >= kRootBridgeBusCount || first.device > 31 || first.function > 7 ||
      first.reg % size != 0 || last_reg + size > kConfigSpaceSize) {
    return EFI_INVALID_PARAMETER;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < count; ++i) {
    // Each function owns 4 KB of the window. Bus 1, device 2, function 3, register 0x10 lands at
    // offset 0x100000 + 0x10000 + 0x3000 + 0x10 = 0x113010.
    uint64_t window = kPciExpressBaseAddress + (static_cast<uint64_t>(first.bus) << 20) +
                      (static_cast<uint64_t>(first.device) << 15) +
                      (static_cast<uint64_t>(first.function) << 12) + first.reg + i * address_step;
    uint8_t* element = bytes + i * buffer_step;
    if (write) {
      // Cleared first, so bytes beyond the element size are zero in the value passed on.
      uint64_t value = 0;
      std::memcpy(&value, element, size);
      machine_.MmioWrite(window, static_cast<int>(size), value);
      ++pci_writes_;
    } else {
      uint64_t value = machine_.MmioRead(window, static_cast<int>(size));
      // Stores only the element's own bytes, taken from the low end of the value on a
      // little-endian host. In a fill read each element overwrites the previous one, leaving the
      // last.
      std::memcpy(element, &value, size);
      ++pci_reads_;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace sim
