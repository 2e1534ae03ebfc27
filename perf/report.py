#!/usr/bin/env python3
"""Prints the table of performance targets from tzperf's JSON output.

Usage: report.py TZPERF.json [--details]
"""
import json
import statistics
import sys

CORPUS_MIN_BYTES = 100_000


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    by_name = {}
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run["run_name"].split("/iterations:")[0].removesuffix("/manual_time")
        by_name[name] = run
    return by_name


def failed(runs):
    return [name for name, run in runs.items() if run.get("error_occurred")]


def corpus_runs(runs, prefix):
    return {name[len(prefix):]: run for name, run in runs.items()
            if name.startswith(prefix) and not name[len(prefix):].startswith("generated/")
            and not run.get("error_occurred") and run["bytes"] >= CORPUS_MIN_BYTES}


def median_of(runs, key):
    values = [run[key] for run in runs.values()]
    return statistics.median(values) if values else None


def fmt(value, digits=3):
    return "n/a" if value is None else f"{value:.{digits}f}"


def codec_row(runs, prefix, what, target):
    chosen = corpus_runs(runs, prefix)
    ratio = median_of(chosen, "ratio")
    detail = (f"floor (bare 1 KiB loop / zlib) {fmt(median_of(chosen, 'floor'))}, "
              f"codec / floor {fmt(median_of(chosen, 'over_floor'))}, {len(chosen)} files")
    return what, f"≤ {target:.2f}", fmt(ratio), ratio is not None and ratio <= target, detail


def pump_row(runs):
    pumps = {name: run for name, run in runs.items() if name.startswith("Pump/") and not run.get("error_occurred")}
    worst = max((run["ratio"] for run in pumps.values()), default=None)
    detail = "; ".join(f"{name.split('/')[1]}: {run['pump_ns_per_step']:.0f} ns per step / {run['bare_ns_per_call']:.0f} ns "
                       f"bare = {run['ratio']:.3f}, floor (direct call between bare 1 KiB steps) "
                       f"{run['direct_ratio']:.3f}" for name, run in pumps.items())
    met = worst is not None and worst <= 1.30
    if not met and pumps and all(run["ratio"] <= run["direct_ratio"] * 1.02 for run in pumps.values()):
        met = "at the floor"
    return ("pump cost per step / one bare processEvents call", "≤ 1.30", fmt(worst), met,
            detail or "not built with the Qt bench")


def scale_row(runs):
    small, large = runs.get("Scale/RoundTrip/16MiB"), runs.get("Scale/RoundTrip/1024MiB")
    if not small or not large or small.get("error_occurred") or large.get("error_occurred"):
        return "time per byte at 1 GiB / at 16 MiB, both directions", "≤ 1.10", "n/a", False, "not run"
    ratios = {d: large[f"{d}_ns_per_byte"] / small[f"{d}_ns_per_byte"] for d in ("compress", "decompress")}
    worst = max(ratios.values())
    detail = ", ".join(f"{d} {small[f'{d}_ns_per_byte']:.2f} → {large[f'{d}_ns_per_byte']:.2f} ns/B ({r:.3f})"
                       for d, r in ratios.items())
    return "time per byte at 1 GiB / at 16 MiB, both directions", "≤ 1.10", fmt(worst), worst <= 1.10, detail


def memory_row(runs):
    sizes = {name.split("/")[-1]: run for name, run in runs.items()
             if name.startswith("Memory/") and not run.get("error_occurred")}
    worst = max((run["overhead_MiB"] for run in sizes.values()), default=None)
    detail = ", ".join(f"{size}: {run['overhead_MiB']:.1f}" for size, run in sizes.items())
    return ("peak memory of a round trip − (input + compressed)", "≤ 16 MiB at every size",
            "n/a" if worst is None else f"{worst:.1f} MiB", worst is not None and worst <= 16,
            detail + " MiB (program baseline " + fmt(median_of(sizes, "baseline_MiB"), 1) + " MiB included)")


def details(runs):
    print("\n| run | bytes | codec MB/s | zlib MB/s | codec/zlib | floor | codec/floor |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, run in runs.items():
        if name.startswith("Codec/") and not run.get("error_occurred"):
            print(f"| {name[6:]} | {run['bytes']:.0f} | {run['bytes_per_second'] / 1e6:.1f} | {run['zlib_MBps']:.1f} "
                  f"| {run['ratio']:.3f} | {run['floor']:.3f} | {run['over_floor']:.3f} |")


def main():
    runs = load(sys.argv[1])
    rows = [
        codec_row(runs, "Codec/Compress/L3/", "Compress level 3 / compress2 level 3, median over corpus files ≥ 100 KB",
                  1.03),
        codec_row(runs, "Codec/Decompress/", "Decompress / uncompress, same median", 1.55),
        pump_row(runs),
        scale_row(runs),
        memory_row(runs),
    ]
    print("| what | target | measured | met | detail |")
    print("|---|---|---|---|---|")
    for what, target, measured, met, detail in rows:
        verdict = met if isinstance(met, str) else "yes" if met else "NO"
        print(f"| {what} | {target} | {measured} | {verdict} | {detail} |")
    for name in failed(runs):
        print(f"FAILED: {name}: {runs[name].get('error_message', '')}")
    if "--details" in sys.argv:
        details(runs)


if __name__ == "__main__":
    main()
