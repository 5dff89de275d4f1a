#!/usr/bin/env python3
"""efi_depex: SaDxe's dependency expression keeps the firmware from running it before each
protocol it needs is there, whatever the order of the firmware volume.

For each protocol the driver needs before it can do its work (PRODUCERS below: the test's own
account of who installs what in Debian's OVMF, not read from the build), an image is made from
SaDxe-OVMF.fd without that protocol's producer (tools/fwimage/fwimage.py remove: the file becomes
a pad of its size) and booted with the probe in its "dispatched" mode, which must report SaDxe
not dispatched and the protocol not installed. The image with every producer must dispatch it.
The list of protocols the build writes into the expression (the "required" lines of
efi/platform_inputs/SaDxe.dependencies) must be the list PRODUCERS accounts for.

Debian's OVMF itself stops before its boot manager when the S3 save state protocol is missing or
late (an invalid-opcode exception, with or without SaDxe in the image), so no probe runs there:
for that protocol the image delays the producer until PCI enumeration completes, and the driver's
serial log must show that SaDxe did not run before the firmware stopped (this needs the driver's
debug log: SADXE_EFI_DEBUG_LOG, else that case is skipped and says so).

Usage: efi_depex_test.py RUN_QEMU_TEST IMAGE APP FWIMAGE_DIR DEPENDENCIES DEBUG_LOG(0|1)
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import process_group  # noqa: E402

PCI_ENUMERATION_COMPLETE = "30CFE3E7-3DE1-4586-BE20-DEABA1B3B793"
# Protocol -> (its GUID, how the image is made to lack it, the producer's file name).
PRODUCERS = {
    "kSaPolicyProtocolGuid": ("C6AA1F27-5597-4802-9F63-D62836598635", "remove", "SaPolicyDxe"),
    "kEfiAcpiTableProtocolGuid": ("FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C", "remove",
                                  "AcpiTableDxe"),
    "kEfiS3SaveStateProtocolGuid": ("E857CAF6-C046-45DC-BE3F-EE0765FBA887", "delay",
                                    "S3SaveStateDxe"),
    # The DXE core installs it on every volume it reads, SaDxe's own included: no image lacks it.
    "kEfiFirmwareVolume2ProtocolGuid": ("220E73B6-6BDB-4413-8405-B974B108619A", None, None),
}
NOT_DISPATCHED = "sadxe-qemu: SaDxe was not dispatched by the firmware"
DISPATCHED = "sadxe-qemu: SaDxe was dispatched by the firmware"


def required(dependencies):
    with open(dependencies) as f:
        return [line.split()[1] for line in f if line.split()[:1] == ["required"]]


def boot(run_qemu, image, app, work, tag, seconds=60):
    marker = os.path.join(work, "dispatched")
    console = os.path.join(work, "%s.console" % tag)
    env = dict(os.environ, SADXE_OVMF_CODE=image, SADXE_QEMU_CONSOLE=console,
               SADXE_QEMU_TIMEOUT=str(seconds))
    with open(os.path.join(work, "%s.log" % tag), "wb") as log, \
            process_group.Group("efi_depex %s" % tag, deadline=150) as group:
        group.start(["bash", run_qemu, image, app, marker], env=env, stdout=log,
                    stderr=subprocess.STDOUT)
        group.wait()
    if not os.path.exists(console):
        return ""
    with open(console, errors="replace") as f:
        return f.read()


def make_image(fwimage, base, out, how, producer):
    command = [sys.executable, os.path.join(fwimage, "fwimage.py"), how, "--in", base, "--out", out]
    command += [producer] if how == "remove" else [producer, PCI_ENUMERATION_COMPLETE]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def judge_without(name, guid, how, producer, console, debug_log):
    """Failures of the image that lacks the producer of name."""
    if how == "delay":
        if not debug_log:
            print("SKIP %s: the driver's debug log is compiled out, and nothing else shows "
                  "whether it ran before the firmware stopped" % name)
            return []
        ran = [line for line in console.splitlines() if line.startswith("SaDxe: ")]
        if ran:
            return ["%s delayed until PCI enumeration completes: SaDxe ran before it (%s): its "
                    "dependency expression does not wait for %s" % (producer, ran[0], name)]
        print("PASS %s: with %s delayed, SaDxe did not run (no line of its log)" % (name, producer))
        return []
    failures = []
    if DISPATCHED in console:
        failures.append("an image without %s dispatched SaDxe: its dependency expression does "
                        "not wait for %s" % (producer, name))
    elif NOT_DISPATCHED not in console:
        failures.append("an image without %s: the probe did not say whether SaDxe ran" % producer)
    absent = "names protocol %s: not installed" % guid
    if absent not in console:
        failures.append("an image without %s: the probe did not report %s missing (is %s its "
                        "producer, and does the expression name it?)" % (producer, name, producer))
    if not failures:
        print("PASS %s: without %s, SaDxe is not dispatched" % (name, producer))
    return failures


def main():
    run_qemu, base, app, fwimage, dependencies, debug_log = sys.argv[1:7]
    debug_log = debug_log not in ("0", "", "OFF", "off")
    failures = []
    listed = set(required(dependencies))
    for name in sorted(listed - set(PRODUCERS)):
        failures.append("%s is required but this test knows no producer to take away" % name)
    for name in sorted(set(PRODUCERS) - listed):
        failures.append("%s: the driver needs it, and the dependency expression "
                        "(SaDxe.dependencies) does not require it" % name)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "dispatched"), "w") as f:
            f.write("The firmware image ships the driver: load nothing.\n")
        cases = [("all", base, None)]
        for name, (guid, how, producer) in sorted(PRODUCERS.items()):
            if how is None:
                print("explained %s: no image can lack it (%s)" % (
                    name, "the DXE core installs it on every firmware volume"))
                continue
            image = os.path.join(work, "without-%s.fd" % producer)
            make_image(fwimage, base, image, how, producer)
            cases.append((name, image, (guid, how, producer)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            consoles = dict(zip([c[0] for c in cases], pool.map(
                # The firmware that stops (the delayed case) never shuts down: 30 s show it.
                lambda c: boot(run_qemu, c[1], app, work, re.sub(r"\W", "_", c[0]),
                               30 if c[2] and c[2][1] == "delay" else 60), cases)))
        if DISPATCHED not in consoles["all"]:
            failures.append("the image with every producer did not dispatch SaDxe")
        else:
            print("PASS the image with every producer dispatches SaDxe")
        for name, _, producer in cases[1:]:
            failures += judge_without(name, *producer, consoles[name], debug_log)
    for failure in failures:
        print("FAIL: %s" % failure)
    print("efi_depex: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
