#!/usr/bin/env python3
"""Prints the tables of performance targets from tzperf's JSON output.

Usage: report.py TZPERF.json [--two-cores TZPERF-2.json] [--scaling FILE.dat] [--details]

TZPERF.json is a run on all cores; TZPERF-2.json, when given, a run of the
Threaded/ and Growth/ benchmarks on two (taskset -c 0,1), shown beside it.
--scaling writes the thread-scaling figures of TZPERF.json for gnuplot.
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


def over_boost(chosen):
    """Median of codec / Boost.Iostreams' zlib filter, or why there is none."""
    with_boost = {name: run for name, run in chosen.items() if "over_boost" in run}
    if not with_boost:
        return "n/a (tzperf built without Boost.Iostreams)" if chosen else "n/a"
    return fmt(median_of(with_boost, "over_boost"))


def codec_row(runs, prefix, what, target):
    chosen = corpus_runs(runs, prefix)
    ratio = median_of(chosen, "ratio")
    detail = (f"floor (bare 1 KiB loop / zlib) {fmt(median_of(chosen, 'floor'))}, "
              f"codec / floor {fmt(median_of(chosen, 'over_floor'))}, "
              f"codec / Boost.Iostreams {over_boost(chosen)}, {len(chosen)} files")
    return what, f"≤ {target:.2f}", fmt(ratio), ratio is not None and ratio <= target, detail


def floor_row(runs, target=1.01):
    """The stepped codec against the bare 1 KiB loop, both directions."""
    medians = {}
    for direction, prefix in (("compress", "Codec/Compress/L3/"), ("decompress", "Codec/Decompress/")):
        chosen = corpus_runs(runs, prefix)
        medians[direction] = (median_of(chosen, "over_floor"), over_boost(chosen))
    known = [value for value, _ in medians.values() if value is not None]
    worst = max(known) if len(known) == len(medians) else None
    detail = "; ".join(f"{direction} {fmt(value)} (codec / Boost.Iostreams' zlib filter {boost})"
                       for direction, (value, boost) in medians.items())
    return ("codec / bare 1 KiB loop, same median, both directions", f"≤ {target:.2f}", fmt(worst),
            worst is not None and worst <= target, detail)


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
    print("\n| run | bytes | codec MB/s | zlib MB/s | codec/zlib | floor | codec/floor | codec/Boost |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, run in runs.items():
        if name.startswith("Codec/") and not run.get("error_occurred"):
            boost = fmt(run["over_boost"]) if "over_boost" in run else "n/a"
            print(f"| {name[6:]} | {run['bytes']:.0f} | {run['bytes_per_second'] / 1e6:.1f} | {run['zlib_MBps']:.1f} "
                  f"| {run['ratio']:.3f} | {run['floor']:.3f} | {run['over_floor']:.3f} | {boost} |")


# ------------------------------------------------ the threaded classes

MiB = 1 << 20
LIBDEFLATE_LIMIT = 64 * MiB


def ok(runs, prefix):
    return {name: run for name, run in runs.items() if name.startswith(prefix) and not run.get("error_occurred")}


def one(runs, prefix):
    found = ok(runs, prefix)
    return next(iter(found.values())) if found else None


def compress_memory(runs):
    found = {n: r for n, r in ok(runs, "Threaded/Memory/").items() if not n.startswith("Threaded/Memory/Decompress/")}
    return next(iter(found.values())) if found else None


def cores(runs):
    compress = one(runs, "Threaded/Compress/")
    return int(compress["threads"]) if compress else None


def decompress_split(runs):
    found = ok(runs, "Threaded/Decompress/")
    small = {n: r for n, r in found.items() if r["bytes"] <= LIBDEFLATE_LIMIT}
    large = {n: r for n, r in found.items() if r["bytes"] > LIBDEFLATE_LIMIT}
    return small, large


def spread(chosen, key):
    values = [run[key] for run in chosen.values()]
    return f"{min(values):.3f}–{max(values):.3f} over {len(values)} inputs" if values else "not run"


def gap_detail(run):
    edges = (f", first {run['first_cpu_ms']:.2f}, last {run['last_cpu_ms']:.2f}"
             if "first_cpu_ms" in run else "")
    return f"{run['gap_cpu_ms']:.2f}{edges}"


def asleep_detail(run):
    edges = (f", first {run['first_oncpu_ms']:.2f}, last {run['last_oncpu_ms']:.2f}"
             if "first_oncpu_ms" in run else "")
    return f"{run['gap_oncpu_ms']:.2f} (asleep or blocked {run['gap_blocked_ms']:.2f}{edges})"


def levels(runs):
    """The level table's runs by zlib level."""
    return {int(r["level"]): r for r in ok(runs, "Threaded/Levels/").values()}


def pigz_detail(files):
    return files and (f"pigz {files['pigz_ms']:.0f} ms, ours {files['real_time']:.0f} ms; "
                      f"size / pigz's {files['size_vs_pigz']:.4f}")


def threaded_rows(runs):
    """(what, target text, passes(measured), measured, detail) per target; measured None when not run."""
    n = cores(runs)
    many = n is None or n > 2
    compress = one(runs, "Threaded/Compress/")
    files = one(runs, "Threaded/FileToFile/L3/")
    files6 = one(runs, "Threaded/FileToFile/L6/")
    small, large = decompress_split(runs)
    memory = compress_memory(runs)
    by_level = levels(runs)
    limit = 1 / 8 if many else 0.54

    def at_most(bound):
        return lambda measured: measured <= bound

    gaps = {"compress": compress} | {name.removeprefix("Threaded/"): run for name, run in (small | large).items()}
    gaps |= {name.removeprefix("Threaded/Gaps/"): run for name, run in ok(runs, "Threaded/Gaps/").items()}
    gaps = {k: v for k, v in gaps.items() if v}
    worst_kind = max(gaps, key=lambda k: gaps[k]["gap_cpu_ms"], default=None)
    worst_cpu = max((r["gap_cpu_ms"] for r in gaps.values()), default=None)
    worst_awake_kind = max(gaps, key=lambda k: gaps[k]["gap_oncpu_ms"], default=None)
    worst_wall = max((r["gap_ms"] for r in gaps.values()), default=None)
    level_ratios = [r["ratio"] for r in by_level.values()]
    level_detail = ", ".join(f"L{k} {r['ratio']:.3f}" for k, r in sorted(by_level.items()))
    return [
        ("threaded Compress level 3 / compress2 level 3, memory to memory, real data",
         "≤ 1/8 (15 cores), ≤ 0.54 (2)", at_most(limit), compress and compress["ratio"],
         compress and f"{compress['bytes'] / MiB:.0f} MiB, compress2 {compress['compress2_MBps']:.0f} MB/s"),
        ("threaded Compress / compress2 at the same level, levels 1 to 9 (median over the levels)",
         "≤ 0.055 (15 cores)", at_most(0.055) if many else (lambda measured: True),
         statistics.median(level_ratios) if level_ratios else None, level_detail),
        ("the same, the slowest level", "≤ 0.070 (15 cores)", at_most(0.070) if many else (lambda measured: True),
         max(level_ratios, default=None), ""),
        ("output size / compress2's at each level, summed over the files (worst level)", "≤ 1.00", at_most(1.0),
         max((r["size_ratio"] for r in by_level.values()), default=None),
         ", ".join(f"L{k} {r['size_ratio']:.4f}" for k, r in sorted(by_level.items()))),
        ("file to file through TFileStream / `pigz -p N -3 -z`", "≤ 0.80 (15 cores), < 1 (2)",
         at_most(0.80) if many else (lambda measured: measured < 1), files and files["ratio"], pigz_detail(files)),
        ("the same at level 6 / `pigz -p N -6 -z`", "≤ 0.60 (15 cores), < 1 (2)",
         at_most(0.60) if many else (lambda measured: measured < 1), files6 and files6["ratio"], pigz_detail(files6)),
        ("output size / compress2's, level 3", "≤ 1.01", at_most(1.01), compress and compress["size_ratio"], ""),
        ("threaded Decompress / uncompress, outputs ≤ 64 MiB (median)", "≤ 0.55", at_most(0.55),
         median_of(small, "ratio"), spread(small, "ratio")),
        ("the same, outputs > 64 MiB (worst)", "≤ 0.50", at_most(0.50),
         max((r["ratio"] for r in large.values()), default=None), spread(large, "ratio")),
        ("largest pump gap in the calling thread's CPU time (its thread clock), a run's call and return "
         "included (median of runs; worst of every kind of run)", "≤ 1 ms", at_most(1.0),
         worst_cpu, worst_kind and f"worst {worst_kind}: " + gap_detail(gaps[worst_kind]) + "; " +
         ", ".join(f"{k} {v['gap_cpu_ms']:.2f}" for k, v in gaps.items() if k != worst_kind) +
         "; in wall-clock time less time runnable off the CPU, which counts the time asleep: worst " +
         f"{worst_awake_kind} " + asleep_detail(gaps[worst_awake_kind])),
        ("the same in wall-clock time, all cores busy during Compress (median of runs; worst run kind)", "≤ 5 ms", at_most(5.0),
         worst_wall, ", ".join(f"{k} {v['gap_ms']:.2f}" for k, v in gaps.items())),
        ("peak memory − (Source + Dest), threaded Compress of 1 GiB", "≤ 64 MiB", at_most(64.0),
         memory and memory["overhead_MiB"],
         memory and f"{memory['bytes'] / MiB:.0f} MiB generated text, program baseline {memory['baseline_MiB']:.1f} MiB included"),
    ]


def info_rows(runs):
    """(what, measured text) of the figures without a target."""
    rows = []
    loops = ok(runs, "Threaded/WaitLoop/")
    if loops:
        rows.append(("bare 300 µs wait loop, largest pump gap wall / less time runnable / CPU time (ms): idle, "
                     "one busy thread per CPU, the same at nice 10 and at nice 19",
                     "; ".join(f"{n.split('/')[-1]} {r['gap_ms']:.2f} / {r['gap_oncpu_ms']:.2f} / "
                               f"{r.get('gap_cpu_ms', float('nan')):.2f}" for n, r in loops.items())))
    for name, run in ok(runs, "Threaded/Decompress/").items():
        engines = [("libdeflate", "libdeflate_ratio"), ("ISA-L", "isal_ratio"), ("zlib streaming", "zlib_stream_ratio")]
        rows.append((f"{name.removeprefix('Threaded/')} ({run['bytes'] / MiB:.0f} MiB out, "
                     f"{run['source_bytes'] / MiB:.1f} MiB in) / uncompress: threaded; the decoders called directly",
                     f"threaded {run['ratio']:.3f}; " +
                     ", ".join(f"{what} {run[key]:.3f}" for what, key in engines if key in run) +
                     f"; last pump to return on CPU {run.get('last_oncpu_ms', float('nan')):.2f} ms"))
    for name, run in ok(runs, "Threaded/Memory/Decompress/").items():
        rows.append((f"peak memory − (Source + Dest), {name.removeprefix('Threaded/Memory/')} (MiB)",
                     f"{run['overhead_MiB']:.1f} (source {run['source_MiB']:.1f}, peak {run['peak_MiB']:.1f})"))
    regrow = one(runs, "Growth/Regrow/")
    if regrow:
        rows.append((f"regrowing a block of {regrow['bytes'] / MiB:.0f} MiB (ms): realloc of a heap block / "
                     "TMemoryStream (mremap)",
                     f"{regrow['realloc_ms']:.2f} / {regrow['stream_ms']:.3f} (a memcpy of it {regrow['memcpy_ms']:.2f}; "
                     f"realloc moved {regrow['realloc_moved'] * 100:.0f} %)"))
    for name, run in ok(runs, "Growth/").items():
        if "Decompress" in name:
            rows.append((f"largest pump gap of a {name.split('/')[1].lower()} Decompress of {run['bytes'] / MiB:.0f} MiB "
                         "into a growing destination, wall (ms): realloc / TMemoryStream",
                         f"{run['realloc_gap_ms']:.2f} / {run['gap_ms']:.2f} (on CPU {run['realloc_gap_oncpu_ms']:.2f} / "
                         f"{run['gap_oncpu_ms']:.2f})"))
    return rows


def verdict(measured, passes):
    if measured is None:
        return "n/a", "not run"
    return fmt(measured), "yes" if passes(measured) else "NO"


def threaded_table(all_runs, two_runs):
    n = cores(all_runs)
    columns = [(f"{n} cores" if n else "all cores", threaded_rows(all_runs))]
    if two_runs is not None:
        columns.append(("2 cores", threaded_rows(two_runs)))
    print("\n| what | target | " + " | ".join(f"{c} | met" for c, _ in columns) + " | detail |")
    print("|---|---|" + "---:|---|" * len(columns) + "---|")
    for i, (what, target, _, _, _) in enumerate(columns[0][1]):
        cells = []
        for _, rows in columns:
            _, _, passes, measured, _ = rows[i]
            cells += verdict(measured, passes)
        details = "; ".join(f"{c}: {rows[i][4]}" for c, rows in columns if rows[i][4])
        print(f"| {what} | {target} | " + " | ".join(cells) + f" | {details} |")
    infos = [dict(info_rows(runs)) for _, runs in [(None, all_runs)] + ([(None, two_runs)] if two_runs else [])]
    print("\n| figure | " + " | ".join(c for c, _ in columns) + " |")
    print("|---|" + "---|" * len(columns))
    for what in infos[0]:
        print(f"| {what} | " + " | ".join(info.get(what, "not run") for info in infos) + " |")


def level_table(all_runs, two_runs):
    columns = [(f"{cores(all_runs) or 'all'} cores", all_runs)] + ([("2 cores", two_runs)] if two_runs else [])
    tables = [(name, levels(runs)) for name, runs in columns]
    if not tables[0][1]:
        return
    inputs = next(iter(tables[0][1].values()))
    print(f"\nLevel table ({inputs['bytes'] / 1e6:.0f} MB of real files; times median of iterations, summed over "
          "the files; the libdeflate level is the one whose stream a short input's output holds, 0: zlib's blocks)")
    print("\n| zlib level | libdeflate level | " + " | ".join(f"time / compress2 ({name})" for name, _ in tables) +
          f" | size / compress2 | ours ({tables[0][0]}, s) | compress2 (s) |")
    print("|---:|---:|" + "---:|" * len(tables) + "---:|---:|---:|")
    for level, run in sorted(tables[0][1].items()):
        times = " | ".join(fmt(t.get(level, {}).get("ratio")) for _, t in tables)
        print(f"| {level} | {run['libdeflate_level']:.0f} | {times} | {run['size_ratio']:.4f} | "
              f"{fmt(run.get('ours_s'), 2)} | {run['compress2_s']:.2f} |")
    print("\n| file to file, ours / pigz at the same level and thread count | " +
          " | ".join(name for name, _ in columns) + " |")
    print("|---|" + "---:|" * len(columns))
    for level in (3, 6):
        cells = []
        for _, runs in columns:
            files = one(runs, f"Threaded/FileToFile/L{level}/")
            cells.append(f"{files['ratio']:.3f} (pigz {files['pigz_ms']:.0f} ms, size / pigz's {files['size_vs_pigz']:.4f})"
                         if files else "not run")
        print(f"| level {level} | " + " | ".join(cells) + " |")


def tool_table(runs):
    """tzcompress (gzip, all cores) against pigz, as processes, both ways."""
    found = ok(runs, "Tool/")
    if not found:
        return
    ways = [("Compress", "Files"), ("Compress", "Pipes"), ("Decompress", "Files"), ("Decompress", "Pipes"),
            ("Decompress", "Stdout")]
    print("\n| tzcompress / pigz, time (size / pigz's) | compress, files | compress, pipes | "
          "decompress, files | decompress, pipes | decompress, -dc | pipes / files (compress, decompress) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for level in (1, 6, 9):
        cell = {(way, how): one(runs, f"Tool/{way}/{how}/L{level}/") for way, how in ways}
        texts = []
        for key, run in cell.items():
            size = f" ({run['size_vs_pigz']:.4f})" if run and "size_vs_pigz" in run else ""
            texts.append(f"{run['ratio']:.3f}{size}" if run else "not run")
        pipes = [cell[w, "Pipes"]["tzcompress_ms"] / cell[w, "Files"]["tzcompress_ms"]
                 if cell[w, "Pipes"] and cell[w, "Files"] else None for w in ("Compress", "Decompress")]
        print(f"| level {level} | " + " | ".join(texts) + " | " + ", ".join(fmt(p) for p in pipes) + " |")


def write_scaling(runs, path):
    points = sorted((int(r["threads"]), r) for r in ok(runs, "Threaded/Scaling/").values())
    with open(path, "w") as f:
        f.write(f"# threads ours_s ours_file_s pigz_s compress2_s; input {points[0][1]['bytes'] / MiB:.0f} MiB\n"
                if points else "# no Threaded/Scaling runs\n")
        for threads, run in points:
            f.write(f"{threads} {run['ours_s']:.6f} {run['ours_file_s']:.6f} {run['pigz_s']:.6f} {run['compress2_s']:.6f}\n")


def option(name):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else None


def main():
    runs = load(sys.argv[1])
    two_cores = option("--two-cores")
    two_runs = load(two_cores) if two_cores else None
    rows = [
        codec_row(runs, "Codec/Compress/L3/", "Compress level 3 / compress2 level 3, median over corpus files ≥ 100 KB",
                  1.03),
        codec_row(runs, "Codec/Decompress/", "Decompress / uncompress, same median", 1.55),
        floor_row(runs),
        pump_row(runs),
        scale_row(runs),
        memory_row(runs),
    ]
    print("| what | target | measured | met | detail |")
    print("|---|---|---|---|---|")
    for what, target, measured, met, detail in rows:
        verdict = met if isinstance(met, str) else "yes" if met else "NO"
        print(f"| {what} | {target} | {measured} | {verdict} | {detail} |")
    threaded_table(runs, two_runs)
    level_table(runs, two_runs)
    tool_table(runs)
    if option("--scaling"):
        write_scaling(runs, option("--scaling"))
    for label, chosen in [("", runs), ("2 cores: ", two_runs or {})]:
        for name in failed(chosen):
            print(f"FAILED: {label}{name}: {chosen[name].get('error_message', '')}")
    if "--details" in sys.argv:
        details(runs)


if __name__ == "__main__":
    main()
