// The protocol database: handles, protocol installations in installation order, and
// RegisterProtocolNotify registrations, whose events are signalled on each later installation
// of their protocol.
#include <algorithm>

#include "host/firmware/dxe_state.h"

namespace sim {
namespace {

std::string Describe(const EFI_GUID& guid) {
  return GuidName(guid);
}

}  // namespace

// all_handles owns the object and live_handles only lists it. Dropping a handle from the live list
// therefore leaves its memory allocated, and a stale handle value cannot match a newer handle.
dxe::Handle* DxeEnvironment::State::NewHandle() {
  all_handles.push_back(std::make_unique<dxe::Handle>(dxe::Handle{next_handle_id++}));
  live_handles.push_back(all_handles.back().get());
  return all_handles.back().get();
}

// Compares pointer values without dereferencing them, so a handle the caller made up is simply not
// found.
bool DxeEnvironment::State::IsLiveHandle(EFI_HANDLE handle) const {
  return handle != nullptr &&
         std::find(live_handles.begin(), live_handles.end(), handle) != live_handles.end();
}

// The result points into the protocols vector. An installation or removal can invalidate it, so
// use it before either happens.
const ProtocolRecord* DxeEnvironment::State::FindOnHandle(EFI_HANDLE handle,
                                                          const EFI_GUID& guid) const {
  for (const ProtocolRecord& record : protocols) {
    if (record.handle == handle && SameGuid(record.guid, guid)) {
      return &record;
    }
  }
  return nullptr;
}

const ProtocolRecord* DxeEnvironment::State::FindFirst(const EFI_GUID& guid) const {
  for (const ProtocolRecord& record : protocols) {
    if (SameGuid(record.guid, guid)) {
      return &record;
    }
  }
  return nullptr;
}

// The key is the address of the registration object, compared but not followed until it has
// matched an entry.
dxe::Registration* DxeEnvironment::State::FindRegistration(void* key) {
  for (auto& registration : registrations) {
    if (registration.get() == key) {
      return registration.get();
    }
  }
  return nullptr;
}

// Queues the record on each matching registration, then signals the events. All queues are filled
// before the first signal, so a notification that calls Locate with its registration already finds
// the new interface.
void DxeEnvironment::State::NotifyInstall(const ProtocolRecord& record) {
  // Collect first: a notification may register, close or install while we signal.
  std::vector<EFI_EVENT> to_signal;
  for (auto& registration : registrations) {
    // A registration whose event is null gets neither a queued record nor a signal.
    if (registration->event != nullptr && SameGuid(registration->guid, record.guid)) {
      registration->pending.push_back(record);
      to_signal.push_back(registration->event);
    }
  }
  for (EFI_EVENT event : to_signal) {
    // An earlier notification in this loop may have closed the event, so it is looked up again
    // before use.
    if (FindEvent(event) != nullptr) {
      Signal(event);
    }
  }
}

// Adds one interface to a handle and notifies those waiting for its GUID. A null *handle asks for
// a new handle, which is returned through the same pointer.
EFI_STATUS DxeEnvironment::State::Install(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface,
                                          const char* service, Owner owner) {
  if (handle == nullptr || guid == nullptr) {
    return Reject(service, handle == nullptr ? "Handle is NULL" : "Protocol is NULL");
  }
  if (*handle != nullptr && !IsLiveHandle(*handle)) {
    return Reject(service, "unknown handle");
  }
  // A handle holds at most one interface per GUID. FindOnHandle, Uninstall and Reinstall rely on
  // this, since they stop at the first match.
  if (*handle != nullptr && FindOnHandle(*handle, *guid) != nullptr) {
    return Reject(service, Describe(*guid) + " is already installed on this handle");
  }
  // Created only after the checks have passed, so a rejected call leaves no empty handle behind.
  if (*handle == nullptr) {
    *handle = NewHandle();
  }
  protocols.push_back(ProtocolRecord{*handle, *guid, interface, next_install_sequence++, owner});
  // Notifications may install more protocols and move the vector's storage, so NotifyInstall gets
  // a copy rather than a reference into it.
  ProtocolRecord installed = protocols.back();
  NotifyInstall(installed);
  return EFI_SUCCESS;
}

// A handle lives as long as some protocol is on it. The image handle is exempt and stays live even
// when empty.
void DxeEnvironment::State::DropHandleIfEmpty(EFI_HANDLE handle) {
  if (handle == image_handle) {
    return;
  }
  for (const ProtocolRecord& record : protocols) {
    if (record.handle == handle) {
      return;
    }
  }
  live_handles.erase(std::remove(live_handles.begin(), live_handles.end(), handle),
                     live_handles.end());
}

EFI_STATUS DxeEnvironment::State::Uninstall(EFI_HANDLE handle, const EFI_GUID* guid,
                                            void* interface, const char* service) {
  if (guid == nullptr) {
    return Reject(service, "Protocol is NULL");
  }
  if (!IsLiveHandle(handle)) {
    return Reject(service, "unknown handle");
  }
  auto it = std::find_if(protocols.begin(), protocols.end(), [&](const ProtocolRecord& r) {
    return r.handle == handle && SameGuid(r.guid, *guid);
  });
  // The interface must match as well as the GUID; a different pointer leaves the installation in
  // place.
  if (it == protocols.end() || it->interface != interface) {
    return EFI_NOT_FOUND;
  }
  // Kept because the erase below invalidates the iterator.
  uint64_t sequence = it->sequence;
  protocols.erase(it);
  for (auto& registration : registrations) {
    auto& pending = registration->pending;
    // Takes the removed installation out of the queues, so a registration cannot later hand out an
    // interface that is gone. The sequence number identifies it there, because queues hold copies
    // of the record.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const ProtocolRecord& r) { return r.sequence == sequence; }),
                  pending.end());
  }
  // Must follow the erase: this scan would otherwise still see the removed record and keep the
  // handle live.
  DropHandleIfEmpty(handle);
  return EFI_SUCCESS;
}

EFI_STATUS DxeEnvironment::State::Reinstall(EFI_HANDLE handle, const EFI_GUID* guid,
                                            void* old_interface, void* new_interface) {
  const char* service = "ReinstallProtocolInterface";
  if (guid == nullptr) {
    return Reject(service, "Protocol is NULL");
  }
  if (!IsLiveHandle(handle)) {
    return Reject(service, "unknown handle");
  }
  for (ProtocolRecord& record : protocols) {
    if (record.handle == handle && SameGuid(record.guid, *guid)) {
      if (record.interface != old_interface) {
        return EFI_NOT_FOUND;
      }
      // The record changes in place, keeping its position and sequence number, so FindFirst still
      // prefers it over later installations. Waiting registrations are notified as for a new one.
      record.interface = new_interface;
      // Copied for the same reason as in Install: a notification may move the vector's storage.
      ProtocolRecord reinstalled = record;
      NotifyInstall(reinstalled);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DxeEnvironment::State::RegisterNotify(const EFI_GUID* guid, EFI_EVENT event,
                                                 void** registration) {
  const char* service = "RegisterProtocolNotify";
  if (guid == nullptr || registration == nullptr) {
    return Reject(service, guid == nullptr ? "Protocol is NULL" : "Registration is NULL");
  }
  dxe::Event* target = FindEvent(event);
  if (target == nullptr) {
    return Reject(service, "unknown event");
  }
  // The queue starts empty, so protocols installed before this call are not reported; a caller
  // finds those by a lookup without the registration. The key handed back stays valid as the
  // vector grows, because each registration is allocated separately.
  registrations.push_back(
      std::make_unique<dxe::Registration>(dxe::Registration{*guid, target, {}}));
  *registration = registrations.back().get();
  return EFI_SUCCESS;
}

// Without a registration, returns the earliest installation still present, and repeated calls give
// the same answer. With one, takes the oldest queued installation, so each call moves on until
// EFI_NOT_FOUND. The GUID must be non-null in both cases but selects nothing when a registration
// is given.
EFI_STATUS DxeEnvironment::State::Locate(const EFI_GUID* guid, void* registration,
                                         void** interface) {
  const char* service = "LocateProtocol";
  if (interface == nullptr || guid == nullptr) {
    return Reject(service, interface == nullptr ? "Interface is NULL" : "Protocol is NULL");
  }
  *interface = nullptr;
  if (registration != nullptr) {
    dxe::Registration* r = FindRegistration(registration);
    if (r == nullptr) {
      return Reject(service, "unknown registration");
    }
    if (r->pending.empty()) {
      return EFI_NOT_FOUND;
    }
    *interface = r->pending.front().interface;
    // Consumes the entry. CollectHandles draws on the same queue, so an installation taken here is
    // not seen there.
    r->pending.pop_front();
    return EFI_SUCCESS;
  }
  const ProtocolRecord* first = FindFirst(*guid);
  if (first == nullptr) {
    return EFI_NOT_FOUND;
  }
  *interface = first->interface;
  return EFI_SUCCESS;
}

// Finds the interface on one given handle. A null interface pointer is accepted and only tests for
// presence; otherwise it receives NULL when the protocol is absent.
EFI_STATUS DxeEnvironment::State::LookUp(EFI_HANDLE handle, const EFI_GUID* guid, void** interface,
                                         const char* service) {
  if (guid == nullptr) {
    return Reject(service, "Protocol is NULL");
  }
  if (!IsLiveHandle(handle)) {
    return Reject(service, "unknown handle");
  }
  const ProtocolRecord* record = FindOnHandle(handle, *guid);
  if (interface != nullptr) {
    *interface = record != nullptr ? record->interface : nullptr;
  }
  return record != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Fills out with the handles for one search type. The list is cleared first, so a rejected search
// leaves it empty.
EFI_STATUS DxeEnvironment::State::CollectHandles(EFI_LOCATE_SEARCH_TYPE search,
                                                 const EFI_GUID* guid, void* key,
                                                 std::vector<EFI_HANDLE>* out,
                                                 const char* service) {
  out->clear();
  switch (search) {
    case AllHandles:
      out->assign(live_handles.begin(), live_handles.end());
      break;
    case ByRegisterNotify: {
      dxe::Registration* r = FindRegistration(key);
      if (r == nullptr) {
        return Reject(service, "unknown registration");
      }
      // One handle per call, as the registration hands out installations one by one.
      if (!r->pending.empty()) {
        out->push_back(r->pending.front().handle);
        r->pending.pop_front();
      }
      break;
    }
    case ByProtocol:
      if (guid == nullptr) {
        return Reject(service, "Protocol is NULL");
      }
      // Handles come out in the order their protocol was installed, each listed once.
      for (const ProtocolRecord& record : protocols) {
        if (SameGuid(record.guid, *guid) &&
            std::find(out->begin(), out->end(), record.handle) == out->end()) {
          out->push_back(record.handle);
        }
      }
      break;
    default:
      return Reject(service, "unknown search type " + std::to_string(search));
  }
  // An empty result is EFI_NOT_FOUND for every search type, including a registration with nothing
  // queued.
  return out->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- DxeEnvironment's host-side protocol interface.

EFI_HANDLE DxeEnvironment::InstallProtocol(const EFI_GUID& guid, void* interface,
                                           EFI_HANDLE handle) {
  // The parameter is a local copy, so Install can store a new handle in it for the return below.
  // The caller sees NULL if the installation was refused.
  EFI_STATUS status =
      state_->Install(&handle, &guid, interface, "InstallProtocol (platform)", Owner::kPlatform);
  return status == EFI_SUCCESS ? handle : nullptr;
}

bool DxeEnvironment::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  return state_->Uninstall(handle, &guid, interface, "UninstallProtocol (platform)") == EFI_SUCCESS;
}

void* DxeEnvironment::FindProtocol(const EFI_GUID& guid) const {
  // With several installations of one GUID, the earliest still present wins.
  const ProtocolRecord* record = state_->FindFirst(guid);
  return record != nullptr ? record->interface : nullptr;
}

bool DxeEnvironment::HasProtocol(const EFI_GUID& guid) const {
  return state_->FindFirst(guid) != nullptr;
}

const std::vector<ProtocolRecord>& DxeEnvironment::protocols() const {
  // This is the live list, not a snapshot: later installations and removals show in it and can
  // invalidate its iterators.
  return state_->protocols;
}

}  // namespace sim
