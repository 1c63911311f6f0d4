#!/usr/bin/env python3
"""The component tree of the configuration page (product/component_tree.txt)
turned into the table setup builds in:

    gen-component-tree.py PRODUCT_DIR OUT.cpp

Each table row is (text string id, component index or -1, first child,
child count, description string id or 0); the children of an entry are
consecutive rows, the top entries come first. A row that does not fit ends
the run with "FILE:LINE: what is wrong"."""

import os
import sys


def rows(path, columns):
    out = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            if len(fields) != columns:
                sys.exit(f"{path}:{number}: {len(fields)} fields, expected {columns}")
            out.append((number, fields))
    return out


def main():
    product, out_path = sys.argv[1:3]
    components = {fields[1]: int(fields[0]) for _, fields in rows(os.path.join(product, "components.txt"), 6)}
    tree_path = os.path.join(product, "component_tree.txt")
    entries = {}
    order = []
    used = set()
    for number, (name, parent, component, text, description) in rows(tree_path, 5):
        where = f"{tree_path}:{number}"
        if name in entries:
            sys.exit(f"{where}: entry {name} is listed twice")
        if parent != "-" and parent not in entries:
            sys.exit(f"{where}: parent {parent} is not listed before it")
        if component != "-" and component not in components:
            sys.exit(f"{where}: unknown component {component}")
        if component in used:
            sys.exit(f"{where}: component {component} has two entries")
        if component != "-":
            used.add(component)
        if not text.isdigit() or not (description == "-" or description.isdigit()):
            sys.exit(f"{where}: texts are string ids")
        entries[name] = {"parent": None if parent == "-" else parent,
                         "component": components.get(component, -1), "text": int(text),
                         "description": 0 if description == "-" else int(description), "children": []}
        if parent != "-":
            entries[parent]["children"].append(name)
        order.append(name)
    # Rows: the top entries, then, entry by entry in that order, their children.
    table = [n for n in order if entries[n]["parent"] is None]
    index = 0
    while index < len(table):
        entry = entries[table[index]]
        entry["first"] = len(table) if entry["children"] else 0
        table += entry["children"]
        index += 1
    lines = ['#include "ui/component_tree.h"', "", "extern const ComponentTreeEntry kComponentTree[] = {"]
    for name in table:
        e = entries[name]
        lines.append(f'    {{{e["text"]}, {e["component"]}, {e["first"]}, {len(e["children"])}, '
                     f'{e["description"]}}},  // {name}')
    lines += ["};", f"extern const std::uint32_t kComponentTreeSize = {len(table)};",
              f"extern const std::uint32_t kComponentTreeTopCount = "
              f"{sum(1 for n in table if entries[n]['parent'] is None)};", ""]
    with open(out_path, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
