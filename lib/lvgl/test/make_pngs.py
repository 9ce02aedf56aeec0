#!/usr/bin/python3
"""Writes PNG test pictures of every PNG colour type PIL makes, and next to each the RGBA pixels PIL
decodes from it (<name>.rgba): the reference for the firmware's PNG decoder.

make_pngs.py OUT_DIR"""
import sys

from PIL import Image

out = sys.argv[1]
W, H = 13, 9


def base():
    im = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), ((x * 19) % 256, (y * 29) % 256, (x * y * 7) % 256, (x * 20 + y * 3) % 256))
    return im


cases = {
    "rgba": base(),
    "rgb": base().convert("RGB"),
    "grey": base().convert("L"),
    "grey_alpha": base().convert("LA"),
    "palette": base().convert("RGB").quantize(7),
    "one_bit": base().convert("L").point(lambda v: 255 if v > 100 else 0).convert("1"),
}
for name, im in cases.items():
    path = f"{out}/{name}.png"
    im.save(path)
    with Image.open(path) as back:
        open(f"{out}/{name}.rgba", "wb").write(back.convert("RGBA").tobytes())
base().convert("RGB").save(f"{out}/interlaced.png", interlace=1)
with Image.open(f"{out}/interlaced.png") as back:
    open(f"{out}/interlaced.rgba", "wb").write(back.convert("RGBA").tobytes())
print("ok")
