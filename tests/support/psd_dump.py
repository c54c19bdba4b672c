#!/usr/bin/python3
"""Dump the structure and pixels of a PSD/PSB file, as psd-tools reads it.

Usage:
    /usr/bin/python3 psd_dump.py FILE OUTDIR [--no-pixels]

Writes OUTDIR/dump.json and, unless --no-pixels is given, one .npy file per
decoded channel (OUTDIR/record<i>_ch<id>.npy, native byte order: uint8,
uint16 or float32) plus OUTDIR/icc.bin when the file embeds an ICC profile.
The C++ side reads all of it through tests/support/PsdDump.h.

dump.json:
  header     version (1 PSD, 2 PSB), channels, width, height, depth, color_mode
  color_mode_data_length
  resources  ids (in file order), icc_length (or null), resolution {...},
             version_info {version, has_composite, writer, reader,
             file_version} (or null)
  records    every layer record in file order (bottom-most first):
             name (the "luni" name when present), pascal_name, top, left,
             bottom, right, blend_mode (4-char key), opacity, clipping,
             visible, transparency_protected, pixel_data_irrelevant,
             tagged_blocks (keys in order), section {type, blend_mode} or
             null, locked (from "lspf") or null, reference_point or null,
             mask {top, left, bottom, right, default_color, relative,
             disabled, parameters} or null, channels [{id, compression,
             length, width, height, file}]
  tree       the layer tree as psd-tools builds it, bottom-most layer first
             at every level (psd-tools' own order):
             {name, kind, visible, blend_mode, record, children}
  merged     compression, all_zero (null with --no-pixels)
"""
import json
import os
import sys

import numpy as np
from psd_tools import PSDImage
from psd_tools.constants import Resource, Tag


def channel_size(record, channel_id):
    mask = record.mask_data
    if channel_id == -2 and mask is not None:
        return mask.right - mask.left, mask.bottom - mask.top
    if channel_id == -3 and mask is not None and mask.real_left is not None:
        return mask.real_right - mask.real_left, mask.real_bottom - mask.real_top
    return record.right - record.left, record.bottom - record.top


def decode_channel(data, width, height, depth, version):
    raw = data.get_data(width, height, depth, version)
    dtype = {8: ">u1", 16: ">u2", 32: ">f4"}[depth]
    native = {8: np.uint8, 16: np.uint16, 32: np.float32}[depth]
    return np.frombuffer(raw, dtype=dtype).astype(native).reshape(height, width)


def enum_value(value):
    return getattr(value, "value", value)


def block_data(record, key):
    blocks = record.tagged_blocks
    if blocks is None or key not in blocks:
        return None
    return blocks.get_data(key)


def dump_record(index, record, channels, header, outdir, pixels):
    section = block_data(record, Tag.SECTION_DIVIDER_SETTING)
    locked = block_data(record, Tag.PROTECTED_SETTING)
    ref = block_data(record, Tag.REFERENCE_POINT)
    luni = block_data(record, Tag.UNICODE_LAYER_NAME)
    mask = record.mask_data
    entry = {
        "name": str(luni) if luni is not None else record.name,
        "pascal_name": record.name,
        "top": record.top,
        "left": record.left,
        "bottom": record.bottom,
        "right": record.right,
        "blend_mode": enum_value(record.blend_mode).decode("latin-1"),
        "opacity": record.opacity,
        "clipping": enum_value(record.clipping),
        "visible": bool(record.flags.visible),
        "transparency_protected": bool(record.flags.transparency_protected),
        "pixel_data_irrelevant": bool(record.flags.pixel_data_irrelevant),
        "tagged_blocks": [k.value.decode("latin-1") for k in record.tagged_blocks.keys()]
        if record.tagged_blocks is not None else [],
        "section": None,
        "locked": None,
        "reference_point": None,
        "mask": None,
        "channels": [],
    }
    if section is not None:
        entry["section"] = {
            "type": enum_value(section.kind),
            "blend_mode": enum_value(section.blend_mode).decode("latin-1")
            if section.blend_mode is not None else None,
        }
    if locked is not None:
        entry["locked"] = bool(int(locked) & 0x80000000)
    if ref is not None:
        entry["reference_point"] = [float(v) for v in ref]
    if mask is not None:
        params = None
        if mask.parameters is not None:
            params = {
                "user_mask_density": mask.parameters.user_mask_density,
                "user_mask_feather": mask.parameters.user_mask_feather,
                "vector_mask_density": mask.parameters.vector_mask_density,
                "vector_mask_feather": mask.parameters.vector_mask_feather,
            }
        entry["mask"] = {
            "top": mask.top,
            "left": mask.left,
            "bottom": mask.bottom,
            "right": mask.right,
            "default_color": mask.background_color,
            "relative": bool(mask.flags.pos_relative_to_layer),
            "disabled": bool(mask.flags.mask_disabled),
            "parameters": params,
        }
    for info, data in zip(record.channel_info, channels):
        width, height = channel_size(record, info.id)
        item = {
            "id": int(enum_value(info.id)),
            "compression": int(enum_value(data.compression)),
            "length": info.length,
            "width": width,
            "height": height,
            "file": None,
        }
        if pixels:
            # A channel without pixels is decoded too: a reader has to accept it.
            plane = decode_channel(data, width, height, header.depth, header.version)
            if width > 0 and height > 0:
                name = "record%d_ch%d.npy" % (index, item["id"])
                np.save(os.path.join(outdir, name), plane)
                item["file"] = name
        entry["channels"].append(item)
    return entry


def dump_tree(layers, record_index):
    result = []
    for layer in layers:
        # As scripts read it: a group whose "lsct" block lacks its key would read None here.
        blend = layer.blend_mode
        if blend is None:
            raise ValueError("psd-tools reads no blend mode for layer %r" % layer.name)
        node = {
            "name": layer.name,
            "kind": layer.kind,
            "visible": bool(layer.visible),
            "blend_mode": enum_value(blend).decode("latin-1"),
            "record": record_index.get(id(layer._record)),
            "children": dump_tree(layer, record_index) if layer.is_group() else [],
        }
        result.append(node)
    return result


def main(argv):
    pixels = "--no-pixels" not in argv
    args = [a for a in argv[1:] if a != "--no-pixels"]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    path, outdir = args
    os.makedirs(outdir, exist_ok=True)
    psd = PSDImage.open(path)
    raw = psd._record
    header = raw.header

    records = []
    record_index = {}
    for index, (record, channels) in enumerate(raw._iter_layers()):
        record_index[id(record)] = index
        records.append(dump_record(index, record, channels, header, outdir, pixels))

    resources = raw.image_resources
    icc = resources.get_data(Resource.ICC_PROFILE) if Resource.ICC_PROFILE in resources else None
    if icc is not None and pixels:
        with open(os.path.join(outdir, "icc.bin"), "wb") as f:
            f.write(icc)
    resolution = None
    if Resource.RESOLUTION_INFO in resources:
        res = resources.get_data(Resource.RESOLUTION_INFO)
        resolution = {
            "horizontal": res.horizontal / 65536.0,
            "horizontal_unit": res.horizontal_unit,
            "width_unit": res.width_unit,
            "vertical": res.vertical / 65536.0,
            "vertical_unit": res.vertical_unit,
            "height_unit": res.height_unit,
        }

    version_info = None
    if Resource.VERSION_INFO in resources:
        info = resources.get_data(Resource.VERSION_INFO)
        version_info = {
            "version": info.version,
            "has_composite": bool(info.has_composite),
            "writer": info.writer,
            "reader": info.reader,
            "file_version": info.file_version,
        }

    all_zero = None
    if pixels:
        data = raw.image_data.get_data(header, split=False)
        all_zero = not any(data)

    result = {
        "header": {
            "version": header.version,
            "channels": header.channels,
            "width": header.width,
            "height": header.height,
            "depth": header.depth,
            "color_mode": int(enum_value(header.color_mode)),
        },
        "color_mode_data_length": len(raw.color_mode_data.value),
        "resources": {
            "ids": [int(enum_value(k)) for k in resources.keys()],
            "icc_length": len(icc) if icc is not None else None,
            "resolution": resolution,
            "version_info": version_info,
        },
        "records": records,
        "tree": dump_tree(psd, record_index),
        "merged": {"compression": int(enum_value(raw.image_data.compression)), "all_zero": all_zero},
    }
    with open(os.path.join(outdir, "dump.json"), "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
