// Internal state of the simulated DXE environment, shared by the files that implement it
// (memory_allocator.cpp, protocol_database.cpp, events.cpp, boot_services.cpp, dxe.cpp).
// Nothing outside host/firmware/ includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/firmware/dxe.h"

namespace sim {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

namespace dxe {

struct Handle {
  uint64_t id;
};

struct Event {
  uint32_t type = 0;
  EFI_TPL tpl = TPL_APPLICATION;
  EFI_EVENT_NOTIFY function = nullptr;
  void* context = nullptr;
  bool has_group = false;
  EFI_GUID group{};
  bool signaled = false;  // set by a signal of an event without a notification to queue
  bool queued = false;    // waiting in the notification queue of its TPL
};

// One RegisterProtocolNotify registration: the installations since the registration that
// LocateProtocol / LocateHandle(ByRegisterNotify) have not handed out yet.
struct Registration {
  EFI_GUID guid{};
  Event* event = nullptr;
  std::deque<ProtocolRecord> pending;
};

// A run of pages in the arena. Pool chunks are page runs that pool allocations are carved from.
struct PageRun {
  uint64_t pages = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  bool pool_chunk = false;
};

struct PoolChunk {
  uint64_t cursor = 0;
  uint64_t end = 0;
};

constexpr uint32_t kConfigurationTableCapacity = 32;
constexpr uint64_t kPoolChunkPages = 16;
constexpr uint8_t kDriverFill = 0xAF;
constexpr uint8_t kFreedFill = 0xDF;

}  // namespace dxe

// The call stack of the service this expands in, as the allocation record keeps it. Return
// addresses above the service's own are read only where every frame keeps its frame pointer.
#if defined(SADXE_FRAME_POINTERS)
// With every frame keeping its frame pointer, reading up the chain is safe.
#pragma GCC diagnostic ignored "-Wframe-address"
#define SADXE_SERVICE_CALL_STACK()                               \
  ::sim::CallStack {                                             \
    reinterpret_cast<uint64_t>(__builtin_return_address(0)),     \
        reinterpret_cast<uint64_t>(__builtin_return_address(1)), \
        reinterpret_cast<uint64_t>(__builtin_return_address(2))  \
  }
#else
#define SADXE_SERVICE_CALL_STACK()                                \
  ::sim::CallStack {                                              \
    reinterpret_cast<uint64_t>(__builtin_return_address(0)), 0, 0 \
  }
#endif

namespace dxe {}  // namespace dxe

struct DxeEnvironment::State {
  // ---- Tables (in the arena, so that their addresses are physical addresses too).
  EFI_SYSTEM_TABLE* system_table = nullptr;
  EFI_BOOT_SERVICES* boot_services = nullptr;
  EFI_CONFIGURATION_TABLE* configuration_table = nullptr;
  void* dxe_services = nullptr;
  EFI_HANDLE image_handle = nullptr;

  void BuildTables();
  void UpdateTableCrcs();
  EFI_STATUS SetConfigurationTable(const EFI_GUID& guid, void* table);

  // ---- Bad calls.
  std::vector<BadCall> bad_calls;
  EFI_STATUS Reject(const char* service, const std::string& detail,
                    EFI_STATUS status = EFI_INVALID_PARAMETER);

  // ---- Memory (memory_allocator.cpp).
  std::map<uint64_t, dxe::PageRun> page_runs;  // by start address
  std::map<EFI_MEMORY_TYPE, dxe::PoolChunk> pool_chunks;
  std::vector<AllocationRecord> allocation_records;  // every allocation, in order
  std::map<uint64_t, size_t> live_pool;              // address -> record index
  std::map<uint64_t, size_t> live_pages;             // address -> record index
  uint64_t map_key = 1;
  DxeFaults faults;
  uint8_t driver_fill = dxe::kDriverFill;
  CallStack call_stack{};  // of the driver call being served; taken by the next allocation

  bool FaultInjected(Owner owner);
  EFI_STATUS AllocPages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, uint64_t pages,
                        EFI_PHYSICAL_ADDRESS* address, Owner owner);
  EFI_STATUS FreePagesAt(uint64_t address, uint64_t pages);
  EFI_STATUS AllocPool(EFI_MEMORY_TYPE type, uint64_t size, void** buffer, Owner owner);
  EFI_STATUS FreePoolAt(void* buffer);
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() const;
  bool FindFreeRun(uint64_t pages, uint64_t limit_end, uint64_t* start) const;
  bool RunIsFree(uint64_t start, uint64_t pages) const;
  void AddRun(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type, bool pool_chunk);
  void Fill(uint64_t address, uint64_t size, Owner owner);
  AllocationRecord Record(uint64_t address, uint64_t size, EFI_MEMORY_TYPE type, bool pages,
                          Owner owner);

  // ---- Protocol database (protocol_database.cpp).
  std::vector<std::unique_ptr<dxe::Handle>> all_handles;
  std::vector<dxe::Handle*> live_handles;  // creation order
  std::vector<ProtocolRecord> protocols;   // live installations, installation order
  std::vector<std::unique_ptr<dxe::Registration>> registrations;
  uint64_t next_handle_id = 1;
  uint64_t next_install_sequence = 1;

  dxe::Handle* NewHandle();
  bool IsLiveHandle(EFI_HANDLE handle) const;
  const ProtocolRecord* FindOnHandle(EFI_HANDLE handle, const EFI_GUID& guid) const;
  const ProtocolRecord* FindFirst(const EFI_GUID& guid) const;
  dxe::Registration* FindRegistration(void* key);
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface, const char* service,
                     Owner owner = Owner::kDriver);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* guid, void* interface,
                       const char* service);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* guid, void* old_interface,
                       void* new_interface);
  EFI_STATUS RegisterNotify(const EFI_GUID* guid, EFI_EVENT event, void** registration);
  EFI_STATUS Locate(const EFI_GUID* guid, void* registration, void** interface);
  EFI_STATUS LookUp(EFI_HANDLE handle, const EFI_GUID* guid, void** interface, const char* service);
  EFI_STATUS CollectHandles(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* guid, void* key,
                            std::vector<EFI_HANDLE>* out, const char* service);
  void NotifyInstall(const ProtocolRecord& record);
  void DropHandleIfEmpty(EFI_HANDLE handle);

  // ---- Events and TPL (events.cpp).
  std::vector<std::unique_ptr<dxe::Event>> all_events;  // never freed: closed events stay here
  std::vector<dxe::Event*> open_events;                 // creation order
  std::array<std::deque<dxe::Event*>, TPL_HIGH_LEVEL + 1> queues;
  EFI_TPL tpl = TPL_APPLICATION;
  std::vector<NotifyRecord> notifications;
  uint64_t next_notify_sequence = 1;
  uint64_t stalled_microseconds = 0;

  dxe::Event* FindEvent(EFI_EVENT event) const;
  EFI_STATUS Create(uint32_t type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY function,
                    const void* context, const EFI_GUID* group, EFI_EVENT* event,
                    const char* service);
  EFI_STATUS Signal(EFI_EVENT event);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  void SignalGroup(const EFI_GUID& group);
  void Queue(dxe::Event* event);
  // Runs the queued notifications whose TPL is above the current one, highest first.
  void DispatchAboveCurrent();
  EFI_TPL Raise(EFI_TPL new_tpl);
  void Restore(EFI_TPL old_tpl);
};

// The state of the current environment (aborts when there is none).
DxeEnvironment::State& CurrentState();

// Fills a boot services table with this environment's EFIAPI services (boot_services.cpp).
void FillBootServices(EFI_BOOT_SERVICES* table);

// CRC-32 (IEEE 802.3, as UEFI uses it).
uint32_t Crc32(const void* data, uint64_t size);

}  // namespace sim
