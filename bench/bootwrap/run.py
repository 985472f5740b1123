"""Benchmark of the host image tools on a large image: bootwrap's ZIP stage against
gzip -9, bootwrap's in-place header insertion against cp, and trimpad's cut and
pad against cp and equivalent head/dd commands. Prints best-of-N times and ratios."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1024 * 1024


def make_image(path, size):
    """A deterministic image that compresses like an OS image: code-like runs
    built from a small pool of snippets, zero-filled areas, and incompressible
    resources, interleaved in 1 MiB pieces."""
    rng = random.Random(168)
    pool = [rng.randbytes(rng.randint(8, 64)) for _ in range(512)]
    with open(path, "wb") as out:
        written = 0
        while written < size:
            piece = min(MIB, size - written)
            kind = rng.random()
            if kind < 0.55:
                data = bytearray()
                while len(data) < piece:
                    data += b"".join(rng.choices(pool, k=256))
                data = bytes(data[:piece])
            elif kind < 0.75:
                data = bytes(piece)
            else:
                data = rng.randbytes(piece)
            out.write(data)
            written += piece


def best_time(command, repeat, prepare=None, shell=False, cwd=None):
    """Best wall time of `repeat` runs. Before each run the outputs are reset and
    the page cache is written back, so no run pays for the previous one's writes."""
    best = None
    for _ in range(repeat):
        if prepare:
            prepare()
        os.sync()
        start = time.perf_counter()
        subprocess.run(command, check=True, shell=shell, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bench", "bin"),
                        help="folder with bootwrap and trimpad (an optimised build)")
    parser.add_argument("--size-mib", type=int, default=64, help="image size in MiB")
    parser.add_argument("--repeat", type=int, default=5, help="runs per command; the best counts")
    parser.add_argument("--work", default=None, help="folder for the scratch files (default: a temporary one)")
    args = parser.parse_args()

    bootwrap = os.path.join(args.bin, "bootwrap")
    trimpad = os.path.join(args.bin, "trimpad")
    for tool in (bootwrap, trimpad):
        if not os.access(tool, os.X_OK):
            sys.exit("not found: %s (build the bench preset first, see README.md)" % tool)

    size = args.size_mib * MIB
    work = tempfile.mkdtemp(prefix="bootwrap-bench-", dir=args.work)
    try:
        image = os.path.join(work, "image.raw")
        target = os.path.join(work, "target.img")
        reference = os.path.join(work, "reference.img")
        make_image(image, size)
        outputs = [target, target + ".gz", reference, os.path.join(work, "reference.gz")]

        def clean():
            for path in outputs:
                if os.path.exists(path):
                    os.remove(path)

        def verify_same(tool_command, reference_command):
            clean()
            quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(tool_command, **quiet)
            subprocess.run(reference_command, shell=True, cwd=work, **quiet)
            assert same(target, reference), "%s differs from %s" % (tool_command, reference_command)

        def fresh():
            clean()
            shutil.copyfile(image, target)

        segment_list = ["0x80001000", "1", "0x80001000", "%#x" % size]
        results = []

        # ZIP: header placed over the start, image compressed, header written in front of the stream.
        zip_time = best_time([bootwrap, "ZIP", *segment_list, target], args.repeat, fresh)
        zipped = os.path.getsize(target + ".gz")
        gzip_time = best_time("gzip -9 -c image.raw > reference.gz", args.repeat, clean, shell=True, cwd=work)
        results.append(("bootwrap ZIP", zip_time, "gzip -9 -c", gzip_time, 1.05))

        # Insertion: the header alone goes to standard output, then in front of the file in place.
        insert_time = best_time([bootwrap, "-o", target, *segment_list], args.repeat, fresh)
        cp_time = best_time(["cp", image, reference], args.repeat, clean)
        results.append(("bootwrap insertion", insert_time, "cp", cp_time, 1.5))
        fresh()
        subprocess.run([bootwrap, "-o", target, *segment_list], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            f.seek(512)
            with open(image, "rb") as g:
                assert f.read() == g.read(), "insertion changed the image"

        # trimpad: cut the last MiB (the same bytes as head -c), cut 512 bytes near the start,
        # pad by one MiB of zero bytes (the same bytes as dd of the file and of /dev/zero).
        keep = size - MIB
        cut_tail = best_time([trimpad, image, target, "%x" % keep, str(MIB)], args.repeat, clean)
        head_time = best_time("head -c %d image.raw > reference.img" % keep, args.repeat, clean, shell=True,
                              cwd=work)
        verify_same([trimpad, image, target, "%x" % keep, str(MIB)],
                    "head -c %d image.raw > reference.img" % keep)
        results.append(("trimpad cut (tail)", cut_tail, "head -c", head_time, None))
        results.append(("trimpad cut (tail)", cut_tail, "cp", cp_time, 1.5))

        cut_start = best_time([trimpad, image, target, "200", "512"], args.repeat, clean)
        results.append(("trimpad cut (512 B)", cut_start, "cp", cp_time, 1.5))

        padded = size + MIB
        pad_time = best_time([trimpad, image, target, "0", str(padded), "-p0x00"], args.repeat, clean)
        dd_command = ("dd if=image.raw of=reference.img bs=1M status=none && "
                      "dd if=/dev/zero bs=1M count=1 status=none >> reference.img")
        dd_time = best_time(dd_command, args.repeat, clean, shell=True, cwd=work)
        verify_same([trimpad, image, target, "0", str(padded), "-p0x00"], dd_command)
        results.append(("trimpad pad (+1 MiB)", pad_time, "dd", dd_time, None))
        results.append(("trimpad pad (+1 MiB)", pad_time, "cp", cp_time, 1.5))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("image: %d MiB, gzip stream %.1f MiB (%.0f%%), best of %d runs" %
          (args.size_mib, zipped / MIB, 100.0 * zipped / size, args.repeat))
    print("%-22s %9s  %-12s %9s  %6s  %s" % ("tool", "seconds", "reference", "seconds", "ratio", "goal"))
    failed = False
    for name, tool_time, ref_name, ref_time, goal in results:
        ratio = tool_time / ref_time
        verdict = ""
        if goal is not None:
            met = ratio <= goal
            failed = failed or not met
            verdict = "<= %.2fx %s" % (goal, "met" if met else "MISSED")
        print("%-22s %9.3f  %-12s %9.3f  %5.2fx  %s" % (name, tool_time, ref_name, ref_time, ratio, verdict))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
