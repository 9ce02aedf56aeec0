#!/usr/bin/python3
# Wall time and peak memory of the tool's long operations on a package of SIZE MiB (default 256):
# pkg build (streamed), pkg verify (temporary card sized to the package), sd stage, fs put and fs get.
# Usage: marlock_bench [MARLOCK] [SIZE_MIB]
import os
import subprocess
import sys
import tempfile
import time

MARLOCK = sys.argv[1] if len(sys.argv) > 1 else "@MARLOCK@"
SIZE_MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 256


def run(*args):
    """Runs the tool; returns (wall seconds, peak resident KiB of that process)."""
    start = time.monotonic()
    child = subprocess.Popen([MARLOCK, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"marlock {' '.join(args)} failed: {child.stderr.read().decode()}")
    return wall, usage.ru_maxrss


def main():
    with tempfile.TemporaryDirectory(prefix="marlock-bench.") as d:
        res = os.path.join(d, "res")
        os.makedirs(os.path.join(res, "assets"))
        with open(os.path.join(d, "stage.bin"), "wb") as f:
            f.write(os.urandom(512 * 1024))
        # One large file and a thousand small ones.
        with open(os.path.join(res, "big.bin"), "wb") as f:
            for _ in range(SIZE_MIB - 4):
                f.write(os.urandom(1 << 20))
        for i in range(1000):
            with open(os.path.join(res, "assets", f"a{i:04}.bin"), "wb") as f:
                f.write(os.urandom(4096))
        pkg = os.path.join(d, "pkg")
        card = os.path.join(d, "card.img")
        rows = [
            ("pkg build", run("pkg", "build", pkg, "--stage", os.path.join(d, "stage.bin"), "--resources", res)),
            ("pkg verify (folder)", run("pkg", "verify", pkg)),
            ("sd create", run("sd", "create", card, "--size", f"{SIZE_MIB + 512}M")),
            ("sd stage", run("sd", "stage", card, pkg)),
            ("pkg verify (card)", run("pkg", "verify", card)),
            ("fs put", run("fs", "put", os.path.join(res, "big.bin"), card + ":1:/big.bin")),
            ("fs get", run("fs", "get", card + ":1:/big.bin", os.path.join(d, "back.bin"))),
        ]
        print(f"marlock on a package of {SIZE_MIB} MiB ({SIZE_MIB - 4} MiB file + 1000 x 4 KiB)")
        print(f"{'operation':<22}{'wall s':>9}{'MiB/s':>9}{'peak MiB':>10}")
        for name, (wall, peak) in rows:
            print(f"{name:<22}{wall:>9.2f}{SIZE_MIB / wall if wall else 0:>9.0f}{peak / 1024:>10.1f}")


main()
