// The ACPI tables the driver installs, found through the firmware's root pointer: exactly one
// SaSsdt (not the other table of the same file) whose SANV region names the SaNvsArea, and the
// DMAR built from its template when a remapping unit has a register base.
#include "driver/platform/protocols/pcd.h"
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

constexpr UINT64 kRsdpSignature = 0x2052545020445352ULL;     // "RSD PTR "
constexpr UINT32 kXsdtSignature = 0x54445358;                // "XSDT"
constexpr UINT32 kSsdtSignature = 0x54445353;                // "SSDT"
constexpr UINT32 kDmarSignature = 0x52414D44;                // "DMAR"
constexpr UINT64 kSaSsdtOemTableId = 0x0020746473536153ULL;  // "SaSsdt " and a zero byte
constexpr UINT64 kDecoyOemTableId = 0x00796F6365446153ULL;   // "SaDecoy" and a zero byte
constexpr UINT32 kAcpiHeaderSize = 36;
constexpr UINT32 kDmarHeaderSize = 48;
constexpr UINT32 kDmarTemplateSize = 208;
constexpr UINTN kDmarFlagsOffset = 37;
// The creator fields the driver writes into the tables it builds.
constexpr char kOemId[] = "VEXIL ";
constexpr UINT32 kDmarOemRevision = 2;
constexpr char kCreatorId[] = "VEXL";
constexpr UINT32 kCreatorRevision = 0x01000013;

UINT8 TableChecksum(const UINT8* Table, UINT32 Length) {
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < Length; ++I) {
    Sum = static_cast<UINT8>(Sum + Table[I]);
  }
  return Sum;
}

UINT32 TableLength(const UINT8* Table) {
  return sim::GetLe32(Table, kAcpiHeaderLengthOffset);
}

// The DMAR tables among the installed ACPI tables: how many, and the last one.
struct DmarSearch {
  const UINT8* Table = nullptr;
  UINTN Count = 0;
};
DmarSearch FindInstalledDmar() {
  DmarSearch Result;
  const UINT8* Xsdt = InstalledXsdt();
  for (UINT32 I = 0; Xsdt != nullptr && I < XsdtEntryCount(Xsdt); ++I) {
    const UINT8* Table = XsdtEntry(Xsdt, I);
    if (Table != nullptr && sim::GetLe32(Table, 0) == kDmarSignature) {
      ++Result.Count;
      Result.Table = Table;
    }
  }
  return Result;
}

void CheckSaSsdtChecksum(const UINT8* SaSsdt) {
  UINT32 Length = TableLength(SaSsdt);
  Line SumDetail;
  SumDetail.Add("length ").Dec(Length).Add(", byte sum ").Hex(TableChecksum(SaSsdt, Length));
  Check("SaSsdt has a valid checksum",
        Length >= kAcpiHeaderSize && TableChecksum(SaSsdt, Length) == 0, SumDetail);
}

// The SANV name follows an OperationRegion opcode (0x5B 0x80); its offset is a dword and its
// length a word.
void CheckSanvRegion(const UINT8* SaSsdt, const UINT8* Area) {
  UINT32 Name = FindSanv(SaSsdt);
  Line RegionDetail;
  if (Name != 0) {
    RegionDetail.Add("offset ").Hex(sim::GetLe32(SaSsdt, Name + 6));
    RegionDetail.Add(" length ").Dec(sim::GetLe16(SaSsdt, Name + 11));
    RegionDetail.Add(", area ").Hex(reinterpret_cast<UINTN>(Area));
  }
  Check("SaSsdt's SANV region points at the SaNvsArea with length 500",
        Name != 0 && Area != nullptr && Byte(SaSsdt, Name - 2) == 0x5B &&
            Byte(SaSsdt, Name - 1) == 0x80 &&
            sim::GetLe32(SaSsdt, Name + 6) == static_cast<UINT32>(reinterpret_cast<UINTN>(Area)) &&
            sim::GetLe16(SaSsdt, Name + 11) == kSaNvsAreaSize,
        RegionDetail);
}

void CheckDmarHeader(const UINT8* T) {
  UINT32 Length = TableLength(T);
  Line SumDetail;
  SumDetail.Add("length ").Dec(Length).Add(", byte sum ").Hex(TableChecksum(T, Length));
  Check("the DMAR has a valid checksum and fits its 208-byte template",
        Length >= kDmarHeaderSize && Length <= kDmarTemplateSize && TableChecksum(T, Length) == 0,
        SumDetail);
  bool Header = __builtin_memcmp(T + kAcpiHeaderOemIdOffset, kOemId, 6) == 0 &&
                sim::GetLe32(T, kAcpiHeaderOemRevisionOffset) == kDmarOemRevision &&
                __builtin_memcmp(T + kAcpiHeaderCreatorIdOffset, kCreatorId, 4) == 0 &&
                sim::GetLe32(T, kAcpiHeaderCreatorRevisionOffset) == kCreatorRevision;
  Check("the DMAR header carries the driver's OEM ID, OEM revision and creator", Header);
}

// The OEM table ID comes from the platform's PCD token 398, read here the same way.
void CheckDmarOemTableId(const UINT8* T) {
  EFI_STATUS Status;
  auto* Pcd = static_cast<PCD_PROTOCOL*>(Locate(kPcdProtocolGuid, &Status));
  if (Pcd == nullptr) {
    Skip("the DMAR OEM table ID", "the firmware has no PCD protocol");
    return;
  }
  UINT64 Expected = Pcd->Get64(kPcdAcpiDefaultOemTableIdToken);
  UINT64 Found = sim::GetLe64(T, kAcpiHeaderOemTableIdOffset);
  Line IdDetail;
  IdDetail.Add("table ").Hex(Found).Add(", PCD ").Hex(Expected);
  Check("the DMAR OEM table ID is the platform's PCD token 398", Found == Expected, IdDetail);
}

// Flags: x2APIC opt-out (bit 1) and DMA control opt-in (bit 2) from the published SaDataHob;
// bit 0 stays as the template has it, since the HOB reports no interrupt remapping.
void CheckDmarFlags(const UINT8* T) {
  UINT8 Flags = Byte(T, kDmarFlagsOffset);
  Line FlagDetail;
  FlagDetail.Add("flags ").Hex(Flags);
  Check("the DMAR flags follow the SaDataHob's x2APIC opt-out and DMA control opt-in",
        (Flags & 0x07) == 0x06, FlagDetail);
}

}  // namespace

const UINT8* InstalledXsdt() {
  const auto* Rsdp = static_cast<const ACPI_RSDP*>(FindConfigTable(kEfiAcpi20TableGuid));
  if (Rsdp == nullptr || Rsdp->Signature != kRsdpSignature || Rsdp->Revision < 2 ||
      Rsdp->XsdtAddress == 0) {
    return nullptr;
  }
  const auto* Xsdt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Rsdp->XsdtAddress));
  return sim::GetLe32(Xsdt, 0) == kXsdtSignature ? Xsdt : nullptr;
}

UINT32 XsdtEntryCount(const UINT8* Xsdt) {
  UINT32 Length = TableLength(Xsdt);
  return Length > kAcpiHeaderSize ? (Length - kAcpiHeaderSize) / 8 : 0;
}

const UINT8* XsdtEntry(const UINT8* Xsdt, UINT32 Index) {
  UINT64 Address = sim::GetLe64(Xsdt, kAcpiHeaderSize + 8 * Index);
  return reinterpret_cast<const UINT8*>(static_cast<UINTN>(Address));
}

SsdtSearch FindInstalledSsdts() {
  SsdtSearch Result;
  const UINT8* Xsdt = InstalledXsdt();
  if (Xsdt == nullptr) {
    return Result;
  }
  Result.XsdtFound = true;
  for (UINT32 I = 0; I < XsdtEntryCount(Xsdt); ++I) {
    const UINT8* Table = XsdtEntry(Xsdt, I);
    if (Table == nullptr || sim::GetLe32(Table, 0) != kSsdtSignature) {
      continue;
    }
    UINT64 OemTableId = sim::GetLe64(Table, kAcpiHeaderOemTableIdOffset);
    if (OemTableId == kSaSsdtOemTableId) {
      ++Result.SaSsdtCount;
      Result.SaSsdt = Table;
    } else if (OemTableId == kDecoyOemTableId) {
      ++Result.DecoyCount;
    }
  }
  return Result;
}

UINT32 FindSanv(const UINT8* Table) {
  UINT32 Length = TableLength(Table);
  for (UINT32 At = 3; At + 13 <= Length; ++At) {
    if (Table[At] == 'S' && Table[At + 1] == 'A' && Table[At + 2] == 'N' && Table[At + 3] == 'V') {
      return At;
    }
  }
  return 0;
}

bool HasOurOemId(const UINT8* Table) {
  return __builtin_memcmp(Table + kAcpiHeaderOemIdOffset, kOemId, 6) == 0;
}

void CheckSaSsdt(bool Published, bool Bare) {
  if (Bare) {
    SsdtSearch Found = FindInstalledSsdts();
    Line Detail;
    Detail.Add("SaSsdt tables ").Dec(Found.SaSsdtCount);
    Check("no SaSsdt is installed when no firmware volume holds its file",
          Found.XsdtFound && Found.SaSsdtCount == 0, Detail);
    return;
  }
  if (!Published) {
    Skip("SaSsdt installed", "the test could not publish the firmware volume");
    return;
  }
  EFI_STATUS Status;
  const UINT8* Area = LocateSaNvsArea(&Status);
  SsdtSearch Found = FindInstalledSsdts();
  Line Detail;
  Detail.Add("XSDT ").Add(Found.XsdtFound ? "found" : "missing").Add(", SaSsdt tables ");
  Detail.Dec(Found.SaSsdtCount).Add(", sections read ").Dec(FirmwareVolumeSectionReads());
  Check("exactly one SaSsdt among the installed ACPI tables (RSDP, XSDT)", Found.SaSsdtCount == 1,
        Detail);
  Line DecoyDetail;
  DecoyDetail.Add("tables with the other OEM table ID: ").Dec(Found.DecoyCount);
  Check("the table with another OEM table ID in the same file is not installed",
        Found.XsdtFound && Found.DecoyCount == 0, DecoyDetail);
  if (Found.SaSsdt == nullptr) {
    return;
  }
  CheckSaSsdtChecksum(Found.SaSsdt);
  CheckSanvRegion(Found.SaSsdt, Area);
}

void CheckDmar(bool Published, bool Bare) {
  DmarSearch Found = FindInstalledDmar();
  Line CountDetail;
  CountDetail.Dec(Found.Count).Add(" DMAR tables");
  if (Bare || !Published) {
    Check("no DMAR is installed when no firmware volume holds its template", Found.Count == 0,
          CountDetail);
    return;
  }
  // QEMU's host bridge leaves MCHBAR (0x4C:0x48) at 0: no remapping unit has a register base,
  // and a DMAR reporting a unit at address 0 is one the operating system discards whole.
  UINT64 MchBar =
      (static_cast<UINT64>(PciCf8Read32(0, 0, 0, 0x4C)) << 32 | PciCf8Read32(0, 0, 0, 0x48)) &
      ~1ULL;
  if (MchBar == 0) {
    CountDetail.Add(", host bridge 0x48=").Hex(PciCf8Read32(0, 0, 0, 0x48));
    Check("no DMAR is installed when no remapping unit has a register base", Found.Count == 0,
          CountDetail);
    return;
  }
  Check("exactly one DMAR among the installed ACPI tables", Found.Count == 1, CountDetail);
  if (Found.Table == nullptr) {
    return;
  }
  CheckDmarHeader(Found.Table);
  CheckDmarOemTableId(Found.Table);
  CheckDmarFlags(Found.Table);
}

}  // namespace probe
