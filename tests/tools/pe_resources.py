#!/usr/bin/python3
"""Prints the resources of a Windows executable as Explorer and Windows read them, as JSON.

    pe_resources.py FILE.exe

{"versions": [{"CompanyName": ..., "FileDescription": ..., ...}, ...],  one per version resource
 "icons": [[16, 32, ...], ...],                                         sizes of each icon group
 "manifests": ["<?xml ...", ...]}

Read from the file's own resource section (no Windows tool needed), so a test can tell the
program's resources from those a linked library brought along.
"""

import json
import struct
import sys

RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def resources(data):
    """Yields (type, data) of each resource in the PE image DATA."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    if rsrc_rva == 0:
        return
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError("address 0x%x outside every section" % rva)

    base = offset(rsrc_rva)

    def walk(directory, depth, kind):
        named, ids = struct.unpack_from("<12xHH", data, base + directory)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if depth == 0:
                kind = None if name & 0x80000000 else name
            if target & 0x80000000:
                yield from walk(target & 0x7FFFFFFF, depth + 1, kind)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                yield kind, data[offset(rva):offset(rva) + size]

    yield from walk(0, 0, None)


def version_strings(blob):
    """The StringFileInfo values of a VS_VERSIONINFO, as name: value."""
    words = [w for w in blob.decode("utf-16-le", "replace").split("\0") if w.strip()]
    names = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
             "OriginalFilename", "ProductName", "ProductVersion", "LegalCopyright", "Comment")
    # Each key follows its entry's three header words (length, value length, type).
    found = {}
    for i, w in enumerate(words[:-1]):
        for name in names:
            if w == name or (w.endswith(name) and len(w) - len(name) <= 3):
                found[name] = words[i + 1]
    return found


def icon_sizes(blob):
    count = struct.unpack_from("<H", blob, 4)[0]
    return sorted((blob[6 + 14 * i] or 256) for i in range(count))


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    found = {"versions": [], "icons": [], "manifests": []}
    for kind, blob in resources(data):
        if kind == RT_VERSION:
            found["versions"].append(version_strings(blob))
        elif kind == RT_GROUP_ICON:
            found["icons"].append(icon_sizes(blob))
        elif kind == RT_MANIFEST:
            found["manifests"].append(blob.decode("utf-8", "replace"))
    json.dump(found, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
