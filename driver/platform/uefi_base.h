// Base UEFI types, status codes and GUIDs, written from the public UEFI specification.
// Binary layouts match the x86-64 UEFI calling convention in both builds: EFIAPI is ms_abi
// everywhere, so one set of tables serves real firmware and the simulated platform.
#pragma once

// Fixes the integer widths, calling convention, status encoding and enumeration values that the
// firmware interface headers build on. These values cross the binary boundary to the firmware, so
// changing a width or number breaks calls without a compile error. Statuses are built by
// EfiErrorCode and tested by EFI_ERROR, which both rely on bit 63.
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef long long INT64;
typedef unsigned long long UINTN;
typedef long long INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef void VOID;

static_assert(sizeof(UINT64) == 8 && sizeof(UINTN) == 8 && sizeof(void*) == 8,
              "the driver is built for x86-64 only");

// Arguments go in RCX, RDX, R8 and R9. A callback defined without this attribute would look for
// them in other registers on a System V build.
#define EFIAPI __attribute__((ms_abi))

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
// An integer rather than a pointer, so using the memory needs a cast.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Status codes: errors have bit 63 set, warnings do not.
constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;
// Code 14 becomes 0x800000000000000E.
constexpr EFI_STATUS EfiErrorCode(UINTN Code) {
  return kEfiErrorBit | Code;
}
// The comparison with 0 is needed: BOOLEAN has 8 bits, and converting the masked value directly
// would drop bit 63 and always give FALSE.
constexpr BOOLEAN EFI_ERROR(EFI_STATUS Status) {
  return (Status & kEfiErrorBit) != 0;
}

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);

// Warnings reuse small numbers that also occur as error codes: 5 is stale data here, but buffer
// too small with bit 63 set. Compare whole statuses, not low bits.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Contains the EVT_NOTIFY_SIGNAL bit, 0x200, so such an event needs a notification function.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;

// Memory types.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // The count of the types above, 15, not a type to allocate.
  EfiMaxMemoryType
};

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages = 0, AllocateMaxAddress, AllocateAddress };

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify, ByProtocol };

constexpr UINTN EFI_PAGE_SIZE = 0x1000;
// Rounds up: 0 gives 0 pages, 0x1000 gives 1 and 0x1001 gives 2. Size must not exceed
// 0xFFFFFFFFFFFFF000, or the addition wraps and the result is 0.
constexpr UINTN EfiSizeToPages(UINTN Size) {
  return (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

// Memory attributes (cacheability and protection) of the UEFI memory map.
constexpr UINT64 EFI_MEMORY_UC = 0x0000000000000001ULL;
constexpr UINT64 EFI_MEMORY_WC = 0x0000000000000002ULL;
constexpr UINT64 EFI_MEMORY_WT = 0x0000000000000004ULL;
constexpr UINT64 EFI_MEMORY_WB = 0x0000000000000008ULL;
constexpr UINT64 EFI_MEMORY_WP = 0x0000000000001000ULL;
constexpr UINT64 EFI_MEMORY_RP = 0x0000000000002000ULL;
constexpr UINT64 EFI_MEMORY_XP = 0x0000000000004000ULL;

// Runs at the TPL given when the event was created; Context is the pointer registered then, so it
// must outlive the event.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);
