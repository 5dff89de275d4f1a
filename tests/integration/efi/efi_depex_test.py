#!/usr/bin/env python3
"""efi_depex: SaDxe's dependency expression keeps the firmware from running it before each
protocol it needs is there, whatever the order of the firmware volume.

The image is OVMF as EDK2's build made it with SaPkg (build/edk2/out/OVMF_CODE.fd). EDK2's build
cannot make an image without one module short of a whole OVMF build per variant, so the variants
come from that image through tools/fwimage/fwimage.py. For each protocol the driver needs before
it can do its work (PRODUCERS below: the test's own account of who installs what in OVMF, not
read from the build) one image is booted with the probe in its "dispatched" mode:

- "remove": the producer's file becomes a pad of its size; the probe must report SaDxe not
  dispatched and the protocol not installed.
- "delay": OVMF stops before its boot manager without the S3 save state protocol (an
  invalid-opcode exception, with or without SaDxe), so its producer stays, but moves behind every
  other file of the DXE volume and waits for every other protocol SaDxe needs. It then becomes
  ready in the same pass of the dispatcher as a SaDxe that did not wait for it, and the firmware
  would start that SaDxe first (it takes the ready files in volume order); the probe's load order
  must show the producer started before SaDxe. The same image with SaDxe's expression rewritten
  without that protocol (fwimage.py set-depex) must draw the failure: the judge is shown to judge.

The image with every producer must dispatch SaDxe, and the protocols its expression names must be
exactly the "required" lines of efi/platform_inputs/SaDxe.dependencies, which must in turn be the
protocols PRODUCERS accounts for.

Usage: efi_depex_test.py RUN_QEMU_TEST IMAGE APP FWIMAGE_DIR DEPENDENCIES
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

# Protocol -> (its GUID, how an image is made to lack it, the producer's file name).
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
NAMED = re.compile(r"^sadxe-qemu: SaDxe's dependency expression names protocol ([0-9A-F-]{36}): "
                   r"(installed|not installed)$", re.M)
LOADED = re.compile(r"^SADXE-LOADED (\d+) ([0-9A-F-]{36}) (\S+)$", re.M)


def required(dependencies):
    with open(dependencies) as f:
        return [line.split()[1] for line in f if line.split()[:1] == ["required"]]


def boot(run_qemu, image, app, work, tag, seconds=60):
    marker = os.path.join(work, "dispatched")
    console = os.path.join(work, "%s.console" % tag)
    env = dict(os.environ, SADXE_OVMF_CODE=image, SADXE_QEMU_CONSOLE=console,
               SADXE_QEMU_TIMEOUT=str(seconds))
    with open(os.path.join(work, "%s.log" % tag), "wb") as log, \
            process_group.Group("efi_depex %s" % tag, deadline=seconds + 60) as group:
        group.start(["bash", run_qemu, image, app, marker], env=env, stdout=log,
                    stderr=subprocess.STDOUT)
        group.wait()
    if not os.path.exists(console):
        return ""
    with open(console, errors="replace") as f:
        return f.read()


def fwimage(tool, *arguments):
    subprocess.run([sys.executable, os.path.join(tool, "fwimage.py")] + list(arguments),
                   check=True, stdout=subprocess.DEVNULL)


def others(name):
    """The GUIDs of every protocol SaDxe needs except name."""
    return [guid for other, (guid, _, _) in sorted(PRODUCERS.items()) if other != name]


def judge_removed(name, guid, producer, console):
    """Failures of the image without the producer of name."""
    failures = []
    if DISPATCHED in console:
        failures.append("an image without %s dispatched SaDxe: its dependency expression does "
                        "not wait for %s" % (producer, name))
    elif NOT_DISPATCHED not in console:
        failures.append("an image without %s: the probe did not say whether SaDxe ran" % producer)
    if (guid, "not installed") not in NAMED.findall(console):
        failures.append("an image without %s: the probe did not report %s missing (is %s its "
                        "producer, and does the expression name it?)" % (producer, name, producer))
    if not failures:
        print("PASS %s: without %s, SaDxe is not dispatched" % (name, producer))
    return failures


def judge_delayed(name, producer, console):
    """Failures of the image whose producer of name is ready with SaDxe's other protocols."""
    if DISPATCHED not in console:
        return ["%s delayed: the probe did not find SaDxe dispatched (the firmware did not get "
                "to the probe, or SaDxe never became ready)" % producer]
    order = {file: int(index) for index, _, file in LOADED.findall(console)}
    if producer not in order or "SaDxe" not in order:
        return ["%s delayed: the probe's load order lacks %s" % (
            producer, " and ".join(n for n in (producer, "SaDxe") if n not in order))]
    if order["SaDxe"] < order[producer]:
        return ["%s delayed until SaDxe's other protocols are there: the firmware started SaDxe "
                "(image %d) before it (image %d): SaDxe's dependency expression does not wait for "
                "%s" % (producer, order["SaDxe"], order[producer], name)]
    print("PASS %s: with %s ready only with SaDxe's other protocols and behind it in the volume, "
          "SaDxe starts after it (images %d, %d)" % (name, producer, order[producer],
                                                    order["SaDxe"]))
    return []


def main():
    run_qemu, base, app, tool, dependencies = sys.argv[1:6]
    failures = []
    listed = set(required(dependencies))
    for name in sorted(listed - set(PRODUCERS)):
        failures.append("%s is required but this test knows no producer to take away" % name)
    for name in sorted(set(PRODUCERS) - listed):
        failures.append("%s: the driver needs it, and the dependency list (SaDxe.dependencies) "
                        "does not require it" % name)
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
            if how == "remove":
                fwimage(tool, "remove", "--in", base, "--out", image, producer)
            else:
                fwimage(tool, "delay", "--to-end", "--in", base, "--out", image, producer,
                        *others(name))
                planted = os.path.join(work, "planted-%s.fd" % producer)
                fwimage(tool, "set-depex", "--in", image, "--out", planted, "SaDxe", *others(name))
                cases.append(("planted " + name, planted, (guid, "planted", producer)))
            cases.append((name, image, (guid, how, producer)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            consoles = dict(zip([c[0] for c in cases], pool.map(
                lambda c: boot(run_qemu, c[1], app, work, re.sub(r"\W", "_", c[0])), cases)))
        everything = consoles["all"]
        if DISPATCHED not in everything:
            failures.append("the image with every producer did not dispatch SaDxe")
        else:
            print("PASS the image with every producer dispatches SaDxe")
        named = {guid for guid, _ in NAMED.findall(everything)}
        wanted = {PRODUCERS[name][0] for name in listed if name in PRODUCERS}
        if named != wanted:
            failures.append("the built SaDxe's dependency expression names %s; the required lines "
                            "of SaDxe.dependencies give %s" % (sorted(named), sorted(wanted)))
        else:
            print("PASS the built SaDxe's expression names exactly the required protocols")
        for name, _, (guid, how, producer) in cases[1:]:
            console = consoles[name]
            if how == "remove":
                failures += judge_removed(name, guid, producer, console)
            elif how == "delay":
                failures += judge_delayed(name, producer, console)
            else:
                planted = judge_delayed(name[len("planted "):], producer, console)
                if not planted:
                    failures.append("%s: SaDxe's expression without that protocol passed the "
                                    "judge: it cannot see the fault it is for" % name)
                else:
                    print("PASS %s: the judge fails it (%s)" % (name, planted[0]))
    for failure in failures:
        print("FAIL: %s" % failure)
    print("efi_depex: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
