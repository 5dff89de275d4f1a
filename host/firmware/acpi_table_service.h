// The ACPI table protocol of the simulated platform: InstallAcpiTable keeps a copy of the table
// with its checksum set and hands out a key; UninstallAcpiTable removes the table of a key.
// Every table installed stays listed (uninstalled ones marked), for reports and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/protocols/acpi_table.h"

namespace sim {

class DxeEnvironment;

struct AcpiTableRecord {
  UINTN key = 0;
  std::vector<uint8_t> bytes;  // the copy, checksum set
  bool installed = true;       // false once uninstalled
  uint64_t sequence = 0;       // installation order, from 1
};

// Header fields of a table as text: signature ("SSDT"), OEM table ID without trailing blanks
// and zero bytes ("SaSsdt"); both "" for a buffer shorter than the header.
std::string AcpiSignature(const std::vector<uint8_t>& table);
std::string AcpiOemTableIdText(const std::vector<uint8_t>& table);
// The byte sum of the whole table (its header Length bytes, at most the buffer) is 0 mod 256.
bool AcpiChecksumValid(const std::vector<uint8_t>& table);

class AcpiTableService {
 public:
  // The protocol interface lives in the arena as a platform allocation of dxe.
  explicit AcpiTableService(DxeEnvironment& dxe);
  AcpiTableService(const AcpiTableService&) = delete;
  AcpiTableService& operator=(const AcpiTableService&) = delete;

  EFI_ACPI_TABLE_PROTOCOL* protocol() const { return protocol_; }
  // Installs the protocol on a new handle of the environment.
  void Install();

  // Every table ever installed, in installation order.
  const std::vector<AcpiTableRecord>& tables() const { return tables_; }
  // The tables installed now, in installation order.
  std::vector<const AcpiTableRecord*> Installed() const;
  // Installed tables with this signature and OEM table ID text, in installation order.
  std::vector<const AcpiTableRecord*> Find(const std::string& signature,
                                           const std::string& oem_table_id) const;

  // Test fault: InstallAcpiTable returns this error (installing nothing) from the Nth call on
  // (1 = the next call); 0 = never.
  void FailInstallFrom(int call, EFI_STATUS status);
  size_t install_calls() const { return install_calls_; }

  // The protocol services.
  EFI_STATUS InstallTable(const void* buffer, UINTN size, UINTN* key);
  EFI_STATUS UninstallTable(UINTN key);

 private:
  DxeEnvironment& dxe_;
  EFI_ACPI_TABLE_PROTOCOL* protocol_ = nullptr;
  std::vector<AcpiTableRecord> tables_;
  UINTN next_key_ = 1;
  size_t install_calls_ = 0;
  int fail_from_call_ = 0;
  EFI_STATUS fail_status_ = EFI_SUCCESS;
};

}  // namespace sim
