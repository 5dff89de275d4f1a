// The driver dispatched by the firmware from its own volume (efi_dispatch): nothing is loaded or
// published here; the checks look at what the firmware's boot left, and the SaNvsArea and the
// driver's tables are printed for the host to compare with `sadxe boot` of the same board.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

using layout::Hob;

// "SADXE-DUMP TAG OFFSET: hh hh ..." lines, 32 bytes each.
void Dump(const char* Tag, const UINT8* Bytes, UINTN Size) {
  for (UINTN At = 0; At < Size; At += 32) {
    Line L;
    L.Add("SADXE-DUMP ").Add(Tag).Add(" ").Hex(At).Add(":");
    for (UINTN I = At; I < Size && I < At + 32; ++I) {
      const char Pair[4] = {' ', "0123456789abcdef"[Bytes[I] >> 4],
                            "0123456789abcdef"[Bytes[I] & 0xF], 0};
      L.Add(Pair);
    }
    Print(L.Text);
    Print("\n");
  }
}

// Every installed table with this project's OEM ID, dumped under its signature.
void DumpOurTables() {
  const UINT8* Xsdt = InstalledXsdt();
  for (UINT32 I = 0; Xsdt != nullptr && I < XsdtEntryCount(Xsdt); ++I) {
    const UINT8* Table = XsdtEntry(Xsdt, I);
    if (Table == nullptr || !HasOurOemId(Table)) {
      continue;
    }
    char Tag[5] = {static_cast<char>(Table[0]), static_cast<char>(Table[1]),
                   static_cast<char>(Table[2]), static_cast<char>(Table[3]), 0};
    Dump(Tag, Table, sim::GetLe32(Table, kAcpiHeaderLengthOffset));
  }
}

// The first GUID HOB named Guid in the HOB list DXE received, dumped under Tag; whether found.
bool DumpGuidHob(const EFI_GUID& Guid, const char* Tag) {
  const auto* List = static_cast<const UINT8*>(FindConfigTable(layout::kHobListGuid));
  for (UINTN Used = 0; List != nullptr && Used < 16 * 1024 * 1024;) {
    UINT16 Type = sim::GetLe16(List, Used + Hob::kType);
    UINT16 Length = sim::GetLe16(List, Used + Hob::kLength);
    if (Type == Hob::kTypeEndOfList || Length < Hob::kEndOfListSize) {
      return false;
    }
    if (Type == Hob::kTypeGuidExtension && Length >= Hob::kGuidHobHeaderSize) {
      EFI_GUID Name;
      __builtin_memcpy(&Name, List + Used + Hob::kGuid, sizeof(Name));
      if (SameGuid(Name, Guid)) {
        Dump(Tag, List + Used, Length);
        return true;
      }
    }
    Used += Length;
  }
  return false;
}

void CheckDispatchedNvsArea(const UINT8* Area) {
  const UINT64 Address = reinterpret_cast<UINTN>(Area);
  Line Detail;
  Detail.Add("area at ")
      .Hex(Address)
      .Add(", memory type ")
      .Dec(static_cast<UINT64>(MemoryTypeOf(Address, kSaNvsAreaSize)));
  Check("SaNvsArea is ACPI NVS memory below 4 GB",
        Address + kSaNvsAreaSize <= kFourGiB &&
            MemoryTypeOf(Address, kSaNvsAreaSize) == EfiACPIMemoryNVS,
        Detail);
  Dump("NVS", Area, kSaNvsAreaSize);
}

void CheckDispatchedSaSsdt(const UINT8* Area) {
  SsdtSearch Found = FindInstalledSsdts();
  Line SsdtDetail;
  SsdtDetail.Add("SaSsdt tables ").Dec(Found.SaSsdtCount);
  Check("exactly one SaSsdt among the installed ACPI tables", Found.SaSsdtCount == 1, SsdtDetail);
  if (Found.SaSsdt == nullptr || Area == nullptr) {
    return;
  }
  UINT32 Name = FindSanv(Found.SaSsdt);
  Check("SaSsdt's SANV region points at the SaNvsArea with length 500",
        Name != 0 &&
            sim::GetLe32(Found.SaSsdt, Name + 6) ==
                static_cast<UINT32>(reinterpret_cast<UINTN>(Area)) &&
            sim::GetLe16(Found.SaSsdt, Name + 11) == kSaNvsAreaSize);
}

// The register lock is written by the driver's PCI-enumeration-complete callback; QEMU's host
// bridge keeps bit 4 of register 0x88, so it shows that OVMF's PCI bus driver reached it.
void CheckRegisterLock() {
  Line LockDetail;
  LockDetail.Add("host bridge 0x88=").Hex(PciCf8Read32(0, 0, 0, 0x88));
  Check("PCI enumeration complete reached the driver (register lock written)",
        (PciCf8Read32(0, 0, 0, 0x88) & 0x10) != 0, LockDetail);
}

}  // namespace

void RunDispatched() {
  Print(
      "sadxe-qemu: marker file \"dispatched\": the probe loads nothing and checks what the "
      "firmware's boot left\n");
  if (!CheckDriverDispatched()) {
    Skip("the dispatched driver's results", "the firmware did not run SaDxe");
    return;
  }
  Check("the PEI module's SaDataHob is in the HOB list DXE received",
        DumpGuidHob(layout::SaDataHob::kGuid, "SADATAHOB"));
  EFI_STATUS Status;
  const UINT8* Area = LocateSaNvsArea(&Status);
  Check("SaNvsAreaProtocol installed before any application ran", Area != nullptr,
        StatusDetail("LocateProtocol", Status));
  CheckLegacyRegion();
  CheckAddressTranslation();
  if (Area != nullptr) {
    CheckDispatchedNvsArea(Area);
  }
  CheckDispatchedSaSsdt(Area);
  CheckRegisterLock();
  DumpOurTables();
}

}  // namespace probe
