#!/usr/bin/python3
"""End-to-end check of `marlock asset`: PNG frames -> .anim -> PNG frames, PNG -> binary image -> PNG,
compared with PIL's decoding of the sources; bad input gives exit status 1 or 2 and a message.

assets_test.py MARLOCK WORK_DIR"""
import struct
import subprocess
import sys

from PIL import Image

marlock, work = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run([marlock, "asset", *args], capture_output=True, text=True)


def check(cond, what):
    if not cond:
        failures.append(what)


def lum(r, g, b):
    return (r * 77 + g * 150 + b * 29) >> 8


# Three 16 x 8 frames.
frames = []
for n in range(3):
    im = Image.new("RGB", (16, 8))
    for y in range(8):
        for x in range(16):
            im.putpixel((x, y), ((x * 16 + n * 40) % 256, (y * 32) % 256, (x * y * 3 + n) % 256))
    path = f"{work}/f{n}.png"
    im.save(path)
    frames.append(path)

for fmt, bpp in (("RGB888", 3), ("L8", 1)):
    anim = f"{work}/{fmt}.anim"
    r = run("anim", anim, *frames, "--fps", "12", "--format", fmt)
    check(r.returncode == 0, f"anim {fmt}: {r.stderr}")
    data = open(anim, "rb").read()
    check(struct.unpack("<7I", data[:28]) == (105, 0, 12, bpp, 16, 8, 3), f"anim {fmt} header")
    check(len(data) == 28 + 3 * 16 * 8 * bpp, f"anim {fmt} size")
    r = run("topng", anim, f"{work}/{fmt}-back.png")
    check(r.returncode == 0, f"topng {fmt}: {r.stderr}")
    for n in range(3):
        src = Image.open(frames[n]).convert("RGB")
        back = Image.open(f"{work}/{fmt}-back-{n:03d}.png").convert("RGB")
        for y in range(8):
            for x in range(16):
                p = src.getpixel((x, y))
                want = p if bpp == 3 else (lum(*p),) * 3
                if back.getpixel((x, y)) != want:
                    failures.append(f"{fmt} frame {n} pixel {x},{y}: {back.getpixel((x, y))} != {want}")
                    break

# PNG with alpha -> ARGB8888 binary image -> PNG: the same RGBA.
rgba = Image.new("RGBA", (5, 3))
for y in range(3):
    for x in range(5):
        rgba.putpixel((x, y), (x * 50, y * 80, 200, x * 60))
rgba.save(f"{work}/icon.png")
check(run("image", f"{work}/icon.png", f"{work}/icon.bin", "--format", "ARGB8888").returncode == 0, "image")
bin_data = open(f"{work}/icon.bin", "rb").read()
check(bin_data[:12] == bytes([0x19, 0x10, 0, 0, 5, 0, 3, 0, 20, 0, 0, 0]), "binary image header")
check(run("topng", f"{work}/icon.bin", f"{work}/icon-back.png").returncode == 0, "topng image")
check(list(Image.open(f"{work}/icon-back.png").convert("RGBA").getdata()) == list(rgba.getdata()), "image round trip")

# Bad input.
Image.new("RGB", (4, 4)).save(f"{work}/small.png")
r = run("anim", f"{work}/x.anim", frames[0], f"{work}/small.png")
check(r.returncode == 1 and "frame 1 is 4x4" in r.stderr, f"frame size mismatch: {r.returncode} {r.stderr}")
check(run("anim", f"{work}/x.anim", frames[0], "--fps", "101").returncode == 2, "fps 101 is a usage error")
open(f"{work}/bad.bin", "wb").write(b"\x18" + bytes(20))
r = run("topng", f"{work}/bad.bin", f"{work}/bad.png")
check(r.returncode == 1 and "bad magic" in r.stderr, f"bad magic: {r.stderr}")
open(f"{work}/short.anim", "wb").write(struct.pack("<7I", 105, 0, 10, 3, 2, 2, 2) + bytes(23))
r = run("topng", f"{work}/short.anim", f"{work}/short.png")
check(r.returncode == 1 and "expected 52" in r.stderr, f"short anim: {r.stderr}")

for f in failures:
    print(f)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
