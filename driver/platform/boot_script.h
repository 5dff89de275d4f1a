// S3 boot-script recording. Every register write that must survive S3 is followed by one record;
// the platform replays the records in order on resume. Each record carries exactly one value.
#pragma once

#include "driver/platform/uefi_base.h"

// PI boot-script width codes.
enum EFI_BOOT_SCRIPT_WIDTH : UINT8 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16 = 1,
  EfiBootScriptWidthUint32 = 2,
  EfiBootScriptWidthUint64 = 3,
};

// PI boot-script opcodes of the four record kinds the driver makes.
constexpr UINT16 EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x0E;

// Binds the recorder; run once by the entry point's library start-up. Returns an error when the
// platform offers no boot-script service; the record functions then return EFI_NOT_READY.
EFI_STATUS BootScriptLibInit(VOID);

// Every record's status goes through this: a record the platform refused (the script is full, or
// closed for S3) is logged at error level with its kind and its port or address, since the
// register it should restore keeps its power-on value after resume. The driver itself goes on as
// before. Returns Status.
EFI_STATUS LogBootScriptRecord(UINT16 Opcode, UINT64 Target, EFI_STATUS Status);

// Writes Value to I/O port Port.
EFI_STATUS BootScriptIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, UINT64 Value);
// Writes Value to memory address Address.
EFI_STATUS BootScriptMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Value);
// new = (old AND AndMask) OR OrValue at Address.
EFI_STATUS BootScriptMemReadWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 OrValue,
                                  UINT64 AndMask);
// Reads Address until (value AND Mask) == Value, at most LoopCount times, Duration apart.
EFI_STATUS BootScriptMemPoll(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                             UINT64 Duration, UINT64 LoopCount);

// A record and the report of its status (LogBootScriptRecord) in one call, for the kinds most
// steps make. Each returns the record's status.
EFI_STATUS RecordIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, UINT64 Value);
EFI_STATUS RecordMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 Value);
EFI_STATUS RecordMemReadWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINT64 OrValue,
                              UINT64 AndMask);
