#include "driver/pcie/peg_ltr.h"

#include "driver/pcie/peg_override.h"
#include "driver/platform/boot_script.h"
#include "driver/platform/debug_log.h"
#include "driver/platform/pci_capability.h"
#include "driver/platform/pci_config.h"

namespace {

UINT32 LtrScale(UINT16 Latency) {
  return (Latency >> kLtrScaleShift) & kLtrScaleMask;
}

const PEG_POWER_MGMT& PowerMgmtOf(UINT32 Port) {
  return gPeg.Policy.PegPowerMgmt[Port];
}

UINT16 LtrObffEnables(UINT32 DevCap2, UINT32 Port, BOOLEAN LtrAllowed) {
  UINT16 Enables = 0;
  if (LtrAllowed && (DevCap2 & kPciExpDevCap2Ltr) != 0 &&
      PowerMgmtOf(Port).LtrEnable == kPegFeatureEnabled) {
    Enables = kPciExpDevCtl2Ltr;
  }
  if ((DevCap2 & kPciExpDevCap2ObffWake) != 0 &&
      PowerMgmtOf(Port).ObffEnable == kPegFeatureEnabled) {
    Enables |= kPciExpDevCtl2ObffWake;
  }
  return Enables;
}

VOID WriteDeviceControl2(UINT64 Address, UINT16 Enables) {
  UINT16 Control = MmioRead16(Address);
  MmioWrite16(Address, static_cast<UINT16>((Control & kPciExpDevCtl2LtrObffKeep) | Enables));
  LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Address,
                      BootScriptMemReadWrite(EfiBootScriptWidthUint16, Address, Enables,
                                             kPciExpDevCtl2LtrObffKeep));
}

// Only the latency bits are written: the register's reserved bits 15:13 keep their value, also
// when the merged value carries the requirement bit of an override entry.
VOID WriteMaxLatency(UINT64 Address, UINT16 Latency) {
  UINT16 Value = static_cast<UINT16>(Latency & kPciLtrLatencyMask);
  UINT16 Old = MmioRead16(Address);
  MmioWrite16(Address, static_cast<UINT16>((Old & kPciLtrLatencyKeep) | Value));
  LogBootScriptRecord(
      EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Address,
      BootScriptMemReadWrite(EfiBootScriptWidthUint16, Address, Value, kPciLtrLatencyKeep));
}

VOID ProgramMaxLatencies(UINT32 Port, PEG_CAP_ADDRESS Base) {
  UINT32 Ltr = FindExtendedCapability(Base, kPciExtCapIdLtr);
  if (Ltr == 0) {
    return;
  }
  UINT16 Snoop = gPeg.Policy.LtrOverrideSnoop;
  MergeLatency(&Snoop, PowerMgmtOf(Port).SnoopLatency);
  WriteMaxLatency(PegAddress(Base, Ltr + kPciLtrMaxSnoopLatency), Snoop);
  UINT16 NonSnoop = gPeg.Policy.LtrOverrideNonSnoop;
  MergeLatency(&NonSnoop, PowerMgmtOf(Port).NonSnoopLatency);
  WriteMaxLatency(PegAddress(Base, Ltr + kPciLtrMaxNoSnoopLatency), NonSnoop);
}

UINT16 MarkValid(UINT16 Latency) {
  return Latency == 0 ? 0 : static_cast<UINT16>(Latency | kHostLatencyValid);
}

}  // namespace

// At most 1023 x 2^25, well within 64 bits.
UINT64 LtrLatencyNanoseconds(UINT16 Latency) {
  if (LtrScale(Latency) > kLtrScaleMax) {
    return 0;
  }
  return static_cast<UINT64>(Latency & kLtrValueMask) << (kLtrScaleBitsPerStep * LtrScale(Latency));
}

VOID MergeLatency(UINT16* Acc, UINT16 Cand) {
  if (LtrScale(*Acc) > kLtrScaleMax || LtrScale(Cand) > kLtrScaleMax) {
    *Acc = Cand;
    return;
  }
  UINT64 Current = LtrLatencyNanoseconds(*Acc);
  if (Current == 0 || Current > LtrLatencyNanoseconds(Cand)) {
    *Acc = Cand;
  }
}

BOOLEAN ApplyLtrOverride(PEG_CAP_ADDRESS Base) {
  if (gPeg.Policy.LtrOverrideTable == nullptr) {
    return FALSE;
  }
  const LTR_OVERRIDE_ENTRY* Entry =
      FindLtrOverride(gPeg.Policy.LtrOverrideTable, ReadFunctionIds(Base));
  if (Entry == nullptr) {
    return FALSE;
  }
  if ((Entry->SnoopLatency & kLtrRequirement) != 0) {
    MergeLatency(&gPeg.Policy.LtrOverrideSnoop, Entry->SnoopLatency);
  }
  if ((Entry->NonSnoopLatency & kLtrRequirement) != 0) {
    MergeLatency(&gPeg.Policy.LtrOverrideNonSnoop, Entry->NonSnoopLatency);
  }
  return TRUE;
}

VOID ProgramRootPortLtrObff(UINT32 Port) {
  PEG_CAP_ADDRESS Base = PegConfigBase(gPeg.DeviceTable[Port].Entries[0]);
  UINT32 DevCap2 = PegRead32(Base, kPegDevCap2);
  WriteDeviceControl2(PegAddress(Base, kPegDevCtl2), LtrObffEnables(DevCap2, Port, TRUE));
}

VOID ProgramDeviceLtrObff(UINT32 Port, UINT32 Index) {
  PEG_CAP_ADDRESS CapAddress = gPeg.DeviceTable[Port].Entries[Index];
  PEG_CAP_ADDRESS Base = PegConfigBase(CapAddress);
  UINT8& Flags = gPeg.Decisions[Port].Flags[Index];
  if (ApplyLtrOverride(Base)) {
    Flags |= kPegEntryLtrOverride;
  }
  // Once an override value has been gathered the host reports the hierarchy's latency itself:
  // functions reached from then on do not get their own LTR mechanism enabled.
  BOOLEAN NothingGathered =
      gPeg.Policy.LtrOverrideSnoop == 0 && gPeg.Policy.LtrOverrideNonSnoop == 0;
  UINT32 DevCap2 = PegRead32(CapAddress, kPciExpDevCap2);
  BOOLEAN LtrWanted =
      (DevCap2 & kPciExpDevCap2Ltr) != 0 && PowerMgmtOf(Port).LtrEnable == kPegFeatureEnabled;
  if (LtrWanted && !NothingGathered) {
    Flags |= kPegEntryLtrBlocked;
  }
  WriteDeviceControl2(PegAddress(CapAddress, kPciExpDevCtl2),
                      LtrObffEnables(DevCap2, Port, NothingGathered));
  if (LtrWanted) {
    ProgramMaxLatencies(Port, Base);
  }
}

VOID ProgramPegLtrOverride(VOID) {
  UINT64 MchBar = ReadMchBarBase();
  if (MchBar == 0) {
    // Without a programmed block the write would land in low memory.
    DEBUG((kDebugError, "MCHBAR not programmed; host latency register not written: %r\n",
           EFI_NOT_READY));
    return;
  }
  gPeg.Policy.LtrOverrideSnoop = MarkValid(gPeg.Policy.LtrOverrideSnoop);
  gPeg.Policy.LtrOverrideNonSnoop = MarkValid(gPeg.Policy.LtrOverrideNonSnoop);
  UINT32 Value = (static_cast<UINT32>(gPeg.Policy.LtrOverrideSnoop) << kHostLatencySnoopShift) |
                 gPeg.Policy.LtrOverrideNonSnoop;
  UINT64 Address = MchBar + kMchBarHostLatency;
  MmioWrite32(Address, Value);
  LogBootScriptRecord(EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, Address,
                      BootScriptMemReadWrite(EfiBootScriptWidthUint32, Address, Value, 0));
  gPeg.HostLatency = Value;
}
