// Events, event groups and TPLs through the boot services table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware/dxe.h"

namespace sim {
namespace {

constexpr EFI_GUID kGroup = {0xABCDEF01, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

// Shared by the notification functions below: what ran, in order, at which TPL.
struct Trace {
  explicit Trace(EFI_BOOT_SERVICES* services) : bs(services) {}
  EFI_BOOT_SERVICES* bs;
  std::vector<std::string> runs;
  std::vector<EFI_TPL> tpls;
  EFI_EVENT resignal = nullptr;  // signalled from inside a notification
  bool close_self = false;
};

struct Probe {
  Trace* trace;
  std::string name;
};

VOID EFIAPI Record(EFI_EVENT event, VOID* context) {
  auto* probe = static_cast<Probe*>(context);
  Trace& trace = *probe->trace;
  trace.runs.push_back(probe->name);
  EFI_TPL tpl = trace.bs->RaiseTPL(TPL_HIGH_LEVEL);
  trace.bs->RestoreTPL(tpl);
  trace.tpls.push_back(tpl);
  if (trace.resignal != nullptr) {
    EFI_EVENT again = trace.resignal;
    trace.resignal = nullptr;
    trace.bs->SignalEvent(again);
  }
  if (trace.close_self) {
    trace.bs->CloseEvent(event);
  }
}

class EventsTest : public ::testing::Test {
 protected:
  EFI_EVENT Create(EFI_TPL tpl, const std::string& name, const EFI_GUID* group = nullptr) {
    probes.push_back(std::make_unique<Probe>(Probe{&trace, name}));
    EFI_EVENT event = nullptr;
    EFI_STATUS status =
        group == nullptr
            ? bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, Record, probes.back().get(), &event)
            : bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, Record, probes.back().get(), group, &event);
    EXPECT_EQ(status, EFI_SUCCESS);
    return event;
  }

  DxeEnvironment dxe;
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
  Trace trace{bs};
  std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(EventsTest, NotificationRunsAtOnceBelowItsTplAndAtItsTpl) {
  EFI_EVENT event = Create(TPL_CALLBACK, "cb");
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
  ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(trace.runs, std::vector<std::string>{"cb"});
  EXPECT_EQ(trace.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
  ASSERT_EQ(dxe.notifications().size(), 1u);
  EXPECT_EQ(dxe.notifications()[0].event, event);
  EXPECT_EQ(dxe.notifications()[0].function, &Record);
  EXPECT_EQ(dxe.notifications()[0].tpl, TPL_CALLBACK);
}

TEST_F(EventsTest, NotificationWaitsUntilRestoreTplDropsBelowItsTpl) {
  EFI_EVENT event = Create(TPL_CALLBACK, "cb");
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(old, TPL_APPLICATION);
  bs->SignalEvent(event);
  bs->SignalEvent(event);  // already queued: still one run
  EXPECT_TRUE(trace.runs.empty());

  // Equal TPL does not run it either.
  EFI_TPL notify = bs->RaiseTPL(TPL_NOTIFY);
  bs->RestoreTPL(notify);
  EXPECT_TRUE(trace.runs.empty());

  bs->RestoreTPL(old);
  EXPECT_EQ(trace.runs, std::vector<std::string>{"cb"});
  EXPECT_EQ(trace.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, QueuedNotificationsRunHighestTplFirstThenInSignalOrder) {
  EFI_EVENT cb1 = Create(TPL_CALLBACK, "cb1");
  EFI_EVENT notify = Create(TPL_NOTIFY, "notify");
  EFI_EVENT cb2 = Create(TPL_CALLBACK, "cb2");
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(cb1);
  bs->SignalEvent(notify);
  bs->SignalEvent(cb2);
  bs->RestoreTPL(old);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"notify", "cb1", "cb2"}));
  EXPECT_EQ(trace.tpls, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK, TPL_CALLBACK}));
}

TEST_F(EventsTest, EventGroupRunsHighestTplFirstEachAtItsOwnTpl) {
  Create(TPL_CALLBACK, "cb1", &kGroup);
  Create(TPL_NOTIFY, "notify", &kGroup);
  Create(TPL_CALLBACK, "cb2", &kGroup);
  Create(TPL_NOTIFY, "other group", &kEfiEndOfDxeEventGroupGuid);
  Create(TPL_NOTIFY, "no group");
  dxe.SignalEventGroup(kGroup);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"notify", "cb1", "cb2"}));
  EXPECT_EQ(trace.tpls, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK, TPL_CALLBACK}));
  for (const NotifyRecord& record : dxe.notifications()) {
    EXPECT_EQ(std::memcmp(&record.group, &kGroup, sizeof(EFI_GUID)), 0);
  }
}

TEST_F(EventsTest, SignallingOneMemberSignalsTheWholeGroup) {
  EFI_EVENT first = Create(TPL_CALLBACK, "a", &kEfiEventReadyToBootGuid);
  Create(TPL_NOTIFY, "b", &kEfiEventReadyToBootGuid);
  bs->SignalEvent(first);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"b", "a"}));
}

TEST_F(EventsTest, CloseEventRemovesAQueuedNotification) {
  EFI_EVENT kept = Create(TPL_CALLBACK, "kept");
  EFI_EVENT closed = Create(TPL_CALLBACK, "closed");
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(closed);
  bs->SignalEvent(kept);
  EXPECT_EQ(bs->CloseEvent(closed), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_EQ(trace.runs, std::vector<std::string>{"kept"});
  EXPECT_EQ(dxe.open_events(), 1u);
  EXPECT_EQ(bs->SignalEvent(closed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(closed), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, SignalDuringItsOwnRunQueuesExactlyOneMoreRun) {
  EFI_EVENT event = Create(TPL_CALLBACK, "cb");
  trace.resignal = event;
  bs->SignalEvent(event);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"cb", "cb"}));
  EXPECT_EQ(trace.tpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
}

TEST_F(EventsTest, HigherTplSignalledFromANotificationRunsNestedLowerWaits) {
  EFI_EVENT outer = Create(TPL_CALLBACK, "outer");
  EFI_EVENT higher = Create(TPL_NOTIFY, "higher");
  trace.resignal = higher;
  bs->SignalEvent(outer);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"outer", "higher"}));
  EXPECT_EQ(trace.tpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_NOTIFY}));
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, NotificationMayCloseItsOwnEvent) {
  EFI_EVENT event = Create(TPL_CALLBACK, "once", &kGroup);
  Create(TPL_CALLBACK, "second", &kGroup);
  trace.close_self = true;
  dxe.SignalEventGroup(kGroup);
  EXPECT_EQ(trace.runs, (std::vector<std::string>{"once", "second"}));
  EXPECT_EQ(dxe.open_events(), 0u);
  EXPECT_EQ(bs->SignalEvent(event), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, EventWithoutNotificationOnlyBecomesSignalled) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  EXPECT_TRUE(dxe.notifications().empty());
}

TEST_F(EventsTest, BadEventArgumentsAreRefusedAndCounted) {
  EFI_EVENT event = nullptr;
  int not_an_event = 0;
  EFI_STATUS results[] = {
      bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, nullptr),
      bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event),
      bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, nullptr, &event),
      bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record, nullptr, &event),
      bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, nullptr, &event),
      bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, &kGroup, nullptr),
      bs->SignalEvent(nullptr),
      bs->SignalEvent(&not_an_event),
      bs->CloseEvent(&not_an_event),
  };
  for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
    EXPECT_EQ(results[i], EFI_INVALID_PARAMETER) << "call " << i;
  }
  EXPECT_EQ(dxe.bad_calls().size(), sizeof(results) / sizeof(results[0]));
  EXPECT_EQ(dxe.open_events(), 0u);
}

TEST_F(EventsTest, TplCanOnlyBeRaisedUpAndRestoredDown) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lowering through RaiseTPL: refused
  EXPECT_EQ(dxe.current_tpl(), TPL_NOTIFY);
  bs->RestoreTPL(old);
  bs->RestoreTPL(TPL_NOTIFY);  // raising through RestoreTPL: refused
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
  EXPECT_EQ(dxe.bad_calls().size(), 2u);
}

}  // namespace
}  // namespace sim
