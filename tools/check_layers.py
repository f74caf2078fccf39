#!/usr/bin/env python3
"""Checks that every file under src/ includes only from its own layer or below:
support and glib at the ground, then call and settings, then access and webview, then bridge, then
modules, then app. Prints each include that runs up the layers; exits 1 when there is one."""
import pathlib
import re
import sys

LAYERS = {"support": 0, "glib": 0, "call": 1, "settings": 1, "access": 2, "webview": 2, "bridge": 3,
          "modules": 4, "app": 5}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"/]+)/[^"]+"', re.MULTILINE)


def upward_includes(source_root):
    found = []
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".inc"):
            continue
        layer = path.relative_to(source_root).parts[0]
        if layer not in LAYERS:
            continue
        for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            target = match.group(1)
            if target in LAYERS and LAYERS[target] > LAYERS[layer]:
                line = path.read_text(encoding="utf-8")[:match.start()].count("\n") + 1
                found.append(f"{path.relative_to(source_root.parent)}:{line}: "
                             f"{layer} includes from {target}, a layer above it")
    return found


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = upward_includes(root)
    print("\n".join(problems) or "every include looks down")
    sys.exit(1 if problems else 0)
