#!/usr/bin/python3
"""Composite a document through psd-tools with only some layers shown.

Usage:
    /usr/bin/python3 psd_composite.py FILE OUT_PREFIX [SHOWN ...]

Each SHOWN is a list of layer names separated by newlines; composite i is
written to OUT_PREFIX<i>.npy. Every group takes part; of the other layers only
those named are shown (an empty SHOWN shows the document as its own visibility
says). A SHOWN whose first name is "!" hides the layers and groups named after
it and shows the rest as the document's visibility says. Each composite covers
the canvas as a float32 array of height rows and width x 4 columns: red, green,
blue and alpha of each pixel in 0..1, the colour unpremultiplied (0 where the
alpha is 0).
"""
import sys

import numpy as np
from psd_tools import PSDImage
from psd_tools.composite import composite


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    psd = PSDImage.open(argv[1])
    for index, shown_names in enumerate(argv[3:]):
        names = set(n for n in shown_names.split("\n") if n)
        if "!" in names:
            def shown(layer, hidden=names):
                return layer.is_visible() and layer.name not in hidden
        elif names:
            def shown(layer, names=names):
                return layer.is_group() or layer.name in names
        else:
            def shown(layer):
                return layer.is_visible()
        color, _, alpha = composite(psd, color=0.0, alpha=0.0, viewport=psd.viewbox, layer_filter=shown, force=True)
        if color.shape[2] == 1:
            color = np.repeat(color, 3, axis=2)
        color = np.where(alpha > 0, color, 0.0)
        rgba = np.concatenate((color, alpha), axis=2).astype(np.float32)
        np.save(f"{argv[2]}{index}.npy", rgba.reshape(rgba.shape[0], rgba.shape[1] * 4))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
