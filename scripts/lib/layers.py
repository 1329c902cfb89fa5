#!/usr/bin/env python3
# The layers of the source tree, read from the README's Layout section, the
# CMake lists' library declarations (nv_library, and add_library with
# target_link_libraries) and the include lines of the sources:
# - every top-level source folder stands on exactly one layer of the
#   README's picture, and nothing else does;
# - an include of a file of another top-level folder points to a lower
#   layer, unless the README lists that include ("- `file` includes
#   `header`: why"); a listed include that no longer runs up is stale;
# - no include circle of files spans two top-level folders;
# - a library links no library of a higher folder, and neither the
#   libraries' declared links nor the includes between their files close a
#   cycle.
# Prints what it found and exits 1 on any fault. No build is needed.
#   python3 scripts/lib/layers.py [ROOT]
import fnmatch
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
# Folders outside the layers: tests, benchmarks and fuzz targets may include
# every layer; the rest holds no library code.
OUTSIDE = {'tests', 'bench', 'fuzz', 'third_party', 'node_modules', 'scripts', 'cmake'}
SOURCE_EXT = ('.cpp', '.c')
CODE_EXT = ('.cpp', '.c', '.h', '.hpp', '.cpp.in')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
faults = []


def fault(text):
    faults.append(text)


def files_under(folder):
    out = []
    for here, dirs, names in os.walk(os.path.join(ROOT, folder)):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
        out += [os.path.relpath(os.path.join(here, n), ROOT) for n in sorted(names)]
    return out


def source_folders():
    out = []
    for d in sorted(os.listdir(ROOT)):
        if d in OUTSIDE or d.startswith(('.', 'build')) or not os.path.isdir(os.path.join(ROOT, d)):
            continue
        if any(f.endswith(CODE_EXT) for f in files_under(d)):
            out.append(d)
    return out


FOLDERS = source_folders()


def top(path):
    return path.split('/', 1)[0]


# --- the README's layers and listed exceptions --------------------------------

def read_readme():
    text = open(os.path.join(ROOT, 'README.md'), encoding='utf-8').read()
    m = re.search(r'^## Layout\n(.*?)(?=^## )', text, re.M | re.S)
    if not m:
        fault('README.md has no "## Layout" section')
        return {}, set()
    section = m.group(1)
    block = re.search(r'^```[a-z]*\n(.*?)^```', section, re.M | re.S)
    layer = {}
    if not block:
        fault('the README\'s Layout section has no picture of the layers (a fenced block)')
    else:
        for line in block.group(1).split('\n'):
            m = re.match(r'\s*(\d+)\s+((?:[a-z][a-z0-9_]*/\s*)+)', line)
            if not m:
                continue
            for folder in m.group(2).split():
                folder = folder.rstrip('/')
                if folder in layer:
                    fault(f'the README\'s picture names {folder}/ on two layers')
                layer[folder] = int(m.group(1))
    listed = set(re.findall(r'^- `([^`]+)` includes `([^`]+)`', section, re.M))
    return layer, listed


LAYER, LISTED = read_readme()
for f in FOLDERS:
    if f not in LAYER:
        fault(f'{f}/ holds sources but stands on no layer of the README\'s picture')
for f in LAYER:
    if f not in FOLDERS:
        fault(f'the README\'s picture names {f}/, which holds no sources')

# --- the libraries of the CMake lists -----------------------------------------


def commands(text):
    text = re.sub(r'(?m)#.*$', '', text)
    for m in re.finditer(r'\b([A-Za-z_]\w*)\s*\(', text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        args = [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', text[m.end():i - 1])]
        yield m.group(1), [a.replace('\\\\', '\\') for a in args]


def paths_of(arg, here, variables):
    """The project paths an argument of a CMake list names (relative paths are
    the list's folder's); what lies outside the tree is left out."""
    m = re.fullmatch(r'\$\{(\w+)\}', arg)
    if m:
        return list(variables.get(m.group(1), []))
    for var in ('${PROJECT_SOURCE_DIR}/', '${CMAKE_SOURCE_DIR}/'):
        if arg.startswith(var):
            arg = arg[len(var):]
            break
    else:
        arg = arg.replace('${CMAKE_CURRENT_SOURCE_DIR}/', '')
        if '$' in arg or arg.startswith('/'):
            return []
        arg = here + '/' + arg
    return [] if '$' in arg else [os.path.normpath(arg)]


libraries = {}  # name -> {dir, deps, exclude, sources}
for folder in FOLDERS:
    for lists in files_under(folder):
        if os.path.basename(lists) != 'CMakeLists.txt':
            continue
        here = os.path.dirname(lists)
        variables = {}
        for name, args in commands(open(os.path.join(ROOT, lists), encoding='utf-8').read()):
            if name == 'set' and args:
                variables[args[0]] = [p for a in args[1:] for p in paths_of(a, here, variables)]
            elif name == 'file' and len(args) > 2 and args[0] in ('GLOB', 'GLOB_RECURSE'):
                found = []
                for a in args[2:]:
                    if a == 'CONFIGURE_DEPENDS':
                        continue
                    for pattern in paths_of(a, here, variables):
                        base = os.path.dirname(pattern.split('*')[0].rstrip('/') + '/')
                        for f in files_under(base) if os.path.isdir(os.path.join(ROOT, base)) else []:
                            if args[0] == 'GLOB' and os.path.dirname(f) != os.path.dirname(pattern):
                                continue
                            if fnmatch.fnmatch(os.path.basename(f), os.path.basename(pattern)):
                                found.append(f)
                variables[args[1]] = found
            elif name == 'list' and len(args) > 4 and args[0] == 'FILTER' and args[2] == 'EXCLUDE':
                drop = re.compile(args[4].replace('${CMAKE_CURRENT_SOURCE_DIR}', re.escape(os.path.join(ROOT, here))))
                variables[args[1]] = [f for f in variables.get(args[1], [])
                                      if not drop.search(os.path.join(ROOT, f)) and not drop.search('/' + f)]
            elif name == 'nv_library' and args:
                mode, exclude, deps = None, [], []
                for a in args[1:]:
                    if a in ('EXCLUDE', 'DEPS', 'PRIVATE_DEPS'):
                        mode = a
                    elif mode == 'EXCLUDE':
                        exclude.append(here + '/' + a)
                    elif mode:
                        deps.append(a)
                sources = [f for f in files_under(here)
                           if f.endswith(SOURCE_EXT) and not any(f.startswith(e) for e in exclude)]
                libraries[args[0]] = dict(dir=here, deps=deps, exclude=exclude, sources=sources, glob=True)
            elif name == 'add_library' and args and 'IMPORTED' not in args and 'INTERFACE' not in args:
                sources = [p for a in args[1:] for p in paths_of(a, here, variables) if p.endswith(SOURCE_EXT)]
                libraries[args[0]] = dict(dir=here, deps=[], exclude=[], sources=sources, glob=False)
            elif name == 'target_link_libraries' and args and args[0] in libraries:
                libraries[args[0]]['deps'] += [a for a in args[1:] if a not in ('PUBLIC', 'PRIVATE', 'INTERFACE')]

owner = {}
for name, lib in libraries.items():
    if not lib['glob']:
        for f in lib['sources']:
            owner[f] = name
for name, lib in libraries.items():
    if lib['glob']:
        for f in lib['sources']:
            owner.setdefault(f, name)


def library_of(path):
    """The library a file belongs to: its own, a header its source's, else the
    deepest library folder that holds it and does not leave it out."""
    if path in owner:
        return owner[path]
    stem = re.sub(r'\.(h|hpp)$', '', path)
    for ext in SOURCE_EXT:
        if stem + ext in owner:
            return owner[stem + ext]
    best = None
    for name, lib in libraries.items():
        if lib['glob'] and path.startswith(lib['dir'] + '/') and not any(path.startswith(e) for e in lib['exclude']):
            if best is None or len(lib['dir']) > len(libraries[best]['dir']):
                best = name
    return best


def circles(graph):
    """The strongly connected parts of more than one node (Tarjan, iterative)."""
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    part = []
                    while True:
                        n = stack.pop()
                        on.discard(n)
                        part.append(n)
                        if n == node:
                            break
                    if len(part) > 1:
                        out.append(sorted(part))
            elif child not in index:
                index[child] = low[child] = counter[0]
                counter[0] += 1
                stack.append(child)
                on.add(child)
                work.append((child, iter(sorted(graph.get(child, ())))))
            elif child in on:
                low[node] = min(low[node], index[child])
    return out


def shortest_cycle(graph, part):
    """A shortest cycle through the nodes of a strongly connected part, its
    first node again at its end (breadth first from each node)."""
    inside, best = set(part), None
    for start in sorted(part):
        came, queue, last = {}, [start], None
        while queue and last is None:
            following = []
            for n in queue:
                for m in sorted(graph.get(n, ())):
                    if m == start:
                        last = n
                        break
                    if m in inside and m not in came:
                        came[m] = n
                        following.append(m)
                if last is not None:
                    break
            queue = following
        if last is None:
            continue
        path = [last]
        while path[-1] != start:
            path.append(came[path[-1]])
        path = path[::-1] + [start]
        if best is None or len(path) < len(best):
            best = path
    return best or sorted(part)


# --- the include lines --------------------------------------------------------
includes = []  # (file, included path)
for folder in FOLDERS:
    for f in files_under(folder):
        if f.endswith(CODE_EXT):
            for m in INCLUDE.finditer(open(os.path.join(ROOT, f), encoding='utf-8', errors='replace').read()):
                includes.append((f, os.path.normpath(m.group(1))))

up = set()
pairs = set()
for f, inc in includes:
    a, b = top(f), top(inc)
    if a == b or b not in LAYER or a not in LAYER:
        continue
    pairs.add((a, b))
    if LAYER[b] >= LAYER[a]:
        up.add((f, inc))
for f, inc in sorted(up - LISTED):
    fault(f'{f} (layer {LAYER[top(f)]}) includes {inc} (layer {LAYER[top(inc)]}), '
          'which the README does not list among the includes that run against the order')
for f, inc in sorted(LISTED - up):
    fault(f'the README lists "{f}" includes "{inc}", which is no include that runs against the order')

# A source and its header are one unit, as they are one concept.
unit_graph = defaultdict(set)
for f, inc in includes:
    a, b = re.sub(r'\.(cpp|c|h|hpp)$', '', f), re.sub(r'\.(cpp|c|h|hpp)$', '', inc)
    if a != b:
        unit_graph[a].add(b)
for part in circles(unit_graph):
    if len({top(p) for p in part}) > 1:
        fault('an include circle spans top-level folders: ' + ' -> '.join(shortest_cycle(unit_graph, part)))

# --- the libraries' graphs ----------------------------------------------------
declared = {n: {d for d in lib['deps'] if d in libraries and d != n} for n, lib in libraries.items()}
for part in circles(declared):
    fault('the libraries link each other in a cycle: ' + ' -> '.join(shortest_cycle(declared, part)))
for name, deps in sorted(declared.items()):
    for dep in sorted(deps):
        a, b = top(libraries[name]['dir']), top(libraries[dep]['dir'])
        if a != b and a in LAYER and b in LAYER and LAYER[b] >= LAYER[a]:
            fault(f'{name} ({a}/, layer {LAYER[a]}) links {dep} ({b}/, layer {LAYER[b]})')
# A header without a source of its own (types, inline helpers) links nothing:
# the libraries a file reaches through such headers are the ones it uses.
has_source = {re.sub(r'\.(c|cpp)$', '', f) for f, _ in includes if f.endswith(SOURCE_EXT)}
has_source |= {re.sub(r'\.(c|cpp)$', '', f) for lib in libraries.values() for f in lib['sources']}
included_by = defaultdict(set)
for f, inc in includes:
    included_by[f].add(inc)


def header_only(path):
    return path.endswith(('.h', '.hpp')) and re.sub(r'\.(h|hpp)$', '', path) not in has_source


def reached(path, seen):
    for inc in included_by.get(path, ()):
        if inc in seen:
            continue
        seen.add(inc)
        if header_only(inc):
            yield from reached(inc, seen)
        else:
            yield inc


through = defaultdict(set)
why = {}
for f in sorted(included_by):
    a = library_of(f)
    if not a or header_only(f):
        continue
    for inc in reached(f, set()):
        b = library_of(inc)
        if b and b != a:
            through[a].add(b)
            how = 'includes' if inc in included_by[f] else 'reaches through its headers'
            why.setdefault((a, b), f'{f} {how} {inc}')
for part in circles(through):
    cycle = shortest_cycle(through, part)
    ties = [why[(a, b)] for a, b in zip(cycle, cycle[1:])]
    fault('the includes between the libraries close a cycle: ' + ' -> '.join(cycle) + ' (' + '; '.join(ties) + ')')

layers = sorted(set(LAYER.values()))
print(f'layers: {len(FOLDERS)} top-level folders on {len(layers)} layers, {len(pairs)} folder-to-folder dependencies, '
      f'{len(up)} include(s) against the order ({len(LISTED & up)} listed in the README); '
      f'{len(libraries)} libraries, {sum(len(d) for d in declared.values())} links between them')
for text in faults:
    print('layers: ' + text, file=sys.stderr)
sys.exit(1 if faults else 0)
