#!/usr/bin/python3
"""Tell whether two PSD/PSB files read the same through psd-tools.

Usage:
    /usr/bin/python3 psd_compare.py FILE_A FILE_B [--no-composite]

Compares the canvas, the layer tree (names, kinds, visibility, blend modes,
opacity, bounds), the pixels of every layer, every mask expanded over the
canvas with its default colour (so a mask that holds only part of the canvas
equals a full-canvas mask with the same values), and the composite of the
whole document. Prints one line per difference (at most 50) and exits with 1
when there is any, 0 when the documents read the same.
"""
import sys

import numpy as np
from psd_tools import PSDImage
from psd_tools.composite import composite


def expanded_mask(layer, width, height):
    mask = layer.mask
    if mask is None:
        return None
    full = np.full((height, width), mask.background_color / 255.0, dtype=np.float64)
    data = layer.numpy("mask", real_mask=False)
    if data is None or mask.width == 0 or mask.height == 0:
        return full
    data = data.reshape(mask.height, mask.width)
    top, left = mask.top, mask.left
    y0, x0 = max(top, 0), max(left, 0)
    y1, x1 = min(top + mask.height, height), min(left + mask.width, width)
    full[y0:y1, x0:x1] = data[y0 - top:y1 - top, x0 - left:x1 - left]
    return full


def describe(layer):
    return "/".join(p.name for p in reversed(list(parents(layer))))


def parents(layer):
    while layer is not None and not isinstance(layer, PSDImage):
        yield layer
        layer = layer.parent


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    with_composite = "--no-composite" not in argv
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    a, b = PSDImage.open(args[0]), PSDImage.open(args[1])
    differences = []

    def differ(text):
        differences.append(text)

    if (a.width, a.height, a.depth) != (b.width, b.height, b.depth):
        differ(f"canvas {a.width}x{a.height}@{a.depth} != {b.width}x{b.height}@{b.depth}")
    layers_a, layers_b = list(a.descendants()), list(b.descendants())
    if len(layers_a) != len(layers_b):
        differ(f"{len(layers_a)} layers != {len(layers_b)} layers")
    for la, lb in zip(layers_a, layers_b):
        where = describe(la)
        for field in ("name", "kind", "visible", "blend_mode", "opacity", "bbox"):
            va, vb = getattr(la, field), getattr(lb, field)
            if va != vb:
                differ(f"{where}: {field} {va!r} != {vb!r}")
        if not la.is_group() and not lb.is_group():
            pa, pb = la.numpy(), lb.numpy()
            if (pa is None) != (pb is None) or (pa is not None and not np.array_equal(pa, pb)):
                differ(f"{where}: pixels differ")
        ma, mb = expanded_mask(la, a.width, a.height), expanded_mask(lb, b.width, b.height)
        if (ma is None) != (mb is None):
            differ(f"{where}: mask present in one document only")
        elif ma is not None:
            if ma.shape != mb.shape or not np.array_equal(ma, mb):
                count = int(np.count_nonzero(ma != mb)) if ma.shape == mb.shape else -1
                differ(f"{where}: expanded masks differ ({count} samples)")
            if la.mask.disabled != lb.mask.disabled:
                differ(f"{where}: mask disabled {la.mask.disabled} != {lb.mask.disabled}")
    if with_composite:
        ca, cb = composite(a, force=True), composite(b, force=True)
        for name, xa, xb in zip(("colour", "shape", "alpha"), ca, cb):
            if xa.shape != xb.shape or not np.array_equal(xa, xb):
                differ(f"composite {name} differs")
    for line in differences[:50]:
        print(line)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
