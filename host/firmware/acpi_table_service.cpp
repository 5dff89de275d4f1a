/*
 * Keeps ACPI tables handed in through a protocol interface whose two functions recover the service
 * object from their first argument and forward to it. Installing checks the header length, copies
 * the table, recomputes the checksum and appends a record, while uninstalling just clears that
 * record's flag. The queries filter the same list and return pointers into it. A test setting can
 * make installs fail before the arguments are looked at.
 */
#include "host/firmware/acpi_table_service.h"

#include <cstring>

#include "host/firmware/dxe.h"

namespace sim {

namespace {

constexpr size_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// The interface with its owner behind it, so that the services find the service object from
// This.
struct AcpiTableInstance {
  // Must stay the first member: OwnerOf casts the protocol pointer straight to the enclosing
  // instance.
  EFI_ACPI_TABLE_PROTOCOL protocol;
  AcpiTableService* owner;
};

AcpiTableService* OwnerOf(EFI_ACPI_TABLE_PROTOCOL* self) {
  if (self == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<AcpiTableInstance*>(self)->owner;
}

EFI_STATUS EFIAPI InstallAcpiTableService(EFI_ACPI_TABLE_PROTOCOL* self, VOID* buffer, UINTN size,
                                          UINTN* key) {
  AcpiTableService* owner = OwnerOf(self);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return owner->InstallTable(buffer, size, key);
}

EFI_STATUS EFIAPI UninstallAcpiTableService(EFI_ACPI_TABLE_PROTOCOL* self, UINTN key) {
  AcpiTableService* owner = OwnerOf(self);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return owner->UninstallTable(key);
}

// Copies the field out because a table may be unaligned; the caller must first know that a whole
// header is present.
uint32_t HeaderLength(const uint8_t* table) {
  uint32_t length;
  std::memcpy(&length, table + kAcpiHeaderLengthOffset, sizeof(length));
  return length;
}

uint8_t ByteSum(const uint8_t* bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

}  // namespace

std::string AcpiSignature(const std::vector<uint8_t>& table) {
  if (table.size() < kHeaderSize) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(table.data()), 4);
}

std::string AcpiOemTableIdText(const std::vector<uint8_t>& table) {
  if (table.size() < kHeaderSize) {
    return "";
  }
  // The field is eight bytes with no guaranteed terminator, hence the explicit length; "AB" and
  // six zero bytes give "AB", while inner blanks stay.
  std::string id(reinterpret_cast<const char*>(table.data() + kAcpiHeaderOemTableIdOffset), 8);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) {
    id.pop_back();
  }
  return id;
}

bool AcpiChecksumValid(const std::vector<uint8_t>& table) {
  if (table.size() < kHeaderSize) {
    return false;
  }
  // The header's length sets the range summed, so buffer bytes past it do not affect the result.
  size_t length = HeaderLength(table.data());
  if (length < kHeaderSize || length > table.size()) {
    return false;
  }
  return ByteSum(table.data(), length) == 0;
}

AcpiTableService::AcpiTableService(DxeEnvironment& dxe) : dxe_(dxe) {
  auto* instance = static_cast<AcpiTableInstance*>(
      dxe_.AllocatePool(EfiBootServicesData, sizeof(AcpiTableInstance), Owner::kPlatform));
  instance->protocol.InstallAcpiTable = InstallAcpiTableService;
  instance->protocol.UninstallAcpiTable = UninstallAcpiTableService;
  // The instance points back at this object, which must therefore outlive any use of the protocol.
  instance->owner = this;
  protocol_ = &instance->protocol;
}

void AcpiTableService::Install() {
  dxe_.InstallProtocol(kEfiAcpiTableProtocolGuid, protocol_);
}

// The pointers refer to elements of tables_, so a later InstallTable may invalidate them.
std::vector<const AcpiTableRecord*> AcpiTableService::Installed() const {
  std::vector<const AcpiTableRecord*> out;
  for (const AcpiTableRecord& record : tables_) {
    if (record.installed) {
      out.push_back(&record);
    }
  }
  return out;
}

std::vector<const AcpiTableRecord*> AcpiTableService::Find(const std::string& signature,
                                                           const std::string& oem_table_id) const {
  std::vector<const AcpiTableRecord*> out;
  for (const AcpiTableRecord* record : Installed()) {
    if (AcpiSignature(record->bytes) == signature &&
        AcpiOemTableIdText(record->bytes) == oem_table_id) {
      out.push_back(record);
    }
  }
  return out;
}

void AcpiTableService::FailInstallFrom(int call, EFI_STATUS status) {
  // Turns the relative count into an absolute call number: after 2 calls, 1 is stored as 3, so the
  // third and later calls fail.
  fail_from_call_ = call <= 0 ? 0 : static_cast<int>(install_calls_) + call;
  fail_status_ = status;
}

EFI_STATUS AcpiTableService::InstallTable(const void* buffer, UINTN size, UINTN* key) {
  // Counted before any check, so rejected calls also move towards the failure point.
  ++install_calls_;
  if (fail_from_call_ > 0 && static_cast<int>(install_calls_) >= fail_from_call_) {
    return fail_status_;
  }
  if (buffer == nullptr || key == nullptr || size < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (HeaderLength(bytes) != size) {
    return EFI_INVALID_PARAMETER;
  }
  AcpiTableRecord record;
  record.bytes.assign(bytes, bytes + size);
  // The old checksum must be zeroed before summing; if the other bytes sum to 0x34, 0xCC is
  // stored, and a sum of 0 wraps 0x100 to 0.
  record.bytes[kAcpiHeaderChecksumOffset] = 0;
  record.bytes[kAcpiHeaderChecksumOffset] =
      static_cast<uint8_t>(0x100 - ByteSum(record.bytes.data(), size));
  record.key = next_key_++;
  // Uninstalled records stay in tables_, so its size still gives a unique, rising sequence number.
  record.sequence = tables_.size() + 1;
  *key = record.key;
  tables_.push_back(std::move(record));
  return EFI_SUCCESS;
}

EFI_STATUS AcpiTableService::UninstallTable(UINTN key) {
  for (AcpiTableRecord& record : tables_) {
    // The installed test makes a second uninstall of the same key return EFI_NOT_FOUND.
    if (record.key == key && record.installed) {
      record.installed = false;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
