// The boot services as the driver reaches them: EFIAPI (ms_abi) functions in a table of the UEFI
// layout, each forwarding to the current environment. Allocations made here belong to the
// driver. Services the driver has no use for return EFI_UNSUPPORTED.
#include <cstring>
#include <vector>

#include "host/firmware/dxe_state.h"
#include "host/machine/machine.h"

namespace sim {
namespace {

using State = DxeEnvironment::State;

// Upper bound of GUID/interface pairs read from one variadic call, so that a list without its
// NULL terminator is refused instead of read without end.
constexpr int kMaxVariadicPairs = 64;

// The caller keeps the returned level and hands it to RestoreTpl, so raises and restores have to
// nest.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL new_tpl) {
  return CurrentState().Raise(new_tpl);
}

VOID EFIAPI RestoreTpl(EFI_TPL old_tpl) {
  CurrentState().Restore(old_tpl);
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  // Stored before the allocation runs, so that the state holds this call's stack, not that of an
  // earlier allocation, while AllocPages works.
  CurrentState().call_stack = SADXE_SERVICE_CALL_STACK();
  return CurrentState().AllocPages(type, memory_type, pages, memory, Owner::kDriver);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return CurrentState().FreePagesAt(memory, pages);
}

// Serves the usual two-step use: a first call with a size too small learns the size needed, a
// second one with a large enough buffer gets the map and its key. The key belongs to the map
// copied in the same call.
EFI_STATUS EFIAPI GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                               UINTN* descriptor_size, UINT32* descriptor_version) {
  State& state = CurrentState();
  if (map_size == nullptr) {
    return state.Reject("GetMemoryMap", "MemoryMapSize is NULL");
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = state.MemoryMap();
  UINTN needed = descriptors.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  // Descriptor size and version are filled in before the size test, so a caller that is only
  // asking for the size already gets them.
  if (descriptor_size != nullptr) {
    *descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (descriptor_version != nullptr) {
    *descriptor_version = 1;
  }
  // With 10 descriptors of 40 bytes, a size of 0 comes back as 400 together with
  // EFI_BUFFER_TOO_SMALL, and neither map nor key is written.
  if (*map_size < needed) {
    *map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // These pointers are tested only after the size, because a size query may rightly pass a NULL
  // map.
  if (map == nullptr || map_key == nullptr || descriptor_size == nullptr ||
      descriptor_version == nullptr) {
    return state.Reject("GetMemoryMap", "NULL output pointer");
  }
  std::memcpy(map, descriptors.data(), needed);
  *map_size = needed;
  *map_key = state.map_key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  // As in AllocatePages, the stack has to be in the state before the allocation starts.
  CurrentState().call_stack = SADXE_SERVICE_CALL_STACK();
  return CurrentState().AllocPool(type, size, buffer, Owner::kDriver);
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  return CurrentState().FreePoolAt(buffer);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, VOID* context,
                              EFI_EVENT* event) {
  // Shares its implementation with CreateEventEx; the null group marks an event that belongs to no
  // event group, and the last argument names the service.
  return CurrentState().Create(type, tpl, function, context, nullptr, event, "CreateEvent");
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  return CurrentState().Create(type, tpl, function, context, group, event, "CreateEventEx");
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  return CurrentState().Signal(event);
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  return CurrentState().Close(event);
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  return CurrentState().Check(event);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                           EFI_INTERFACE_TYPE interface_type, VOID* interface) {
  State& state = CurrentState();
  // Native is the one interface type UEFI defines, so anything else is a caller's mistake and is
  // refused before the handle is touched.
  if (interface_type != EFI_NATIVE_INTERFACE) {
    return state.Reject("InstallProtocolInterface", "InterfaceType is not EFI_NATIVE_INTERFACE");
  }
  return state.Install(handle, protocol, interface, "InstallProtocolInterface");
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                             VOID* old_interface, VOID* new_interface) {
  return CurrentState().Reinstall(handle, protocol, old_interface, new_interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                             VOID* interface) {
  return CurrentState().Uninstall(handle, protocol, interface, "UninstallProtocolInterface");
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  State& state = CurrentState();
  // Tested here rather than left to LookUp, which CloseProtocol calls with a null output on
  // purpose.
  if (interface == nullptr) {
    return state.Reject("HandleProtocol", "Interface is NULL");
  }
  return state.LookUp(handle, protocol, interface, "HandleProtocol");
}

// The one attribute value under which OpenProtocol accepts a null interface pointer. It is
// compared for equality, so a combination containing this bit does not qualify.
constexpr UINT32 kOpenProtocolTestProtocol = 0x00000004;

// Opens are not tracked: agent and controller are ignored, and the attributes matter only for the
// null-pointer test. Whatever the attributes, the result is that of a plain lookup.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                               EFI_HANDLE /*agent*/, EFI_HANDLE /*controller*/, UINT32 attributes) {
  State& state = CurrentState();
  if (interface == nullptr && attributes != kOpenProtocolTestProtocol) {
    return state.Reject("OpenProtocol", "Interface is NULL");
  }
  return state.LookUp(handle, protocol, interface, "OpenProtocol");
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE /*agent*/,
                                EFI_HANDLE /*controller*/) {
  // With no open to undo, closing comes down to checking that the handle carries the protocol.
  // LookUp's EFI_UNSUPPORTED for a missing protocol becomes EFI_NOT_FOUND, the code callers of
  // CloseProtocol expect.
  EFI_STATUS status = CurrentState().LookUp(handle, protocol, nullptr, "CloseProtocol");
  return status == EFI_UNSUPPORTED ? EFI_NOT_FOUND : status;
}

// The registration value handed back is the search key a notify function later passes to
// LocateHandle or LocateProtocol to find the new interfaces.
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event,
                                         VOID** registration) {
  return CurrentState().RegisterNotify(protocol, event, registration);
}

// The caller supplies the buffer, and its size counts bytes, not handles. A failed search returns
// before the size is changed.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol, VOID* key,
                               UINTN* buffer_size, EFI_HANDLE* buffer) {
  State& state = CurrentState();
  if (buffer_size == nullptr) {
    return state.Reject("LocateHandle", "BufferSize is NULL");
  }
  std::vector<EFI_HANDLE> handles;
  EFI_STATUS status = state.CollectHandles(search, protocol, key, &handles, "LocateHandle");
  if (status != EFI_SUCCESS) {
    return status;
  }
  UINTN needed = handles.size() * sizeof(EFI_HANDLE);
  // Three 8-byte handles need 24 bytes; a caller offering 16 gets 24 back with
  // EFI_BUFFER_TOO_SMALL and an untouched buffer.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Comes after the size test so that a query with size 0 and a NULL buffer gets the needed size
  // instead of a rejection.
  if (buffer == nullptr) {
    return state.Reject("LocateHandle", "Buffer is NULL");
  }
  std::memcpy(buffer, handles.data(), needed);
  *buffer_size = needed;
  return EFI_SUCCESS;
}

// Like LocateHandle, but allocates the buffer itself. Both outputs are cleared once their pointers
// have been checked and set again only at the end, so after a failed search or allocation the
// caller sees a count of 0 and a null buffer.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol,
                                     VOID* key, UINTN* count, EFI_HANDLE** buffer) {
  State& state = CurrentState();
  if (count == nullptr || buffer == nullptr) {
    return state.Reject("LocateHandleBuffer",
                        count == nullptr ? "NoHandles is NULL" : "Buffer is NULL");
  }
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> handles;
  EFI_STATUS status = state.CollectHandles(search, protocol, key, &handles, "LocateHandleBuffer");
  if (status != EFI_SUCCESS) {
    return status;
  }
  // The array is a pool allocation owned by the driver, as if it had called AllocatePool, so the
  // driver has to release it with FreePool.
  void* pool = nullptr;
  if (state.AllocPool(EfiBootServicesData, handles.size() * sizeof(EFI_HANDLE), &pool,
                      Owner::kDriver) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(pool, handles.data(), handles.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE*>(pool);
  *count = handles.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  return CurrentState().Locate(protocol, registration, interface);
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  State& state = CurrentState();
  // Has to be tested before the call below, which dereferences the GUID.
  if (guid == nullptr) {
    return state.Reject("InstallConfigurationTable", "Guid is NULL");
  }
  return state.SetConfigurationTable(*guid, table);
}

// One entry of the variadic lists; a null guid marks the end of the list and has no interface of
// its own.
struct ProtocolPair {
  const EFI_GUID* guid;
  void* interface;
};

// Reads (GUID, interface) pairs up to the terminating NULL GUID, which is kept as the last
// entry; a list without one within kMaxVariadicPairs ends with a non-NULL GUID instead.
std::vector<ProtocolPair> ReadProtocolPairs(__builtin_ms_va_list& args) {
  std::vector<ProtocolPair> pairs;
  for (;;) {
    // The GUID is fetched alone and tested first, because the terminating NULL has no interface
    // after it and a further fetch would read past the arguments.
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    // The limit is tested after the fetch, so 64 pairs followed by NULL are still accepted. A
    // non-NULL GUID in 65th place is stored as the last entry, which is how the callers recognize
    // an unterminated list.
    if (guid == nullptr || pairs.size() == kMaxVariadicPairs) {
      pairs.push_back(ProtocolPair{guid, nullptr});
      break;
    }
    pairs.push_back(ProtocolPair{guid, __builtin_va_arg(args, void*)});
  }
  return pairs;
}

// All or nothing: either every pair of the list ends up on one handle, or those already installed
// are taken off again and the caller's handle value is put back.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  State& state = CurrentState();
  const char* service = "InstallMultipleProtocolInterfaces";
  if (handle == nullptr) {
    return state.Reject(service, "Handle is NULL");
  }
  // EFIAPI functions take their arguments by the Microsoft convention, so the matching va_list
  // type is needed; the default one of a System V build would look for them in the wrong places.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  std::vector<ProtocolPair> pairs = ReadProtocolPairs(args);
  __builtin_ms_va_end(args);
  // Calling back() needs no test for an empty list, since ReadProtocolPairs puts a final entry in
  // even when the first GUID is NULL.
  if (pairs.back().guid != nullptr) {
    return state.Reject(service, "no NULL at the end of the list");
  }
  pairs.pop_back();
  if (pairs.empty()) {
    return state.Reject(service, "no protocol in the list");
  }
  // As in UEFI, notifications wait until every interface is on the handle (or none is).
  EFI_TPL old_tpl = state.Raise(std::max<EFI_TPL>(state.tpl, TPL_NOTIFY));
  // Kept because Install gets the caller's pointer: given a null handle it creates one and stores
  // it there, and the later pairs then join that same handle.
  EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  // After a break, the counter is both the index of the pair that failed and the number of pairs
  // that went in before it.
  for (; installed < pairs.size(); ++installed) {
    status = state.Install(handle, pairs[installed].guid, pairs[installed].interface, service);
    if (status != EFI_SUCCESS) {
      break;
    }
  }
  if (status != EFI_SUCCESS) {
    // Undone in reverse order. If the third of four pairs fails, the count is 2, and pair 1 is
    // removed, then pair 0. The status of the failed install is kept for the caller.
    while (installed > 0) {
      --installed;
      state.Uninstall(*handle, pairs[installed].guid, pairs[installed].interface, service);
    }
    *handle = original;
  }
  // Reached on success and failure alike. It has to follow the rollback, because held-back
  // notifications can run as soon as the level drops and would otherwise see a half-installed set.
  state.Restore(old_tpl);
  return status;
}

// Removes the listed pairs in order and, if one cannot be removed, reinstalls those already taken
// off. An empty list counts as success here, unlike in the installing counterpart, which rejects
// it.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  State& state = CurrentState();
  const char* service = "UninstallMultipleProtocolInterfaces";
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  std::vector<ProtocolPair> pairs = ReadProtocolPairs(args);
  __builtin_ms_va_end(args);
  if (pairs.back().guid != nullptr) {
    return state.Reject(service, "no NULL at the end of the list");
  }
  pairs.pop_back();
  size_t removed = 0;
  for (; removed < pairs.size(); ++removed) {
    // The interface has to match as well as the GUID. Stopping at the first failure leaves the
    // counter at the number of pairs to put back.
    if (state.Uninstall(handle, pairs[removed].guid, pairs[removed].interface, service) !=
        EFI_SUCCESS) {
      break;
    }
  }
  if (removed == pairs.size()) {
    return EFI_SUCCESS;
  }
  // Put back what was removed; the handle may have gone with its last protocol.
  EFI_HANDLE target = state.IsLiveHandle(handle) ? handle : nullptr;
  // If the old handle is gone, target starts as null: the first Install creates a handle and
  // stores it there, and the remaining pairs join it.
  for (size_t i = 0; i < removed; ++i) {
    state.Install(&target, pairs[i].guid, pairs[i].interface, service);
  }
  // Returned for any failed removal, whatever status Uninstall gave, as UEFI specifies for this
  // service.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CalculateCrc32(VOID* data, UINTN size, UINT32* crc) {
  // A size of zero is an error here, whereas CopyMem and SetMem accept it even with null pointers.
  if (data == nullptr || crc == nullptr || size == 0) {
    return CurrentState().Reject("CalculateCrc32", "NULL pointer or zero size");
  }
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID* destination, VOID* source, UINTN length) {
  if (length != 0 && (destination == nullptr || source == nullptr)) {
    // The service returns nothing, so the caller cannot see the refusal; it goes to the state
    // through Reject and no byte is copied.
    CurrentState().Reject("CopyMem", "NULL pointer");
    return;
  }
  // Source and destination may overlap under UEFI's CopyMem, which rules out memcpy.
  std::memmove(destination, source, length);
}

VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
  if (size != 0 && buffer == nullptr) {
    CurrentState().Reject("SetMem", "NULL pointer");
    return;
  }
  // The service takes size before value, memset the other way round; swapping them would still
  // compile.
  std::memset(buffer, value, size);
}

// A stall is time on the machine's clock: a link that trains meanwhile has trained after it.
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  // Added up whether or not a machine is present, so the total also covers stalls that moved no
  // clock.
  CurrentState().stalled_microseconds += microseconds;
  if (sim::Machine* machine = sim::CurrentMachine()) {
    // The machine's clock takes nanoseconds: a stall of 50 microseconds waits 50000. The cast
    // comes first so that the product is computed in 64 bits.
    machine->Wait(static_cast<uint64_t>(microseconds) * 1000);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  // Being static, the counter belongs to the process and not to an environment: it goes on rising
  // when the current environment changes. The first value handed out is 1.
  static UINT64 counter = 0;
  if (count == nullptr) {
    return CurrentState().Reject("GetNextMonotonicCount", "Count is NULL");
  }
  *count = ++counter;
  return EFI_SUCCESS;
}

// Services the driver never calls.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, UINT32, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                            EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE, EFI_GUID***, UINTN*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Fills a table the caller owns. Of the header only signature and size are set, so a checksum over
// the table has to be computed after this call. Slots are assigned by name, which leaves their
// position to the structure's declaration.
void FillBootServices(EFI_BOOT_SERVICES* table) {
  table->Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  table->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  table->RaiseTPL = RaiseTpl;
  table->RestoreTPL = RestoreTpl;
  table->AllocatePages = AllocatePages;
  table->FreePages = FreePages;
  table->GetMemoryMap = GetMemoryMap;
  table->AllocatePool = AllocatePool;
  table->FreePool = FreePool;
  table->CreateEvent = CreateEvent;
  // Unsupported services get a real function too, so a call through the table returns
  // EFI_UNSUPPORTED instead of jumping through a null pointer.
  table->SetTimer = SetTimer;
  table->WaitForEvent = WaitForEvent;
  table->SignalEvent = SignalEvent;
  table->CloseEvent = CloseEvent;
  table->CheckEvent = CheckEvent;
  table->InstallProtocolInterface = InstallProtocolInterface;
  table->ReinstallProtocolInterface = ReinstallProtocolInterface;
  table->UninstallProtocolInterface = UninstallProtocolInterface;
  table->HandleProtocol = HandleProtocol;
  // A slot without a service, which still takes up its place in the UEFI layout; the entries after
  // it depend on that.
  table->Reserved = nullptr;
  table->RegisterProtocolNotify = RegisterProtocolNotify;
  table->LocateHandle = LocateHandle;
  table->LocateDevicePath = LocateDevicePath;
  table->InstallConfigurationTable = InstallConfigurationTable;
  table->LoadImage = LoadImage;
  table->StartImage = StartImage;
  table->Exit = Exit;
  table->UnloadImage = UnloadImage;
  table->ExitBootServices = ExitBootServices;
  table->GetNextMonotonicCount = GetNextMonotonicCount;
  table->Stall = Stall;
  table->SetWatchdogTimer = SetWatchdogTimer;
  table->ConnectController = ConnectController;
  table->DisconnectController = DisconnectController;
  table->OpenProtocol = OpenProtocol;
  table->CloseProtocol = CloseProtocol;
  table->OpenProtocolInformation = OpenProtocolInformation;
  table->ProtocolsPerHandle = ProtocolsPerHandle;
  table->LocateHandleBuffer = LocateHandleBuffer;
  table->LocateProtocol = LocateProtocol;
  table->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  table->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  table->CalculateCrc32 = CalculateCrc32;
  table->CopyMem = CopyMem;
  table->SetMem = SetMem;
  table->CreateEventEx = CreateEventEx;
}

}  // namespace sim
