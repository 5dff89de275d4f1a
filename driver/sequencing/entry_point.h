// The driver's entry point and start-up sequence.
#pragma once

#include "driver/platform/uefi_system_table.h"

// Brings up the platform libraries, installs the Legacy Region 2 protocol, runs SaDxeInit, arms
// the PCI-enumeration-complete callback and installs the address translation protocol. Returns
// EFI_SUCCESS in every case: a missing input makes only the step that needs it do nothing.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable);

// Locates the policy, creates, publishes and fills the SaNvsArea, installs the System-Agent
// SSDTs and chooses the switchable-graphics root port. Returns EFI_SUCCESS in every case.
EFI_STATUS SaDxeInit(EFI_HANDLE ImageHandle);
