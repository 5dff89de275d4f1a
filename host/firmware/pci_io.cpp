/*
 * Gives each PCI function of the machine a protocol instance and routes configuration accesses
 * made through it back to the machine. Install fills devices_; the static services then search
 * that list for the protocol pointer they were called with and refuse one that is not in it. Reads
 * and writes share one argument check, then move one element at a time. The services reach their
 * object through g_current, so it must outlive their use.
 */
#include "host/firmware/pci_io.h"

#include <cstring>

namespace sim {

namespace {

PciIoDevices* g_current = nullptr;

// Returns 0 for a width other than the three plain ones, which CheckConfigAccess turns into a
// refusal.
int WidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  switch (width) {
    case EfiPciIoWidthUint8:
      return 1;
    case EfiPciIoWidthUint16:
      return 2;
    case EfiPciIoWidthUint32:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

const PciIoDevices::Device* PciIoDevices::CheckConfigAccess(const EFI_PCI_IO_PROTOCOL* protocol,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH width,
                                                            UINT32 offset, UINTN count,
                                                            const VOID* buffer, int* bytes) {
  const Device* device = g_current == nullptr ? nullptr : g_current->Find(protocol);
  *bytes = WidthBytes(width);
  // The width is tested before the modulo, which would otherwise divide by zero. Bounding count
  // first keeps the product small. In the 4 KB space, offset 0xFFC with one 4-byte element ends at
  // 0x1000 and passes; two elements end at 0x1004 and fail.
  if (device == nullptr || buffer == nullptr || *bytes == 0 || offset % *bytes != 0 ||
      count > kConfigSpaceSize || offset + count * *bytes > kConfigSpaceSize) {
    return nullptr;
  }
  return device;
}

PciIoDevices::PciIoDevices(DxeEnvironment& dxe, Machine& machine) : dxe_(dxe), machine_(machine) {
  g_current = this;
}

PciIoDevices::~PciIoDevices() {
  if (g_current == this) {
    g_current = nullptr;
  }
}

void PciIoDevices::Install() {
  for (const auto& [location, function] : machine_.functions()) {
    auto* protocol = static_cast<EFI_PCI_IO_PROTOCOL*>(
        dxe_.AllocatePool(EfiBootServicesData, sizeof(EFI_PCI_IO_PROTOCOL), Owner::kPlatform));
    // A function without an option ROM keeps the NULL RomImage and zero RomSize set here.
    std::memset(protocol, 0, sizeof(*protocol));
    protocol->Pci.Read = PciRead;
    protocol->Pci.Write = PciWrite;
    protocol->GetLocation = GetLocation;
    const std::vector<uint8_t>& rom = function->option_rom();
    if (!rom.empty()) {
      void* image = dxe_.AllocatePool(EfiBootServicesData, rom.size(), Owner::kPlatform);
      std::memcpy(image, rom.data(), rom.size());
      protocol->RomImage = image;
      protocol->RomSize = rom.size();
    }
    EFI_HANDLE handle = dxe_.InstallProtocol(kEfiPciIoProtocolGuid, protocol);
    // The services can find an instance only once it is in this list. A second Install would add a
    // second set beside the first.
    devices_.push_back(Device{location, protocol, handle});
  }
}

const PciIoDevices::Device* PciIoDevices::Find(const EFI_PCI_IO_PROTOCOL* protocol) const {
  for (const Device& device : devices_) {
    if (device.protocol == protocol) {
      return &device;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI PciIoDevices::PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                        UINT32 Offset, UINTN Count, VOID* Buffer) {
  int bytes = 0;
  const Device* device = CheckConfigAccess(This, Width, Offset, Count, Buffer, &bytes);
  if (device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Injected failures come after the argument check, so a bad call still gets
  // EFI_INVALID_PARAMETER. The buffer and the read counter stay untouched.
  if (g_current->failing_reads_.count(device->location) != 0) {
    return EFI_DEVICE_ERROR;
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    uint32_t value = g_current->machine_.ConfigRead(
        device->location, Offset + static_cast<uint32_t>(i) * bytes, bytes);
    // Copies the low bytes of the value, given a little-endian host; memcpy also allows an
    // unaligned buffer.
    std::memcpy(out + i * bytes, &value, bytes);
  }
  ++g_current->config_reads_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevices::PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                         UINT32 Offset, UINTN Count, VOID* Buffer) {
  int bytes = 0;
  const Device* device = CheckConfigAccess(This, Width, Offset, Count, Buffer, &bytes);
  if (device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* in = static_cast<const uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    // Cleared for each element, so a 1 or 2 byte write passes zeros in the upper bytes.
    uint32_t value = 0;
    std::memcpy(&value, in + i * bytes, bytes);
    g_current->machine_.ConfigWrite(device->location, Offset + static_cast<uint32_t>(i) * bytes,
                                    bytes, value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevices::GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus,
                                            UINTN* Device, UINTN* Function) {
  // The type needs its qualified name because the parameter Device hides it.
  const PciIoDevices::Device* device = g_current == nullptr ? nullptr : g_current->Find(This);
  if (device == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr ||
      Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (g_current->failing_locations_.count(device->location) != 0) {
    return EFI_DEVICE_ERROR;
  }
  *Segment = 0;
  *Bus = device->location.bus;
  *Device = device->location.device;
  *Function = device->location.function;
  return EFI_SUCCESS;
}

}  // namespace sim
