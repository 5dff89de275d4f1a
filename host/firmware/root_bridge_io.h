// The PCI root-bridge I/O protocol of the simulated platform: Pci.Read and Pci.Write reach the
// machine's configuration space through the configuration window (so they appear in the access
// log like any configuration access), for every width, count and the FIFO and fill variants.
// The memory and I/O accessors and the poll services report EFI_UNSUPPORTED.
#pragma once

#include <cstdint>

#include "driver/platform/protocols/pci_root_bridge_io.h"
#include "host/firmware/dxe.h"
#include "host/machine/machine.h"

namespace sim {

// Width codes beyond the four plain ones: FIFO widths keep the address, fill widths keep the
// buffer element.
constexpr uint32_t kPciWidthFifoUint8 = 4;
constexpr uint32_t kPciWidthFillUint8 = 8;
constexpr uint32_t kPciWidthMaximum = 12;
// Buses the root bridge decodes: those of the configuration window.
constexpr uint32_t kRootBridgeBusCount = static_cast<uint32_t>(kConfigWindowSize >> 20);

class RootBridgeIo {
 public:
  // Builds the interface in platform-owned memory of dxe; it stays valid while dxe lives.
  RootBridgeIo(DxeEnvironment& dxe, Machine& machine);
  RootBridgeIo(const RootBridgeIo&) = delete;
  RootBridgeIo& operator=(const RootBridgeIo&) = delete;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* interface() const { return &instance_->protocol; }
  Machine& machine() { return machine_; }
  // Configuration reads and writes made through Pci.Read / Pci.Write (elements, not calls).
  uint64_t pci_reads() const { return pci_reads_; }
  uint64_t pci_writes() const { return pci_writes_; }

 private:
  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol;
    RootBridgeIo* owner;
  };
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                   UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                    UINTN Count, VOID* Buffer);
  EFI_STATUS Access(bool write, uint32_t width_code, uint64_t address, uint64_t count,
                    void* buffer);

  Machine& machine_;
  Instance* instance_;
  uint64_t pci_reads_ = 0;
  uint64_t pci_writes_ = 0;
};

}  // namespace sim
