#!/usr/bin/env python3
"""Turns the samples of one bench/run into the table of figures.

  report.py SAMPLES OUT_MD COMMAND

SAMPLES holds "<key> <value>" lines (the benchmark programs' output, "#" lines are notes).
Prints the table and writes it, with the date, the command and the notes, to OUT_MD.
"""
import datetime
import platform
import statistics
import subprocess
import sys

MiB = 1 << 20


def load(path):
    samples, notes = {}, []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                notes.append(line[1:].strip())
                continue
            fields = line.split()
            if len(fields) != 2:
                continue
            try:
                samples.setdefault(fields[0], []).append(float(fields[1]))
            except ValueError:
                pass
    return samples, notes


class Figures:
    def __init__(self, samples):
        self.s = samples
        self.rows = []
        self.missing = []

    def med(self, key):
        v = self.s.get(key)
        return statistics.median(v) if v else None

    def ratio(self, num, den):
        """The ratio num/den from samples taken side by side. The i-th samples of the two keys
        come from the same round, and the programs that alternate take turns going first, so
        two consecutive rounds hold each order once: the ratio is the median over such blocks
        of two rounds of (sum of num) / (sum of den), which cancels an advantage of going first
        or second. The ratio of the medians when the counts differ."""
        a, b = self.s.get(num), self.s.get(den)
        if not a or not b:
            return None
        if len(a) != len(b):
            return statistics.median(a) / statistics.median(b)
        if len(a) < 2:
            return a[0] / b[0]
        blocks = [(a[i] + a[i + 1]) / (b[i] + b[i + 1]) for i in range(0, len(a) - 1, 2)]
        return statistics.median(blocks)

    def spread(self, key):
        v = self.s.get(key)
        return (min(v), max(v), len(v)) if v else None

    def row(self, figure, measured, baseline, ratio, target, ok):
        verdict = "n/a" if ok is None else ("pass" if ok else "MISS")
        self.rows.append((figure, measured, baseline, ratio, target, verdict))


def ms(x):
    return "%.2f ms" % (x * 1000) if x < 1 else "%.3f s" % x


def mbps(mb, secs):
    return "%.0f MB/s" % (mb / secs)


def build(f):
    # Download: throughput of TDownloadWorker against the bare loop, size by size.
    sizes = sorted({int(k.split(".")[-1]) for k in f.s if k.startswith("download.product.")})
    for mb in sizes:
        p, b = f.med("download.product.%d" % mb), f.med("download.bare.%d" % mb)
        c = f.med("curl.%d" % mb)
        if p is None or b is None:
            f.missing.append("download %d MB" % mb)
            continue
        ratio = f.ratio("download.bare.%d" % mb, "download.product.%d" % mb)
        bm = f.med("download.bare_main.%d" % mb)
        context = []
        if bm:
            context.append("main thread %s" % mbps(mb, bm))
        if c:
            context.append("curl %s" % mbps(mb, c))
        line = " (%s)" % ", ".join(context) if context else ""
        f.row("download %d MB" % mb, "%s, %s" % (ms(p), mbps(mb, p)),
              "bare loop on a thread %s, %s%s" % (ms(b), mbps(mb, b), line), "%.2f" % ratio, "≥ 0.95", ratio >= 0.95)
    # The worker's own costs around the body: to the first bytes in, and from the last byte to
    # its end on the GUI thread, all sizes together.
    pool = lambda prefix: [v for k, vs in f.s.items() if k.startswith(prefix) for v in vs]
    pf, bf, pa = pool("download.first_bytes.product."), pool("download.first_bytes.bare."), pool(
        "download.after_body.product.")
    if pf and bf and pa:
        f.row("download, around the body (all sizes)",
              "first bytes after %s, end %s after the last" % (ms(statistics.median(pf)), ms(statistics.median(pa))),
              "bare loop: first bytes after %s" % ms(statistics.median(bf)), "—", "report", None)
    if len(sizes) >= 2:
        # Time per MB at the largest size against the smallest: 1.0 is linear. The bare loop
        # shows what Wine and the line add; the ratio is what the program adds to that.
        lo, hi = sizes[0], sizes[-1]
        meds = [f.med("download.%s.%d" % (w, s)) for w in ("product", "bare") for s in (lo, hi)]
        if None not in meds:
            plo, phi, blo, bhi = meds
            pg, bg = (phi / hi) / (plo / lo), (bhi / hi) / (blo / lo)
            f.row("download growth %d→%d MB" % (lo, hi), "time per MB ×%.2f" % pg, "bare loop ×%.2f" % bg,
                  "%.2f" % (pg / bg), "≤ 1.10 (linear)", pg / bg <= 1.10)

    # Verification: the program's check of the package against one BCrypt SHA-256 pass over the
    # same file, size by size; then what is left of the check after the download that wrote it.
    vsizes = sorted({int(k.split(".")[-1]) for k in f.s if k.startswith("verify.check.")})
    caught = f.med("verify.altered_rejected")
    for mb in vsizes:
        v, h = f.med("verify.check.%d" % mb), f.med("verify.sha256.%d" % mb)
        if v is None or h is None:
            continue
        ratio = f.ratio("verify.check.%d" % mb, "verify.sha256.%d" % mb)
        f.row("verification %d MB" % mb, ms(v) + ("" if caught else " (altered package NOT rejected)"),
              "one BCrypt SHA-256 pass %s" % ms(h), "%.2f" % ratio, "≤ 1.5", ratio <= 1.5 and bool(caught))
    if not vsizes:
        f.missing.append("verification")
    dsizes = sorted({int(k.split(".")[-1]) for k in f.s if k.startswith("verify.after_download.")})
    for mb in dsizes:
        a, d = f.med("verify.after_download.%d" % mb), f.med("verify.download.%d" % mb)
        h = f.med("verify.sha256.%d" % mb)
        f.row("check after the download, %d MB" % mb, ms(a), "its download %s" % ms(d),
              "%.2f of a SHA-256 pass" % (a / h) if h else "—", "report (overlap)", None)

    # Memory: a whole install against the minimal window.
    base = f.med("startup.peak_ws.minimal")
    installs = sorted({int(k.split(".")[1]) for k in f.s
                       if k.startswith("install.") and k.endswith(".peak_ws") and k.split(".")[1].isdigit()})
    for mb in installs:
        peak = f.med("install.%d.peak_ws" % mb)
        if mb == installs[-1] and base:
            f.row("memory, install of %d MB (in the bench's harness)" % mb, "peak working set %.1f MB" % (peak / MiB),
                  "minimal window %.1f MB" % (base / MiB), "%.2f" % (peak / base), "≤ 1.5", peak / base <= 1.5)
    own = f.med("install.own.peak_ws")
    if own and base and installs:
        f.row("memory, install of %d MB by the program itself" % installs[-1],
              "peak working set %.1f MB" % (own / MiB), "minimal window %.1f MB" % (base / MiB),
              "%.2f" % (own / base), "≤ 1.5", own / base <= 1.5)
    floor = f.med("floor.peak_ws")
    if floor and base and installs:
        verified = f.med("floor.verified")
        f.row("memory floor of an install of %d MB" % installs[-1],
              "minimal window + WinHTTP download + WinVerifyTrust: %.1f MB%s" %
              (floor / MiB, "" if verified else " (check FAILED)"),
              "minimal window %.1f MB" % (base / MiB), "%.2f" % (floor / base), "report", None)
    if len(installs) >= 2:
        lo, hi = installs[0], installs[-1]
        plo, phi = f.med("install.%d.peak_ws" % lo), f.med("install.%d.peak_ws" % hi)
        f.row("memory growth %d→%d MB" % (lo, hi), "%.1f MB at %d MB" % (phi / MiB, hi),
              "%.1f MB at %d MB" % (plo / MiB, lo), "%.2f" % (phi / plo), "≤ 1.10 (flat)", phi / plo <= 1.10)
    if not installs:
        f.missing.append("memory")

    # Start-up to the first completed paint.
    p, b = f.med("startup.product"), f.med("startup.minimal")
    if p is not None and b is not None:
        n = len(f.s["startup.product"])
        r = f.ratio("startup.product", "startup.minimal")
        f.row("start-up (median of %d)" % n, ms(p), "minimal window %s" % ms(b), "%.2f" % r, "≤ 1.25", r <= 1.25)
    else:
        f.missing.append("start-up")
    sp, sb = f.med("startup.peak_ws.product"), f.med("startup.peak_ws.minimal")
    if sp and sb:
        f.row("memory at start-up", "peak working set %.1f MB" % (sp / MiB), "minimal window %.1f MB" % (sb / MiB),
              "%.2f" % (sp / sb), "report", None)

    # Against the peer, an NSIS installer with the Modern UI's welcome page, in the same rounds.
    p, b = f.med("peer.product"), f.med("peer.nsis")
    if p is not None and b is not None:
        n = len(f.s["peer.product"])
        r = f.ratio("peer.product", "peer.nsis")
        f.row("start-up against NSIS (median of %d)" % n, ms(p), "NSIS installer %s" % ms(b), "%.2f" % r, "≤ 0.8",
              r <= 0.8)
        pp, pb = f.med("peer.peak_ws.product"), f.med("peer.peak_ws.nsis")
        f.row("memory at start-up against NSIS", "peak working set %.1f MB" % (pp / MiB),
              "NSIS installer %.1f MB" % (pb / MiB), "%.2f" % (pp / pb), "< 1", pp < pb)
    else:
        f.missing.append("start-up against NSIS")

    # One full paint of step 3 against one BitBlt: composed off-screen and copied, and as the
    # window paints (both sides then include Wine's hand-over of the window's pixels).
    for key, base, label, blabel in (
            ("paint.compose", "paint.bitblt", "paint step 3, composed and copied", "one BitBlt 552×365"),
            ("paint.window", "paint.window_bitblt", "paint step 3, window paint", "a window painting one BitBlt")):
        p, b = f.med(key), f.med(base)
        if p is None or b is None:
            f.missing.append(label)
            continue
        n = len(f.s[key])
        r = f.ratio(key, base)
        extra = ""
        if key == "paint.compose" and f.med("paint.compose_changed") is not None:
            extra = " (%s after a change of the percentage)" % ms(f.med("paint.compose_changed"))
        f.row("%s (median of %d)" % (label, n), ms(p) + extra, "%s %s" % (blabel, ms(b)), "%.1f" % r, "≤ 5", r <= 5)

    # Idle CPU on step 1.
    cpu, wall = f.med("idle.cpu.product"), f.med("idle.wall.product")
    if cpu is not None and wall:
        share = cpu / wall * 100
        bcpu, bwall = f.med("idle.cpu.minimal"), f.med("idle.wall.minimal")
        base = "minimal window %.2f %%" % (bcpu / bwall * 100) if bcpu is not None and bwall else "—"
        f.row("idle, step 1, %.0f s" % wall, "%.0f ms CPU, %.2f %% of a core" % (cpu * 1000, share), base, "—",
              "≤ 0.5 %", share <= 0.5 and f.med("idle.alive.product") == 1)
    else:
        f.missing.append("idle")

    # Animation: CPU per poster change and per button fade, slowest frame against the interval.
    for name, label in (("poster", "poster change"), ("fade", "button fade")):
        cpu, busy = f.med("anim.%s.cpu" % name), f.med("anim.%s.busy" % name)
        worst, interval = f.med("anim.%s.worst_frame" % name), f.med("anim.%s.interval" % name)
        if None in (cpu, busy, worst, interval):
            f.missing.append(label)
            continue
        median = f.med("anim.%s.median_frame" % name)
        typical = ", median %s" % ms(median) if median is not None else ""
        f.row("animation, one %s" % label, "%.0f ms CPU (%.1f ms in handlers)" % (cpu * 1000, busy * 1000),
              "frame interval %.0f ms" % (interval * 1000), "slowest frame %s%s" % (ms(worst), typical),
              "report; frame < interval", worst < interval)

    # The picture decoder: stb_image (the program) against our own decoders (the program built with
    # them), start-up side by side, and the decoding of each page's pictures in one process.
    p, b = f.med("decoders.product"), f.med("decoders.own")
    if p is not None and b is not None:
        n = len(f.s["decoders.product"])
        r = f.ratio("decoders.product", "decoders.own")
        # The run's noise: how far the two halves of the same program's starts lie apart.
        own = sorted(f.s["decoders.own"])
        half = len(own) // 2
        noise = abs(statistics.median(own[half:]) - statistics.median(own[:half])) / b if half else 0
        f.row("start-up with stb_image (median of %d)" % n, ms(p), "our own decoders %s" % ms(b), "%.2f" % r,
              "≤ 1 + noise (%.2f)" % noise, r <= 1 + noise)
    else:
        f.missing.append("start-up with stb_image")
    pages = sorted({k.split(".", 2)[2] for k in f.s if k.startswith("decode.stb.")})
    for page in pages:
        p, b = f.med("decode.stb." + page), f.med("decode.own." + page)
        if p is None or b is None:
            continue
        f.row("decoding %s (median of %d)" % (page, len(f.s["decode.stb." + page])), ms(p), "our own decoders %s" % ms(b),
              "%.2f" % (p / b), "report", None)

    # Display scales (Wine's LogPixels): start-up and memory at 100 %, 150 % and 200 %, each
    # against the minimal window in the same rounds.
    for dpi, label in ((96, "100 %"), (144, "150 %"), (192, "200 %")):
        p, b = f.med("scale%d.product" % dpi), f.med("scale%d.minimal" % dpi)
        sp, sb = f.med("scale%d.peak_ws.product" % dpi), f.med("scale%d.peak_ws.minimal" % dpi)
        if p is None or b is None or not sp or not sb:
            f.missing.append("start-up at %s" % label)
            continue
        n = len(f.s["scale%d.product" % dpi])
        r = f.ratio("scale%d.product" % dpi, "scale%d.minimal" % dpi)
        f.row("start-up at %s (median of %d)" % (label, n), ms(p), "minimal window %s" % ms(b), "%.2f" % r,
              "report" if dpi != 96 else "as today (≤ 1.25)", None if dpi != 96 else r <= 1.25)
        f.row("memory at start-up at %s" % label, "peak working set %.1f MB" % (sp / MiB),
              "minimal window %.1f MB" % (sb / MiB), "%.2f" % (sp / sb), "report", None)
    s100, s200 = f.med("scale96.peak_ws.product"), f.med("scale192.peak_ws.product")
    if s100 and s200:
        f.row("memory at start-up, 200 % against 100 %", "%.1f MB" % (s200 / MiB), "%.1f MB" % (s100 / MiB),
              "%.2f" % (s200 / s100), "≤ 1.3", s200 / s100 <= 1.3)

    # Size.
    full, bare = f.med("size.exe"), f.med("size.exe_nopictures")
    if full is not None:
        f.row("size ZarviSetup.exe (both sets of pictures)", "%d bytes (%.0f KiB)" % (full, full / 1024), "—", "—",
              "≤ 2 MiB", full <= 2 * MiB)
    if bare is not None:
        f.row("size without pictures", "%d bytes (%.0f KiB)" % (bare, bare / 1024), "—", "—", "≤ 400 KiB",
              bare <= 400 * 1024)


PHASES = (("loader", "process start to the program's entry"), ("ole", "OLE (GDI+ path) / COM (WIC path)"),
          ("start", "GDI+ start-up / WIC factory"), ("first_decode", "first picture: codec loaded, decoded"),
          ("decode", "the same picture again: decoding alone"), ("dib", "copy into the GDI DIB"),
          ("text", "first caption: font loaded, drawn"), ("window", "main window and wizard made"),
          ("first_paint", "first paint"))
PATHS = (("gdiplus", "GDI+ decoder, GDI+ text"), ("wic", "WIC into the DIB, GDI text"),
         ("program", "the program as it starts"))


def phases(f):
    """The table of where the start-up goes (startup_phases), or None without samples."""
    if not any(k.startswith("phase.") for k in f.s):
        return None
    head = ["step"] + ["%s: ms, KB" % label for _, label in PATHS]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]

    def cell(path, step):
        t, m = f.med("phase.%s.%s.ms" % (path, step)), f.med("phase.%s.%s.kb" % (path, step))
        if t is None:
            return "—"
        return "%.1f ms" % t + (", %+.0f KB" % m if m is not None else "")

    for step, label in PHASES:
        lines.append("| %s | %s |" % (label, " | ".join(cell(p, step) for p, _ in PATHS)))
    peaks = ["%.1f MB" % (f.med("phase.%s.peak_kb" % p) / 1024) if f.med("phase.%s.peak_kb" % p) else "—"
             for p, _ in PATHS]
    lines.append("| peak working set at the first paint | %s |" % " | ".join(peaks))
    n = len(f.s.get("phase.program.loader.ms", []))
    return "Start-up step by step (startup_phases, median of %d runs each):\n\n" % n + "\n".join(lines)


def table(rows):
    head = ("figure", "measured", "baseline", "ratio", "target", "verdict")
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for r in rows:
        lines.append("| " + " | ".join(r) + " |")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    samples, notes = load(sys.argv[1])
    f = Figures(samples)
    build(f)
    text = table(f.rows)
    steps = phases(f)
    if steps:
        text += "\n\n" + steps
    print(text)
    for m in f.missing:
        print("no figure: %s" % m)
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("# Benchmark results\n\n")
        out.write("%s, `%s`, Wine %s, %s, %d cores\n\n" % (
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), sys.argv[3], wine.replace("wine-", ""),
            platform.machine(), len(__import__("os").sched_getaffinity(0))))
        out.write(text + "\n")
        if f.missing:
            out.write("\nNo figure: %s\n" % ", ".join(f.missing))
        out.write("\nSamples (key: count, min–max):\n\n")
        for k in sorted(samples):
            v = samples[k]
            out.write("- %s: %d, %.6g–%.6g\n" % (k, len(v), min(v), max(v)))
        if notes:
            out.write("\nNotes from the programs:\n\n")
            for n in notes:
                out.write("- %s\n" % n)
    return 1 if f.missing else 0


if __name__ == "__main__":
    sys.exit(main())
