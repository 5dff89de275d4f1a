// The DXE environment's tables (system table, boot services, configuration table, DXE services
// table), which live in the arena like every other firmware structure, and the current
// environment.
#include "host/firmware/dxe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/firmware/dxe_state.h"
#include "host/firmware/physical_memory.h"

namespace sim {
namespace {

// Points to the environment constructed last. Destroying that one leaves this null, and an earlier
// environment that still exists does not become current again.
DxeEnvironment* g_current = nullptr;

// Major version in the upper 16 bits, minor in the lower: 2 and 70 give 0x00020046, which reads as
// 2.70.
constexpr uint32_t kDefaultRevision = (2U << 16) | 70U;
constexpr uint64_t kDxeServicesSignature = 0x565245535F455844ULL;  // "DXE_SERV"
// The PI DXE services table: a header and 18 services (13 GCD services, 4 dispatcher services,
// SetMemorySpaceCapabilities). The driver only looks the table up; every service answers
// EFI_UNSUPPORTED.
constexpr int kDxeServiceCount = 18;

struct DxeServicesTable {
  EFI_TABLE_HEADER Hdr;
  void* Services[kDxeServiceCount];
};

// One function can fill slots with different signatures because the ms_abi caller cleans up its
// own arguments, so ignoring them leaves the stack intact.
EFI_STATUS EFIAPI DxeServiceUnsupported() {
  return EFI_UNSUPPORTED;
}

const char16_t kFirmwareVendor[] = u"sa-dxe simulated platform";

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, 16) == 0;
}

// Works bit by bit without a lookup table. `0U - (crc & 1U)` is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied without a branch. A size of 0 returns 0, the
// complement of the initial value.
uint32_t Crc32(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFU;
  for (uint64_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

// Returns the status it was given, so a service can log the refusal and leave in one statement.
EFI_STATUS DxeEnvironment::State::Reject(const char* service, const std::string& detail,
                                         EFI_STATUS status) {
  bad_calls.push_back(BadCall{service, detail});
  return status;
}

// The order matters: SetConfigurationTable at the end reads the system table's entry count, writes
// through `configuration_table` and checksums both main tables, so all of them must be allocated
// and filled by then.
void DxeEnvironment::State::BuildTables() {
  auto table = [this](EFI_MEMORY_TYPE type, uint64_t size) {
    void* buffer = nullptr;
    if (AllocPool(type, size, &buffer, Owner::kPlatform) != EFI_SUCCESS) {
      std::fprintf(stderr, "sadxe: cannot allocate the DXE tables\n");
      std::abort();
    }
    return buffer;
  };
  system_table =
      static_cast<EFI_SYSTEM_TABLE*>(table(EfiRuntimeServicesData, sizeof(EFI_SYSTEM_TABLE)));
  boot_services =
      static_cast<EFI_BOOT_SERVICES*>(table(EfiBootServicesData, sizeof(EFI_BOOT_SERVICES)));
  configuration_table = static_cast<EFI_CONFIGURATION_TABLE*>(table(
      EfiRuntimeServicesData, sizeof(EFI_CONFIGURATION_TABLE) * dxe::kConfigurationTableCapacity));
  // The array's size includes the terminating null character, so the copy in the arena is a
  // complete string.
  auto* vendor = table(EfiRuntimeServicesData, sizeof(kFirmwareVendor));
  std::memcpy(vendor, kFirmwareVendor, sizeof(kFirmwareVendor));

  auto* dxe_table =
      static_cast<DxeServicesTable*>(table(EfiBootServicesData, sizeof(DxeServicesTable)));
  dxe_table->Hdr.Signature = kDxeServicesSignature;
  dxe_table->Hdr.Revision = kDefaultRevision;
  dxe_table->Hdr.HeaderSize = sizeof(DxeServicesTable);
  for (void*& service : dxe_table->Services) {
    service = reinterpret_cast<void*>(&DxeServiceUnsupported);
  }
  // The checksum covers its own field, which must still be zero here. It is, because platform
  // allocations come zeroed and nothing has written to it yet.
  dxe_table->Hdr.CRC32 = Crc32(dxe_table, sizeof(DxeServicesTable));
  dxe_services = dxe_table;

  FillBootServices(boot_services);
  // Set after FillBootServices so that this revision stands whatever the fill wrote there.
  boot_services->Hdr.Revision = kDefaultRevision;
  EFI_SYSTEM_TABLE& st = *system_table;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = kDefaultRevision;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st.FirmwareVendor = static_cast<CHAR16*>(vendor);
  st.FirmwareRevision = 0x00010000;
  st.BootServices = boot_services;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = configuration_table;
  image_handle = NewHandle();
  // Registered through the normal path, which also computes the first checksums of the system and
  // boot services tables.
  SetConfigurationTable(kEfiDxeServicesTableGuid, dxe_services);
}

// Must run after every change to either table. Each checksum field is zeroed first because it lies
// inside the range being summed, and a leftover value would change the result.
void DxeEnvironment::State::UpdateTableCrcs() {
  boot_services->Hdr.CRC32 = 0;
  boot_services->Hdr.CRC32 = Crc32(boot_services, sizeof(EFI_BOOT_SERVICES));
  system_table->Hdr.CRC32 = 0;
  system_table->Hdr.CRC32 = Crc32(system_table, sizeof(EFI_SYSTEM_TABLE));
}

// A null `table` removes the entry, a known GUID has its pointer replaced, and a new GUID is
// appended. The capacity check applies only to an append, so replacing still works when the table
// is full. Failing calls return early with nothing changed, so the checksums remain valid.
EFI_STATUS DxeEnvironment::State::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  UINTN& count = system_table->NumberOfTableEntries;
  UINTN index = 0;
  while (index < count && !SameGuid(configuration_table[index].VendorGuid, guid)) {
    ++index;
  }
  if (table == nullptr) {
    // Removal: later entries move down, as UEFI keeps the table packed.
    if (index == count) {
      return EFI_NOT_FOUND;
    }
    // Source and destination overlap, hence memmove. With 3 entries and index 1, one entry moves
    // down (3 - 1 - 1); removing the last entry moves zero bytes.
    std::memmove(&configuration_table[index], &configuration_table[index + 1],
                 (count - index - 1) * sizeof(EFI_CONFIGURATION_TABLE));
    // `count` is a reference into the system table, so this changes checksummed data.
    --count;
  } else if (index < count) {
    configuration_table[index].VendorTable = table;
  } else if (count == dxe::kConfigurationTableCapacity) {
    return EFI_OUT_OF_RESOURCES;
  } else {
    configuration_table[count] = EFI_CONFIGURATION_TABLE{guid, table};
    ++count;
  }
  UpdateTableCrcs();
  return EFI_SUCCESS;
}

// Memory is cleared before the tables are built, since clearing it afterwards would wipe them.
DxeEnvironment::DxeEnvironment() : state_(new State) {
  ClearPhysicalMemory();
  state_->BuildTables();
  g_current = this;
}

DxeEnvironment::~DxeEnvironment() {
  // An older environment may be destroyed after a newer one took over, and must not unset the
  // newer one.
  if (g_current == this) {
    g_current = nullptr;
  }
  delete state_;
}

EFI_SYSTEM_TABLE* DxeEnvironment::system_table() {
  return state_->system_table;
}

EFI_BOOT_SERVICES* DxeEnvironment::boot_services() {
  return state_->boot_services;
}

EFI_HANDLE DxeEnvironment::image_handle() const {
  return state_->image_handle;
}

void DxeEnvironment::set_revision(uint32_t revision) {
  state_->system_table->Hdr.Revision = revision;
  state_->boot_services->Hdr.Revision = revision;
  state_->UpdateTableCrcs();
}

// A null `table` removes the entry. Removing a GUID that is not present is ignored; only a full
// table aborts.
void DxeEnvironment::InstallConfigurationTable(const EFI_GUID& guid, void* table) {
  if (state_->SetConfigurationTable(guid, table) == EFI_OUT_OF_RESOURCES) {
    std::fprintf(stderr, "sadxe: the configuration table is full\n");
    std::abort();
  }
}

DxeFaults& DxeEnvironment::faults() {
  return state_->faults;
}

const std::vector<BadCall>& DxeEnvironment::bad_calls() const {
  return state_->bad_calls;
}

uint64_t DxeEnvironment::stalled_microseconds() const {
  return state_->stalled_microseconds;
}

DxeEnvironment& CurrentDxe() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "sadxe: a boot service was called with no DXE environment\n");
    std::abort();
  }
  return *g_current;
}

bool HaveCurrentDxe() {
  return g_current != nullptr;
}

DxeEnvironment::State& CurrentState() {
  return CurrentDxe().state();
}

}  // namespace sim
