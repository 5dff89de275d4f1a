// Events, event groups and task priority levels.
//
// A signalled EVT_NOTIFY_SIGNAL event is queued at its TPL (once: a signal while it is queued
// changes nothing). Queued notifications run, highest TPL first and in signal order within a
// TPL, whenever the current TPL is below theirs: at once from SignalEvent, or when RestoreTPL
// lowers the TPL. Each runs with the current TPL raised to its own. As in UEFI, an event leaves
// the queue when its notification starts, so a signal during the run queues it once more.
#include <algorithm>

#include "host/firmware/dxe_state.h"

namespace sim {
namespace {

// Both ends are excluded. The current TPL starts at TPL_APPLICATION and dispatch needs a level
// strictly above it, so a notification at that level could not run from there.
bool ValidNotifyTpl(EFI_TPL tpl) {
  return tpl > TPL_APPLICATION && tpl < TPL_HIGH_LEVEL;
}

}  // namespace

// Compares addresses without reading through `event`, so an unknown pointer can be tested. Closed
// events keep their memory in `all_events`, so a new event cannot reuse the address of a closed
// one and be mistaken for it.
dxe::Event* DxeEnvironment::State::FindEvent(EFI_EVENT event) const {
  auto it = std::find(open_events.begin(), open_events.end(), event);
  return it != open_events.end() ? *it : nullptr;
}

// All checks come before the allocation, so a refused call creates nothing and leaves `*event`
// untouched. An event with neither notify flag needs no function, and its TPL is not checked.
EFI_STATUS DxeEnvironment::State::Create(uint32_t type, EFI_TPL notify_tpl,
                                         EFI_EVENT_NOTIFY function, const void* context,
                                         const EFI_GUID* group, EFI_EVENT* event,
                                         const char* service) {
  if (event == nullptr) {
    return Reject(service, "Event is NULL");
  }
  bool notify_signal = (type & EVT_NOTIFY_SIGNAL) != 0;
  bool notify_wait = (type & EVT_NOTIFY_WAIT) != 0;
  if (notify_signal && notify_wait) {
    return Reject(service, "both EVT_NOTIFY_SIGNAL and EVT_NOTIFY_WAIT");
  }
  if ((notify_signal || notify_wait) && (function == nullptr || !ValidNotifyTpl(notify_tpl))) {
    return Reject(service, function == nullptr
                               ? "notification type without NotifyFunction"
                               : "NotifyTpl " + std::to_string(notify_tpl) + " is not valid");
  }
  if (group != nullptr && type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    return Reject(service, "EVT_SIGNAL_EXIT_BOOT_SERVICES with an event group");
  }
  auto created = std::make_unique<dxe::Event>();
  created->type = type;
  created->tpl = notify_tpl;
  created->function = function;
  created->context = const_cast<void*>(context);
  if (group != nullptr) {
    created->has_group = true;
    created->group = *group;
  }
  // `open_events` holds a plain pointer while `all_events` owns the object. The pointer is taken
  // before the move, which empties `created`; that is why the caller's handle is read back from
  // `open_events`.
  open_events.push_back(created.get());
  all_events.push_back(std::move(created));
  *event = open_events.back();
  return EFI_SUCCESS;
}

// Events without EVT_NOTIFY_SIGNAL only get their flag set, for Check to consume later. Queuing
// does not run anything: the caller must dispatch afterwards.
void DxeEnvironment::State::Queue(dxe::Event* event) {
  if ((event->type & EVT_NOTIFY_SIGNAL) == 0) {
    event->signaled = true;
    return;
  }
  // Two signals while the event waits therefore give one run. Create has checked the TPL of such
  // an event, so it is a valid index into `queues`.
  if (!event->queued) {
    event->queued = true;
    queues[event->tpl].push_back(event);
  }
}

// The search restarts from the top after each run, because a notification may have queued
// something at a higher level. With the TPL at 4 and events waiting at 8 and 16, the one at 16
// runs first, then the one at 8, and then the loop finds nothing above 4 and returns.
void DxeEnvironment::State::DispatchAboveCurrent() {
  for (;;) {
    EFI_TPL level = TPL_HIGH_LEVEL;
    while (level > tpl && queues[level].empty()) {
      --level;
    }
    if (level <= tpl) {
      return;
    }
    // The pointer stays valid even if the function closes its own event, since closed events are
    // not freed.
    dxe::Event* event = queues[level].front();
    queues[level].pop_front();
    event->queued = false;
    EFI_TPL saved = tpl;
    tpl = level;
    // Recorded before the call, so notifications nested inside this one get higher sequence
    // numbers.
    notifications.push_back(NotifyRecord{event, event->function, level,
                                         event->has_group ? event->group : EFI_GUID{},
                                         next_notify_sequence++});
    event->function(event, event->context);
    // A function that returns at another TPL is recorded as a bad call, and the saved TPL is put
    // back either way.
    if (tpl != level) {
      Reject("notification",
             "returned at TPL " + std::to_string(tpl) + " instead of " + std::to_string(level));
    }
    tpl = saved;
  }
}

EFI_STATUS DxeEnvironment::State::Signal(EFI_EVENT event) {
  dxe::Event* target = FindEvent(event);
  if (target == nullptr) {
    return Reject("SignalEvent", "unknown event");
  }
  if (target->has_group) {
    // Signalling one member of a group signals the whole group.
    EFI_GUID group = target->group;
    for (dxe::Event* member : open_events) {
      if (member->has_group && SameGuid(member->group, group)) {
        Queue(member);
      }
    }
  } else {
    Queue(target);
  }
  // Dispatch waits until every member is queued. This gives highest-first order across the group,
  // and keeps functions that create or close events from changing `open_events` during the loop.
  DispatchAboveCurrent();
  return EFI_SUCCESS;
}

// A group without open members is not an error; it queues nothing.
void DxeEnvironment::State::SignalGroup(const EFI_GUID& group) {
  for (dxe::Event* member : open_events) {
    if (member->has_group && SameGuid(member->group, group)) {
      Queue(member);
    }
  }
  DispatchAboveCurrent();
}

EFI_STATUS DxeEnvironment::State::Close(EFI_EVENT event) {
  dxe::Event* target = FindEvent(event);
  if (target == nullptr) {
    return Reject("CloseEvent", "unknown event (or closed already)");
  }
  // Without this the dispatcher would still run the notification of a closed event.
  if (target->queued) {
    auto& queue = queues[target->tpl];
    queue.erase(std::remove(queue.begin(), queue.end(), target), queue.end());
    target->queued = false;
  }
  // Registrations hold a plain pointer to the event, so they go with it.
  registrations.erase(
      std::remove_if(registrations.begin(), registrations.end(),
                     [target](const auto& registration) { return registration->event == target; }),
      registrations.end());
  open_events.erase(std::find(open_events.begin(), open_events.end(), target));
  return EFI_SUCCESS;
}

// A successful check consumes the signal: the next one returns EFI_NOT_READY unless the event is
// signalled again.
EFI_STATUS DxeEnvironment::State::Check(EFI_EVENT event) {
  dxe::Event* target = FindEvent(event);
  if (target == nullptr || (target->type & EVT_NOTIFY_SIGNAL) != 0) {
    return Reject("CheckEvent", target == nullptr ? "unknown event" : "EVT_NOTIFY_SIGNAL event");
  }
  if (target->signaled) {
    target->signaled = false;
    return EFI_SUCCESS;
  }
  // The event's TPL must be strictly higher: an event at 8 checked while the TPL is 8 does not run
  // its function and reports EFI_NOT_READY.
  if ((target->type & EVT_NOTIFY_WAIT) != 0 && target->tpl > tpl) {
    // A wait notification runs when the event is checked and not yet signalled; it may signal.
    EFI_TPL saved = tpl;
    tpl = target->tpl;
    notifications.push_back(NotifyRecord{target, target->function, tpl,
                                         target->has_group ? target->group : EFI_GUID{},
                                         next_notify_sequence++});
    target->function(target, target->context);
    tpl = saved;
    if (target->signaled) {
      target->signaled = false;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

// Returns the previous TPL even when the request is refused, as the service has no status to
// return. Raising to the current level is accepted. Nothing is dispatched, since a higher TPL
// cannot release a waiting notification.
EFI_TPL DxeEnvironment::State::Raise(EFI_TPL new_tpl) {
  EFI_TPL old = tpl;
  if (new_tpl < tpl || new_tpl > TPL_HIGH_LEVEL) {
    Reject("RaiseTPL", "from " + std::to_string(tpl) + " to " + std::to_string(new_tpl));
    return old;
  }
  tpl = new_tpl;
  return old;
}

// Notifications held back by the higher TPL run before this returns. Going from 16 to 4 with an
// event waiting at 8 runs it here; going from 16 to 8 leaves it queued.
void DxeEnvironment::State::Restore(EFI_TPL old_tpl) {
  if (old_tpl > tpl) {
    Reject("RestoreTPL",
           "to " + std::to_string(old_tpl) + ", above the current " + std::to_string(tpl));
    return;
  }
  tpl = old_tpl;
  DispatchAboveCurrent();
}

// ---- DxeEnvironment's host-side event interface.

void DxeEnvironment::SignalEventGroup(const EFI_GUID& group) {
  // Members at or below the current TPL stay queued until it is lowered.
  state_->SignalGroup(group);
}

EFI_TPL DxeEnvironment::current_tpl() const {
  return state_->tpl;
}

const std::vector<NotifyRecord>& DxeEnvironment::notifications() const {
  return state_->notifications;
}

size_t DxeEnvironment::open_events() const {
  return state_->open_events.size();
}

}  // namespace sim
