#!/bin/busybox sh
# The initramfs's /init: report what the kernel made of the ACPI tables, then power off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "SADXE-INIT: start"
for device in /sys/bus/acpi/devices/*; do
  [ -f "$device/path" ] || continue
  status=absent
  [ -f "$device/status" ] && status=$(cat "$device/status")
  echo "SADXE-ACPI-DEVICE: $(cat "$device/path") status=$status"
done
for table in /sys/firmware/acpi/tables/*; do
  [ -f "$table" ] || continue
  echo "SADXE-TABLE: $(basename "$table") $(md5sum < "$table" | cut -d' ' -f1)"
done
echo "SADXE-INIT: end"
poweroff -f
