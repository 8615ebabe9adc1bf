#!/usr/bin/env python3
"""Prints the benchmark table from the JSON files that scripts/bench.sh wrote.

A benchmark compares itself with a floor or a reference measured in the same
run in one of two ways: it reports a counter named "ratio" (and a label that
states the goal), or the COMPARISONS table below pairs it with a reference
benchmark and names the goal. Goals that are a time or a rate rather than a
comparison are in the same table. A goal not met is marked MISSED.
"""
import json
import pathlib
import sys

# workload benchmark -> its goal. The comparison is one of
#   ("vs", reference benchmark, most allowed ratio of medians or None)
#   ("counter", counter the benchmark reports as its ratio, most allowed)
#   ("ms", most allowed median in milliseconds)
#   ("rate", counter, least allowed value)
#   ("more", reference benchmark, most allowed milliseconds over its median)
# followed by the text of the goal.
COMPARISONS = {
    # file list and folder tree
    # Small folders: painting the window outweighs the floor; shown for the trend.
    "ListSetRootDirectory/1000": ("vs", "ReaddirStatFloor/1000", None, "the same floor, small folder"),
    "ListSetRootDirectory/10000": ("vs", "ReaddirStatFloor/10000", None, "the same floor, mid-sized folder"),
    "ListSetRootDirectory/100000": ("vs", "ReaddirStatFloor/100000", 2.0, "<= 2 x readdir + stat of the folder"),
    "FilePassOnly/100000": ("vs", "ReaddirStatFloor/100000", None, "the list's file pass alone, for reading the row above"),
    "ScrollLongList": ("ms", 16.0, "a page of 100,000 rows within a 16 ms frame"),
    "ExpandManySubfolders/0": ("vs", "ReaddirStatManyFloor", 2.0, "10,000 sub-folders, real drives, shown: <= 2 x readdir + stat of the folder"),
    "ExpandManySubfolders/1": ("vs", "ReaddirStatManyFloor", None, "the same until every sub-folder's button is known (the rest asked while idle)"),
    "BurstOfNewFiles/iterations:3/manual_time": ("ms", 1000.0, "10,000 new files listed within 1 s of the last (longest_stall_ms: the event loop's longest wait)"),
    "StartToFirstListing/iterations:7": ("ms", 500.0, "start to the first drive listed under 0.5 s"),
    "BM_MainWindowStart/1/iterations:5/manual_time": ("vs", "BM_MainWindowStart/0/iterations:5/manual_time", 1.1, "window up with a drive whose server stopped: within 10% of the normal start"),
    # the window's thread while files are previewed
    "BM_Log64MB/0/iterations:3/manual_time": ("ms", 16.0, "64 MB log selected: the event loop's longest gap within a 16 ms frame"),
    "BM_Log64MB/1/iterations:3/manual_time": ("ms", 100.0, "64 MB log: its first screen <= 100 ms after the selection"),
    "BM_Log64MB/2/iterations:3/manual_time": ("ms", 1000.0, "64 MB log: the whole text with its lines <= 1 s"),
    "BM_DownAcross1000Mixed/0/iterations:2/manual_time": ("ms", 16.0, "Down held across 1,000 mixed files: the event loop's longest gap within a 16 ms frame"),
    "BM_DownAcross1000Mixed/1/iterations:2/manual_time": ("ms", 300.0, "the last file's preview <= 300 ms after the last key"),
    "BM_SelectOnDeadMount/0/iterations:2/manual_time": ("ms", 16.0, "Down, F5 and the tree on a share whose server stopped: the event loop's longest gap within a 16 ms frame"),
    "BM_SelectOnDeadMount/1/iterations:2/manual_time": ("ms", 300.0, "the server back: the last file's preview <= 300 ms after"),
    # hex viewer
    "BM_OpenRedrawHex/1": ("vs", "BM_OpenRedrawHex/0", 1.3, "10 GB sparse costs what 1 KB costs (< 1.3 x)"),
    "BM_RedrawHex": ("vs", "BM_FloorDrawTextLines", 2.0, "<= 2 x the same rows drawn as whole lines"),
    "BM_NavNoBreaks10GB/0/manual_time": ("ms", 5.0, "Ctrl+End, 10 GB without a line break: a few ms (<= 5 ms)"),
    "BM_NavNoBreaks10GB/1/manual_time": ("ms", 5.0, "page down, 10 GB without a line break: a few ms (<= 5 ms)"),
    "BM_NavNoBreaks10GB/2/manual_time": ("ms", 5.0, "thumb drag, 10 GB without a line break: a few ms (<= 5 ms)"),
    "BM_NavLines1GB/0/manual_time": ("ms", 5.0, "Ctrl+End, 1 GB of 700-character lines: a few ms (<= 5 ms)"),
    "BM_NavLines1GB/1/manual_time": ("ms", 5.0, "page down, 1 GB of 700-character lines: a few ms (<= 5 ms)"),
    "BM_NavLines1GB/2/manual_time": ("ms", 5.0, "thumb drag, 1 GB of 700-character lines: a few ms (<= 5 ms)"),
    "BM_AccessibleTextHex": ("ms", 2.0, "a screen reader's text of a 1920x1080 hex view under 2 ms"),
    "BM_WheelBurst10GB/0/manual_time": ("ms", 16.0, "an eighth-notch wheel event, hex, 10 GB: within a 16 ms frame"),
    "BM_WheelBurst10GB/1/manual_time": ("ms", 16.0, "an eighth-notch wheel event, text, 10 GB: within a 16 ms frame"),
    "BM_UnicodeFirstRedraw/1/iterations:3/manual_time": ("vs", "BM_UnicodeRedrawWarm", 2.0, "first Unicode drawing <= 2 x a warm one"),
    "BM_UnicodeFirstRedraw/0/iterations:3/manual_time": ("vs", "BM_UnicodeRedrawWarm", None, "the process's very first drawing, fonts cold"),
    # find in the viewer
    "BM_SearchText/real_time": ("vs", "BM_GrepF/real_time", 1.5, "2 GB page-cached, absent text: <= 1.5 x grep -c -F"),
    "BM_SearchHexBytes/real_time": ("vs", "BM_GrepF/real_time", 1.5, "2 GB page-cached, absent hex bytes: <= 1.5 x grep -c -F"),
    "BM_SearchAnyCase/real_time": ("vs", "BM_GrepFi/real_time", 2.0, "2 GB page-cached, absent text in any case: <= 2 x grep -c -F -i"),
    "BM_MemmemFloor/real_time": ("vs", "BM_GrepF/real_time", None, "memmem over the same blocks: the floor"),
    "BM_CancelSparse10GB/manual_time": ("ms", 50.0, "10 GB sparse search stopped after 100 ms: its thread ends within 50 ms"),
    "BM_EscapeSparse10GB/manual_time": ("ms", 50.0, "Escape in the find bar during a 10 GB search: idle within 50 ms"),
    "BM_LongestStall/manual_time": ("ms", 50.0, "longest event-loop stall (UI-thread work between 1 ms ticks) while searching 2 GB and showing the match < 50 ms"),
    # text stream
    "BM_GetUTF8Text_Utf16le/real_time": ("vs", "BM_Iconv_Utf16le/real_time", 1.0, "faster than iconv on the same 50 MB"),
    "BM_GetUTF8Text_Cp1252/real_time": ("vs", "BM_Iconv_Cp1252/real_time", 1.0, "faster than iconv on the same 50 MB"),
    "BM_LoadAndGetUTF8Text_Utf16le/real_time": ("ms", 1000.0, "50 MB loaded and converted well under the 1 s to the first screen"),
    # legacy encodings of the text preview
    "BM_GuessLegacy64KiB/real_time": ("ms", 2.0, "the legacy-encoding guess on a 64 KiB sample within 2 ms"),
    "BM_LoadAndShow_Utf16le/real_time": ("ms", 1000.0, "50 MB UTF-16 loaded, converted and on screen under 1 s"),
    "BM_LoadAndShow_Cp1251/real_time": ("vs", "BM_LoadAndShow_Utf16le/real_time", 1.25, "50 MB windows-1251 guessed and on screen within the UTF-16 bound"),
    "BM_ChooseEncoding_Cp1251/real_time": ("ms", 500.0, "another encoding chosen for 50 MB: on screen well under 1 s"),
    "BM_Decode_Cp1251_Ours/real_time": ("vs", "BM_Decode_Cp1251_Iconv/real_time", 1.0, "our tables faster than iconv on 50 MB windows-1251"),
    "BM_Decode_Cp1251_Qt/real_time": ("vs", "BM_Decode_Cp1251_Iconv/real_time", None, "Qt's decoder on the same bytes"),
    "BM_Decode_ShiftJis_Ours/real_time": ("vs", "BM_Decode_ShiftJis_Qt/real_time", 1.0, "iconv faster than Qt's decoder on 50 MB Shift_JIS"),
    # pictures
    "BM_LoadImage_Jpeg6000x4000/real_time": ("vs", "BM_Djpeg_Jpeg6000x4000/real_time", 1.5, "<= 1.5 x djpeg decoding the same file"),
    "BM_LoadImage_Png6000x4000/real_time": ("vs", "BM_QtFullDecode_Png6000x4000/real_time", 1.2, "<= 1.2 x Qt's full decode of the same PNG"),
    "BM_QtFullDecode_Jpeg6000x4000/real_time": ("vs", "BM_Djpeg_Jpeg6000x4000/real_time", None, "what a plain full-size decode would cost"),
    "BM_LoadImage_TallBmp/real_time": ("vs", "BM_DecodeOnly_TallBmp/real_time", 3.0, "2554 x 18803 on screen <= 3 x its own decode"),
    "BM_LoadImage_Jpeg6000x4000_Sandboxed/min_time:2.000/real_time": ("counter", "x_djpeg_scaled", 1.5, "24 MP JPEG on screen through the helper <= 1.5 x djpeg -scale of the same file to the preview's DCT scale"),
    "BM_HelperStartToFirstPicture/0/real_time": ("more", "BM_HelperStartToFirstPicture/1/real_time", 10.0, "helper start to first answer in namespaces: <= 10 ms more than under the filter alone"),
    "BM_PeakResident100LargePictures/iterations:1/real_time": ("counter", "total_peak_MB", 150.0, "100 large pictures (JPEG, PNG, TIFF 24 MP, BMP 2554 x 18803): peak resident MB of both processes < 150"),
    "BM_RepaintFittedPicture/real_time": ("vs", "BM_ScaleToPreview/real_time", 0.5, "a repaint does not scale again"),
    # WAVE preview: the benchmarks measure their floors themselves
    "BM_ReadWave_Long32MiB/manual_time": ("counter", "ratio", 3.0, None),
    "BM_ReadWave_50000Chunks/manual_time": ("counter", "ratio", 100.0, None),
    "BM_ReadWave_2MillionChunks/manual_time": ("counter", "ratio", 3.0, None),
    "BM_ReadWave_Float1GiB/manual_time": ("counter", "ratio", 3.0, None),
    "BM_PaintWave_16BitStereo1920x600/manual_time": ("counter", "ratio", 10.0, None),
    # the whole-file overview pass against cat; the loudness trails it on a
    # worker of its own (in the panel row it runs alongside)
    "BM_OverviewJob_OneHour48kStereo/iterations:3/manual_time": ("counter", "ratio", 2.0, None),
    "BM_Overview_OneHour48kStereo/iterations:3/manual_time": ("counter", "ratio", 2.0, None),
    # until the loudness is complete, against cat: reported, no goal
    "BM_Loudness_OneHour48kStereo/iterations:3/manual_time": ("counter", "ratio", float("inf"), None),
    # sound feed: seconds of sound per second of work; the sink asks every 20 ms
    "BM_FeedPcm16": ("rate", "realtime", 10.0, ">= 10 x real time"),
    "BM_FeedPcm24Widened": ("rate", "realtime", 10.0, ">= 10 x real time"),
    "BM_FeedFloat64Narrowed": ("rate", "realtime", 10.0, ">= 10 x real time"),
}

# Rows computed from two workloads: (label, workload, its size, reference, its size, most allowed, goal).
PER_ENTRY = [
    ("ListSetRootDirectory per entry, 100000 vs 1000", "ListSetRootDirectory/100000", 100000,
     "ListSetRootDirectory/1000", 1000, 1.5, "cost per entry flat from 1,000 to 100,000"),
]


def load(folder):
    medians, labels, counters = {}, {}, {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        data = json.loads(path.read_text())
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") not in (None, "median"):
                continue
            name = b.get("run_name", b["name"])
            unit = b.get("time_unit", "ns")
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
            medians[name] = b["real_time"] * scale
            labels[name] = b.get("label", "")
            counters[name] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return medians, labels, counters


def judge(name, ms, medians, labels, counters):
    """The ratio column and the goal column of one workload."""
    goal = COMPARISONS.get(name)
    if goal is None:
        ratio = counters[name].get("ratio")
        label = labels[name]
        if not label and any(s[0] == "vs" and s[1] == name for s in COMPARISONS.values()):
            label = "reference measured in this run"
        return ("" if ratio is None else f"{ratio:.2f}"), label
    kind = goal[0]
    if kind == "vs":
        _, ref, limit, text = goal
        if ref not in medians or medians[ref] <= 0:
            return "", f"{text}  (no {ref} in this run)"
        ratio = ms / medians[ref]
        goal = f"{text} (vs {ref})"
        return f"{ratio:.2f}", goal + ("" if limit is None or ratio <= limit else "  MISSED")
    if kind == "counter":
        _, key, limit, text = goal
        ratio = counters[name].get(key)
        text = text or labels[name]
        if ratio is None:
            return "", f"{text}  (no {key} counter)"
        return f"{ratio:.2f}", text + ("" if ratio <= limit else "  MISSED")
    if kind == "more":
        _, ref, limit, text = goal
        if ref not in medians:
            return "", f"{text}  (no {ref} in this run)"
        more = ms - medians[ref]
        return f"{more:+.1f} ms", f"{text} (vs {ref})" + ("" if more <= limit else "  MISSED")
    if kind == "rate":
        _, key, least, text = goal
        value = counters[name].get(key)
        if value is None:
            return "", f"{text}  (no {key} counter)"
        return f"{value:.0f}", text + ("" if value >= least else "  MISSED")
    _, limit, text = goal
    return "", text + ("" if ms <= limit else "  MISSED")


def extras(c):
    out = []
    if "bytes_per_second" in c:
        out.append(f"{c['bytes_per_second'] / 1e6:.0f} MB/s")
    if "rss_mb" in c:
        out.append(f"rss {c['rss_mb']:.0f} MB")
    if "total_peak_MB" in c:
        out.append(f"explorer {c['explorer_peak_MB']:.0f} MB + helper {c['helper_peak_MB']:.0f} MB")
    return ", ".join(out)


def main():
    medians, labels, counters = load(sys.argv[1] if len(sys.argv) > 1 else "build/bench-results")
    rows = []
    for name, ms in medians.items():
        ratio, goal = judge(name, ms, medians, labels, counters)
        rows.append((name, f"{ms:.3f} ms", ratio, extras(counters[name]), goal))
    for label, big, big_n, small, small_n, limit, text in PER_ENTRY:
        if medians.get(big) and medians.get(small):
            ratio = (medians[big] / big_n) / (medians[small] / small_n)
            rows.append((label, "", f"{ratio:.2f}", "", text + ("" if ratio <= limit else "  MISSED")))
    headers = ("workload", "median", "ratio", "throughput", "goal")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line.rstrip())
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    missed = sum(1 for r in rows if r[4].endswith("MISSED"))
    print(f"\n{len(rows)} rows, {missed} goals missed")


if __name__ == "__main__":
    main()
