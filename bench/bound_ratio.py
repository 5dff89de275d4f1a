#!/usr/bin/env python3
"""Project / bound for every benchmark of address_translation_bench that has a bound beside it.

Usage: address_translation_bench --benchmark_out=run.json --benchmark_out_format=json
       bench/bound_ratio.py run.json
Each project path is set beside the bound kernel of the same work in the same run, with PEXT/PDEP
and with the portable runs; the ratio is to the faster of the two (CPU time; the median when the
run has repetitions).
"""
import json
import re
import sys

BOUND_OF = [
    (r"^BM_SystemToDram/(setting_ABCD:\d)$", "BM_BoundSystemToDram<bound::{}>/{}"),
    (r"^BM_BatchSystemToDram/(setting_ABCD:\d)/bits:\d$", "BM_BoundSystemToDram<bound::{}>/{}"),
    (r"^BM_DramToSystem/(setting_ABCD:\d)$", "BM_BoundDramToSystem<bound::{}>/{}"),
    (r"^BM_BatchDramToSystem/(setting_ABCD:\d)/bits:\d$", "BM_BoundDramToSystem<bound::{}>/{}"),
    (r"^BM_BatchRoundTrip/(setting_ABCD:\d)/bits:\d$", "BM_BoundRoundTrip<bound::{}>/{}"),
    (r"^BM_Sweep/(stride:\d+)$", "BM_BoundSweep<bound::{}>/{}"),
]


def main(path):
    runs = json.load(open(path))["benchmarks"]
    # With --benchmark_repetitions the median of each benchmark stands for it; otherwise its one
    # run does.
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    if medians:
        runs = [dict(b, name=b["run_name"]) for b in medians]
    else:
        runs = [b for b in runs if b.get("run_type", "iteration") == "iteration"]
    cpu = {b["name"]: (b["cpu_time"], b["time_unit"]) for b in runs}
    label = {b["name"]: b.get("label", "") for b in runs}
    print(f"{'benchmark':48} {'project':>12} {'bound pext':>12} {'bound runs':>12} {'÷ bound':>8}")
    for name, (time, unit) in cpu.items():
        for pattern, bound in BOUND_OF:
            match = re.match(pattern, name)
            if not match:
                continue
            bounds = [cpu.get(bound.format(kind, match.group(1))) for kind in ("Pext", "Runs")]
            best = min((b[0] for b in bounds if b), default=None)
            shown = [f"{b[0]:.1f} {b[1]}" if b else "-" for b in bounds]
            ratio = f"{time / best:.2f}" if best else "-"
            text = f"{name} {label[name]}".strip()
            print(f"{text:48} {time:>9.1f} {unit:2} {shown[0]:>12} {shown[1]:>12} {ratio:>8}")


if __name__ == "__main__":
    main(sys.argv[1])
