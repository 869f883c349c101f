#!/usr/bin/env python3
# Prints the include cycles among the runtime's headers and sources (a header and its source are
# one module) and exits with 1 when there is one. Run from the source tree: python3 scripts/include_cycles.py
import os, re, sys
root = sys.argv[1] if len(sys.argv) > 1 else '.'
mods = {}
for d, _, fs in os.walk(os.path.join(root, 'runtime')):
    for f in fs:
        if not f.endswith(('.hpp', '.cpp')): continue
        p = os.path.relpath(os.path.join(d, f), root)
        m = p.rsplit('.', 1)[0]
        for line in open(os.path.join(root, p)):
            g = re.match(r'\s*#\s*include\s+"(runtime/[^"]+)\.[hc]pp"', line)
            if g and g.group(1) != m: mods.setdefault(m, set()).add(g.group(1))
        mods.setdefault(m, set())
state, stack, cycles = {}, [], []
def visit(m):
    state[m] = 1; stack.append(m)
    for n in sorted(mods.get(m, ())):
        if state.get(n) == 1: cycles.append(stack[stack.index(n):] + [n])
        elif n not in state: visit(n)
    stack.pop(); state[m] = 2
for m in sorted(mods):
    if m not in state: visit(m)
for c in cycles: print(' -> '.join(c))
print('cycles:', len(cycles)); sys.exit(1 if cycles else 0)
