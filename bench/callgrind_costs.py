#!/usr/bin/env python3
"""Reads callgrind output files (one thread each) and prints the costs that
bench/instructions.sh needs.

  callgrind_costs.py total FILE
      the file's total of instructions (Ir)
  callgrind_costs.py functions FILE
      one line per function: inclusive cost, self cost, calls, name (tab-separated)

Only the event Ir is read (the first event of the file). A call's cost line gives the
inclusive cost of that call; a function's inclusive cost is its self cost plus the costs
of the calls it makes (a recursive function counts its nested calls again, as
callgrind_annotate does)."""
import re
import sys

NAME_RE = re.compile(r"^\((\d+)\)(?: (.*))?$")


def read_name(table, text):
    """A compressed name: "(id) name" defines id, "(id)" refers to it."""
    m = NAME_RE.match(text)
    if not m:
        return text
    key, name = m.group(1), m.group(2)
    if name is not None:
        table[key] = name
        return name
    return table.get(key, "(" + key + ")")


def parse(path):
    """Returns (total, {name: [inclusive, self, calls]})."""
    names = {}
    costs = {}
    total = None
    fn = None
    pending_call = None  # (callee, count) awaiting its cost line
    callee = None
    positions = 1  # position columns before the costs ("positions: instr line" gives two)
    with open(path, "r", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                parts = line.split()
                value = int(parts[positions]) if len(parts) > positions else 0
                if fn is None:
                    continue
                entry = costs.setdefault(fn, [0, 0, 0])
                entry[0] += value
                if pending_call is not None:
                    callee, count = pending_call
                    pending_call = None
                    callee_entry = costs.setdefault(callee, [0, 0, 0])
                    callee_entry[2] += count
                else:
                    entry[1] += value
                continue
            if line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("fn="):
                fn = read_name(names, line[3:])
                costs.setdefault(fn, [0, 0, 0])
            elif line.startswith("cfn="):
                callee = read_name(names, line[4:])
            elif line.startswith("calls="):
                count = int(line[6:].split()[0])
                pending_call = (callee if callee is not None else fn, count)
            elif line.startswith("totals:") or line.startswith("summary:"):
                value = int(line.split()[1])
                if line.startswith("totals:") or total is None:
                    total = value
    return total, costs


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("total", "functions"):
        sys.stderr.write(__doc__)
        return 2
    total, costs = parse(sys.argv[2])
    if sys.argv[1] == "total":
        if total is None:
            total = sum(v[1] for v in costs.values())
        print(total)
        return 0
    for name, (inclusive, own, calls) in sorted(costs.items(), key=lambda kv: -kv[1][0]):
        print("%d\t%d\t%d\t%s" % (inclusive, own, calls, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
