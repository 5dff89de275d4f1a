// The simulated DXE environment: a system table with a boot services table of the UEFI layout,
// the configuration table, a protocol database with handles and protocol-notify registrations,
// events with task priority levels and event groups, and pool and page allocations with their
// memory types in the identity-mapped arena (host/firmware/physical_memory.h).
//
// One DxeEnvironment exists per simulated boot; its constructor makes it the current one, which
// the boot services (plain ms_abi functions) reach through CurrentDxe().
//
// Behaviour the driver can rely on, as in UEFI:
// - A signalled EVT_NOTIFY_SIGNAL event is queued once at its TPL. Queued notifications run
//   whenever the current TPL is below theirs (at once from SignalEvent, or from RestoreTPL),
//   highest TPL first, each with the TPL raised to its own. An event leaves the queue when its
//   notification starts, so a signal during the run queues one more run. CloseEvent takes a
//   queued event out of the queue and drops its protocol-notify registrations.
// - Signalling one event of a group signals the whole group.
// - InstallMultipleProtocolInterfaces installs all or none, and notifies once all are installed.
// - A handle goes away with its last protocol (except the image handle).
// - Pages come top-down from the arena; pool from 16-byte-aligned chunks of its own memory type.
//   FreePages needs the exact start and page count of an allocation.
// - Wrong arguments are refused with EFI_INVALID_PARAMETER (FreePages of pages never allocated:
//   EFI_NOT_FOUND), never crash, and are kept in bad_calls().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/uefi_system_table.h"

namespace sim {

// Who asked for an allocation: the platform set-up (board inputs: policy, HOBs, protocol
// interfaces) or the driver (boot services it called, and buffers a protocol allocated on its
// behalf, such as ReadSection's). Only driver allocations count in the leak report.
enum class Owner : uint8_t { kPlatform, kDriver };

// Return addresses, the innermost first.
using CallStack = std::array<uint64_t, 3>;

struct AllocationRecord {
  uint64_t address = 0;
  uint64_t size = 0;  // bytes requested (pages x 4096 for page allocations)
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  bool pages = false;
  bool freed = false;
  Owner owner = Owner::kDriver;
  // Where the driver called the boot service (or the protocol service that allocated for it):
  // the call's return address, then (in builds with frame pointers, SADXE_FRAME_POINTERS) the
  // return addresses of the two callers above it, which a report turns into functions and lines;
  // 0 where unknown.
  CallStack call_stack{};
};

struct ProtocolRecord {
  EFI_HANDLE handle;
  EFI_GUID guid;
  void* interface;
  uint64_t sequence;             // installation order
  Owner owner = Owner::kDriver;  // kPlatform for DxeEnvironment::InstallProtocol
};

// One run of a notification function.
struct NotifyRecord {
  EFI_EVENT event;
  EFI_EVENT_NOTIFY function;
  EFI_TPL tpl;        // the TPL the function ran at
  EFI_GUID group;     // the event group, or all zero
  uint64_t sequence;  // order among all notifications
};

// A boot-service call that was refused because its arguments were wrong (a NULL pointer, an
// unknown handle or event, a pool pointer that is not live, a duplicate protocol): the service
// returned an error instead of crashing, and the call is kept here for reports and tests.
struct BadCall {
  std::string service;  // "FreePool"
  std::string detail;   // what was wrong
};

// Fault injection for tests.
struct DxeFaults {
  // Fail the Nth driver allocation from now (1 = the next one); 0 = never.
  int fail_allocation_after = 0;
};

class DxeEnvironment {
 public:
  struct State;

  // Maps the physical memory (once per process), clears it, and becomes the current
  // environment. Legacy-region content must be written after this.
  DxeEnvironment();
  ~DxeEnvironment();
  DxeEnvironment(const DxeEnvironment&) = delete;
  DxeEnvironment& operator=(const DxeEnvironment&) = delete;

  EFI_SYSTEM_TABLE* system_table();
  EFI_BOOT_SERVICES* boot_services();
  // The handle of the driver's own image (carries no protocol until the driver installs one).
  EFI_HANDLE image_handle() const;
  // The system table header's revision (default 2.70).
  void set_revision(uint32_t revision);

  // Configuration table (same effect as the InstallConfigurationTable service).
  void InstallConfigurationTable(const EFI_GUID& guid, void* table);

  // Protocol database from the platform side; same effect, notifications included, as
  // InstallProtocolInterface. A null handle creates a new one, which is returned.
  EFI_HANDLE InstallProtocol(const EFI_GUID& guid, void* interface, EFI_HANDLE handle = nullptr);
  // The interface of the first installation of guid, or nullptr.
  void* FindProtocol(const EFI_GUID& guid) const;
  bool HasProtocol(const EFI_GUID& guid) const;
  const std::vector<ProtocolRecord>& protocols() const;

  // Signals every event of the group (End of DXE, Ready to Boot) and runs their notifications,
  // highest TPL first, each at its own TPL.
  void SignalEventGroup(const EFI_GUID& group);
  EFI_TPL current_tpl() const;
  const std::vector<NotifyRecord>& notifications() const;
  // Events created and not closed.
  size_t open_events() const;

  // Allocation from the platform side or on the driver's behalf (ReadSection's buffer); nullptr
  // when it fails. Platform allocations are zeroed; driver allocations (here and through the
  // boot services) are filled with the driver fill (0xAF unless set), as real pool content is
  // undefined.
  void* AllocatePool(EFI_MEMORY_TYPE type, uint64_t size, Owner owner);
  void FreePool(void* buffer);
  // Pages, top-down in the arena below max_address (inclusive).
  void* AllocatePages(EFI_MEMORY_TYPE type, uint64_t pages, Owner owner,
                      uint64_t max_address = ~0ULL);
  const std::vector<AllocationRecord>& allocations() const;
  // The byte new driver memory holds. A fuzzer picks one per input, so that a stray write of the
  // same value is not mistaken for untouched memory.
  void set_driver_fill(uint8_t fill);
  uint8_t driver_fill() const;
  // The call stack of the driver's call being served, recorded with the next allocation (the
  // boot services set it; so does a protocol service that allocates for the driver).
  void set_call_stack(const CallStack& call_stack);
  // Driver allocations of boot-services memory still live: buffers the driver should have freed.
  // ACPI NVS and reclaim memory are handed to the operating system and never count.
  std::vector<AllocationRecord> Leaks() const;
  // Pool allocations (live or freed) whose guard bytes were overwritten
  // (host/firmware/pool_guards.h).
  std::vector<AllocationRecord> PoolGuardViolations() const;
  // The arena as GetMemoryMap describes it: allocated pages by memory type, the rest
  // EfiConventionalMemory.
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() const;

  // Removes one installation (same effect as UninstallProtocolInterface); false if not there.
  bool UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);

  DxeFaults& faults();
  const std::vector<BadCall>& bad_calls() const;
  // Total microseconds the driver asked Stall() to wait (Stall returns at once).
  uint64_t stalled_microseconds() const;

  // The boot services' view of this environment (host/firmware/dxe_state.h).
  State& state() { return *state_; }

 private:
  State* state_;
};

// The current environment; aborts with a message when there is none.
DxeEnvironment& CurrentDxe();
bool HaveCurrentDxe();

// Text form of a GUID (8-4-4-4-12, upper case) and its parse; ParseGuid returns false on bad text.
std::string GuidToString(const EFI_GUID& guid);
bool ParseGuid(const std::string& text, EFI_GUID* guid);
// A short name for the GUIDs this project knows ("SaNvsAreaProtocol"), else the text form.
std::string GuidName(const EFI_GUID& guid);

}  // namespace sim
