// After its checks the probe hands the machine to Linux when the boot volume holds a kernel, so
// that the kernel judges the ACPI tables the driver installed in this firmware.
#include "tests/integration/efi/probe.h"

namespace probe {

namespace {

// The command line as the stub reads it from LoadOptions: UCS-2, without line ends, terminated;
// its length in characters goes to Length.
CHAR16* LoadOptionsOf(const FileData& CommandLine, UINTN* Length) {
  auto* Options =
      static_cast<CHAR16*>(AllocateZero(EfiLoaderData, (CommandLine.Size + 1) * sizeof(CHAR16)));
  if (Options == nullptr) {
    return nullptr;
  }
  *Length = 0;
  for (UINTN I = 0; I < CommandLine.Size; ++I) {
    const UINT8 C = CommandLine.Data[I];
    if (C != '\n' && C != '\r') {
      Options[(*Length)++] = C;
    }
  }
  Options[*Length] = 0;
  return Options;
}

}  // namespace

// Hands the machine to Linux when the boot volume holds a kernel: its EFI stub is loaded from
// "vmlinuz" and started with the command line of "linux-cmdline" (ASCII; its initrd= names a file
// on this volume), so the kernel sees the ACPI tables the driver installed in this firmware. The
// kernel powers the machine off itself; this returns only when it could not be started.
void BootLinuxIfPresent(EFI_HANDLE ImageHandle) {
  FileData CommandLine;
  if (EFI_ERROR(ReadBootFile("linux-cmdline", &CommandLine))) {
    return;
  }
  FileData Kernel;
  EFI_STATUS Status = ReadBootFile("vmlinuz", &Kernel, 64 * 1024 * 1024);
  if (EFI_ERROR(Status)) {
    Print("sadxe-qemu: linux: cannot read vmlinuz\n");
    return;
  }
  VOID* Interface = nullptr;
  if (EFI_ERROR(sBS->HandleProtocol(ImageHandle, &kEfiLoadedImageProtocolGuid, &Interface))) {
    return;
  }
  const EFI_HANDLE Volume = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle;
  EFI_HANDLE KernelHandle = nullptr;
  Status = sBS->LoadImage(FALSE, ImageHandle, nullptr, Kernel.Data, Kernel.Size, &KernelHandle);
  if (EFI_ERROR(Status) ||
      EFI_ERROR(sBS->HandleProtocol(KernelHandle, &kEfiLoadedImageProtocolGuid, &Interface))) {
    Print("sadxe-qemu: linux: LoadImage refused the kernel\n");
    return;
  }
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  // The stub opens initrd= on the device its loaded image names, and reads its command line as
  // UCS-2 from LoadOptions.
  UINTN Length = 0;
  CHAR16* Options = LoadOptionsOf(CommandLine, &Length);
  if (Options == nullptr) {
    return;
  }
  Loaded->DeviceHandle = Volume;
  Loaded->LoadOptions = Options;
  Loaded->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  Print("sadxe-qemu: linux: starting the kernel\n");
  Status = sBS->StartImage(KernelHandle, nullptr, nullptr);
  Line Failure;
  Failure.Add("sadxe-qemu: linux: StartImage returned ").Hex(Status).Add("\n");
  Print(Failure.Text);
}

}  // namespace probe
