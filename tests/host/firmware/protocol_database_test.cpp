// The protocol database as the driver reaches it: through the boot services table.
#include <gtest/gtest.h>

#include <vector>

#include "host/firmware/dxe.h"
#include "tests/support/test_guids.h"

namespace sim {
namespace {

constexpr EFI_GUID kGuidA = sim::test::kArbitraryGuidA;
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID kGuidC = {0x77777777, 0x8888, 0x9999, {1, 2, 3, 4, 5, 6, 7, 10}};

class ProtocolDatabaseTest : public ::testing::Test {
 protected:
  EFI_HANDLE Install(const EFI_GUID& guid, void* interface, EFI_HANDLE handle = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface),
              EFI_SUCCESS);
    return handle;
  }

  DxeEnvironment dxe;
  EFI_BOOT_SERVICES* bs = dxe.boot_services();
  int a = 1, b = 2, c = 3;
};

TEST_F(ProtocolDatabaseTest, LocateProtocolFindsTheFirstInstallation) {
  EFI_HANDLE first = Install(kGuidA, &a);
  EFI_HANDLE second = Install(kGuidA, &b);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  void* found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);

  // After the first goes, the second is the first installation.
  EXPECT_EQ(bs->UninstallProtocolInterface(first, &kGuidA, &a), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
}

TEST_F(ProtocolDatabaseTest, LocateProtocolNotFoundClearsTheInterface) {
  void* found = &a;
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(dxe.bad_calls().empty());
}

TEST_F(ProtocolDatabaseTest, SecondInstallOfTheSameGuidOnOneHandleIsRefused) {
  EFI_HANDLE handle = Install(kGuidA, &a);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &b),
            EFI_INVALID_PARAMETER);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  EXPECT_EQ(dxe.protocols().size(), 1u);
  EXPECT_EQ(dxe.bad_calls().size(), 1u);
}

TEST_F(ProtocolDatabaseTest, ProtocolsShareAHandleAndHandleProtocolTellsThemApart) {
  EFI_HANDLE handle = Install(kGuidA, &a);
  EXPECT_EQ(Install(kGuidB, &b, handle), handle);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidC, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ProtocolDatabaseTest, HandleWithoutProtocolsGoesAway) {
  EFI_HANDLE handle = Install(kGuidA, &a);
  ASSERT_EQ(bs->UninstallProtocolInterface(handle, &kGuidA, &a), EFI_SUCCESS);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &a),
            EFI_INVALID_PARAMETER);
  // The image handle stays even with nothing on it.
  EFI_HANDLE image = dxe.image_handle();
  EXPECT_EQ(Install(kGuidB, &b, image), image);
  ASSERT_EQ(bs->UninstallProtocolInterface(image, &kGuidB, &b), EFI_SUCCESS);
  EXPECT_EQ(Install(kGuidB, &b, image), image);
}

TEST_F(ProtocolDatabaseTest, UninstallNeedsTheInstalledInterface) {
  EFI_HANDLE handle = Install(kGuidA, &a);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kGuidA, &b), EFI_NOT_FOUND);
  EXPECT_TRUE(dxe.HasProtocol(kGuidA));
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferListsHandlesInInstallationOrder) {
  EFI_HANDLE h1 = Install(kGuidA, &a);
  Install(kGuidB, &b);
  EFI_HANDLE h3 = Install(kGuidA, &c);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], h1);
  EXPECT_EQ(handles[1], h3);
  // The buffer is the driver's pool allocation: a leak until it is freed.
  ASSERT_EQ(dxe.Leaks().size(), 1u);
  EXPECT_EQ(dxe.Leaks()[0].address, reinterpret_cast<uint64_t>(handles));
  EXPECT_EQ(dxe.Leaks()[0].type, EfiBootServicesData);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  EXPECT_TRUE(dxe.Leaks().empty());
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferWithNoMatchAllocatesNothing) {
  UINTN count = 7;
  EFI_HANDLE* handles = reinterpret_cast<EFI_HANDLE*>(&a);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  EXPECT_TRUE(dxe.Leaks().empty());
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferFailsCleanlyWhenThePoolIsRefused) {
  Install(kGuidA, &a);
  dxe.faults().fail_allocation_after = 1;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &count, &handles),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handles, nullptr);
  EXPECT_TRUE(dxe.Leaks().empty());
}

// A notification function that records, in its context, the interfaces that LocateProtocol
// hands out through the registration.
struct NotifyLog {
  explicit NotifyLog(EFI_BOOT_SERVICES* services) : bs(services) {}
  EFI_BOOT_SERVICES* bs;
  void* registration = nullptr;
  std::vector<void*> seen;
  int runs = 0;
};

VOID EFIAPI DrainRegistration(EFI_EVENT, VOID* context) {
  auto* log = static_cast<NotifyLog*>(context);
  ++log->runs;
  void* interface = nullptr;
  while (log->bs->LocateProtocol(&kGuidA, log->registration, &interface) == EFI_SUCCESS) {
    log->seen.push_back(interface);
  }
}

TEST_F(ProtocolDatabaseTest, RegisterProtocolNotifySignalsOnEachLaterInstall) {
  Install(kGuidA, &a);  // before the registration: not reported
  NotifyLog log{bs};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrainRegistration, &log, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &log.registration), EFI_SUCCESS);
  EXPECT_EQ(log.runs, 0);

  Install(kGuidB, &c);  // another protocol: no signal
  Install(kGuidA, &b);
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.seen, std::vector<void*>{&b});

  // At TPL_NOTIFY the notification waits; both installs are handed out, in order, in one run.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  Install(kGuidA, &a);
  Install(kGuidA, &c);
  EXPECT_EQ(log.runs, 1);
  bs->RestoreTPL(old);
  EXPECT_EQ(log.runs, 2);
  EXPECT_EQ(log.seen, (std::vector<void*>{&b, &a, &c}));

  ASSERT_EQ(dxe.notifications().size(), 2u);
  EXPECT_EQ(dxe.notifications()[1].tpl, TPL_CALLBACK);
}

TEST_F(ProtocolDatabaseTest, ClosedEventIsNoLongerNotified) {
  NotifyLog log{bs};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrainRegistration, &log, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &log.registration), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  Install(kGuidA, &a);
  EXPECT_EQ(log.runs, 0);
  void* interface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, log.registration, &interface), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleProtocolInterfacesThroughTheTable) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a, &kGuidB, &b, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);

  // Onto an existing handle (the driver's image handle).
  EFI_HANDLE image = dxe.image_handle();
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&image, &kGuidC, &c, nullptr), EFI_SUCCESS);
  EXPECT_EQ(image, dxe.image_handle());
  EXPECT_EQ(bs->HandleProtocol(image, &kGuidC, &found), EFI_SUCCESS);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a, &kGuidB, &b, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(dxe.HasProtocol(kGuidA));
  EXPECT_FALSE(dxe.HasProtocol(kGuidB));
}

// Notification for kGuidA that looks for kGuidB on the same handle.
struct PairCheck {
  EFI_BOOT_SERVICES* bs;
  void* registration;
  bool partner_found;
};

VOID EFIAPI CheckPartner(EFI_EVENT, VOID* context) {
  auto* check = static_cast<PairCheck*>(context);
  EFI_HANDLE handle = nullptr;
  UINTN size = sizeof(handle);
  if (check->bs->LocateHandle(ByRegisterNotify, nullptr, check->registration, &size, &handle) ==
      EFI_SUCCESS) {
    void* partner = nullptr;
    check->partner_found = check->bs->HandleProtocol(handle, &kGuidB, &partner) == EFI_SUCCESS;
  }
}

TEST_F(ProtocolDatabaseTest, InstallMultipleNotifiesOnlyOnceAllAreInstalled) {
  PairCheck check{bs, nullptr, false};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CheckPartner, &check, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &check.registration), EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a, &kGuidB, &b, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(check.partner_found);
  EXPECT_EQ(dxe.current_tpl(), TPL_APPLICATION);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleInstallsNoneWhenOneFails) {
  EFI_HANDLE handle = Install(kGuidB, &b);
  EFI_HANDLE target = handle;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &kGuidA, &a, &kGuidB, &c, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(dxe.HasProtocol(kGuidA));
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);

  // A new handle that ends up empty is given back as NULL.
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidC, &c, &kGuidC, &a, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_FALSE(dxe.HasProtocol(kGuidC));
}

TEST_F(ProtocolDatabaseTest, UninstallMultipleRestoresAllWhenOneIsMissing) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a, &kGuidB, &b, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a, &kGuidB, &c, nullptr),
            EFI_INVALID_PARAMETER);
  void* found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
}

TEST_F(ProtocolDatabaseTest, BadArgumentsAreRefusedAndCounted) {
  EFI_HANDLE handle = Install(kGuidA, &a);
  EFI_HANDLE unknown = &c;
  void* found = nullptr;
  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  EFI_STATUS results[] = {
      bs->InstallProtocolInterface(nullptr, &kGuidA, EFI_NATIVE_INTERFACE, &a),
      bs->InstallProtocolInterface(&handle, nullptr, EFI_NATIVE_INTERFACE, &a),
      bs->InstallProtocolInterface(&unknown, &kGuidB, EFI_NATIVE_INTERFACE, &a),
      bs->LocateProtocol(&kGuidA, nullptr, nullptr),
      bs->LocateProtocol(nullptr, nullptr, &found),
      bs->HandleProtocol(unknown, &kGuidA, &found),
      bs->HandleProtocol(handle, &kGuidA, nullptr),
      bs->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &count, &buffer),
      bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, nullptr, &buffer),
      bs->RegisterProtocolNotify(&kGuidA, unknown, &found),
      bs->UninstallProtocolInterface(unknown, &kGuidA, &a),
      bs->InstallMultipleProtocolInterfaces(nullptr, &kGuidA, &a, nullptr),
  };
  for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
    EXPECT_EQ(results[i], EFI_INVALID_PARAMETER) << "call " << i;
  }
  EXPECT_EQ(dxe.bad_calls().size(), sizeof(results) / sizeof(results[0]));
  EXPECT_EQ(dxe.protocols().size(), 1u);
}

TEST_F(ProtocolDatabaseTest, PlatformSideInstallNotifiesLikeTheService) {
  NotifyLog log{bs};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrainRegistration, &log, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &log.registration), EFI_SUCCESS);
  EFI_HANDLE handle = dxe.InstallProtocol(kGuidA, &a);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(log.seen, std::vector<void*>{&a});
  EXPECT_EQ(dxe.FindProtocol(kGuidA), &a);
  EXPECT_EQ(dxe.InstallProtocol(kGuidA, &b, handle), nullptr);
}

}  // namespace
}  // namespace sim
