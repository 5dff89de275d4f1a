#!/bin/busybox sh
# The initramfs's /init for the S3 test: suspend to RAM once, report the resume, power off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "SADXE-S3: suspending"
echo mem > /sys/power/state
echo "SADXE-S3: resumed"
echo "SADXE-S3: failed_resume $(cat /sys/power/suspend_stats/failed_resume)"
echo "SADXE-INIT: end"
poweroff -f
