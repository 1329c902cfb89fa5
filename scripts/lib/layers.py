#!/usr/bin/env python3
# The layers of the source tree, read from the README's Layout section, the
# CMake lists' library declarations (nv_library, and add_library with
# target_link_libraries; their variables, a parent folder's too, and the
# names inside generator expressions) and the include lines of the sources
# ("..." beside the file or from the root, <...> from the root):
# - every top-level source folder stands on exactly one layer of the
#   README's picture, and nothing else does;
# - an include of a file of another top-level folder points to a lower
#   layer, unless the README lists that include ("- `file` includes
#   `header`: why"); a listed include that no longer runs up is stale;
# - no include circle of files spans two top-level folders (the circle named
#   is one that crosses them);
# - a library links no library of a higher folder, and neither the
#   libraries' declared links nor the includes between their files close a
#   cycle.
# Prints what it found and exits 1 on any fault. No build is needed; its
# own test is layers_test.py beside it.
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
# Both spellings of an include: "..." (the including file's folder first,
# then the include root) and <...> (the include root): the project root is
# on every library's include path.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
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
        # CMake's command names are case-insensitive
        yield m.group(1).lower(), [a.replace('\\\\', '\\') for a in args]


def expand(arg, words):
    """An argument with the variables it names put in (a list variable gives
    one argument a word, as CMake does for an unquoted one); a variable the
    lists do not set stays as it is."""
    m = re.fullmatch(r'\$\{(\w+)\}', arg)
    if m and m.group(1) in words:
        return [w for v in words[m.group(1)] for w in expand(v, words)]
    text = re.sub(r'\$\{(\w+)\}', lambda v: ';'.join(words[v.group(1)]) if v.group(1) in words else v.group(0), arg)
    return [w for w in text.split(';') if w]


def linked(arg, words):
    """The targets an argument of a list of links names: the words of
    generator expressions too ($<LINK_ONLY:a>, $<$<CONFIG:Debug>:a>,
    $<LINK_LIBRARY:WHOLE_ARCHIVE,a>), of which only library names count."""
    out = []
    for w in expand(arg, words):
        if '$<' in w:
            out += re.findall(r'[A-Za-z_][\w.+-]*(?:::[\w.+-]+)*', w)
        else:
            out.append(w)
    return out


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
        arg = os.path.join(here, arg)
    return [] if '$' in arg else [os.path.normpath(arg)]


def lists_files():
    """The CMake lists of the source folders, each folder's before its
    sub-folders', the root's first (a folder sees the variables its parent
    set, as add_subdirectory passes them on)."""
    out = ['CMakeLists.txt'] if os.path.isfile(os.path.join(ROOT, 'CMakeLists.txt')) else []
    for folder in FOLDERS:
        out += [f for f in files_under(folder) if os.path.basename(f) == 'CMakeLists.txt']
    return out


libraries = {}  # name -> {dir, deps, exclude, sources}
links = []  # (target, [linked word]) of target_link_libraries, read once every library is known
scope = {}  # folder -> (paths, words) its list left set
for lists in lists_files():
    here = os.path.dirname(lists)
    parent = here
    while parent and parent not in scope:
        parent = os.path.dirname(parent)
    inherited = scope.get(parent, ({}, {})) if here else ({}, {})
    variables, words = dict(inherited[0]), dict(inherited[1])
    for name, args in commands(open(os.path.join(ROOT, lists), encoding='utf-8').read()):
        if name == 'set' and args:
            values = [a for a in args[1:] if a not in ('CACHE', 'PARENT_SCOPE')]
            variables[args[0]] = [p for a in values for p in paths_of(a, here, variables)]
            words[args[0]] = [w for a in values for w in expand(a, words)]
        elif name == 'list' and len(args) > 2 and args[0] == 'APPEND':
            variables[args[1]] = variables.get(args[1], []) + [p for a in args[2:] for p in paths_of(a, here, variables)]
            words[args[1]] = words.get(args[1], []) + [w for a in args[2:] for w in expand(a, words)]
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
            for a in [w for a in args[1:] for w in expand(a, words)]:
                if a in ('EXCLUDE', 'DEPS', 'PRIVATE_DEPS'):
                    mode = a
                elif mode == 'EXCLUDE':
                    exclude.append(here + '/' + a)
                elif mode:
                    deps += linked(a, words)
            sources = [f for f in files_under(here)
                       if f.endswith(SOURCE_EXT) and not any(f.startswith(e) for e in exclude)]
            libraries[args[0]] = dict(dir=here, deps=deps, exclude=exclude, sources=sources, glob=True)
        elif name == 'add_library' and args and 'IMPORTED' not in args and 'INTERFACE' not in args:
            sources = [p for a in args[1:] for p in paths_of(a, here, variables) if p.endswith(SOURCE_EXT)]
            libraries[args[0]] = dict(dir=here, deps=[], exclude=[], sources=sources, glob=False)
        elif name == 'target_link_libraries' and args:
            links.append((args[0], [w for a in args[1:] for w in linked(a, words)
                                    if w not in ('PUBLIC', 'PRIVATE', 'INTERFACE')]))
    scope[here] = (variables, words)
for target, deps in links:
    if target in libraries:
        libraries[target]['deps'] += deps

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


def shortest_path(graph, inside, start, end):
    """A shortest path from start to end through the nodes inside (both ends
    included), or None."""
    came, queue = {start: None}, [start]
    while queue and end not in came:
        following = []
        for n in queue:
            for m in sorted(graph.get(n, ())):
                if m in inside and m not in came:
                    came[m] = n
                    following.append(m)
        queue = following
    if end not in came:
        return None
    path = [end]
    while path[-1] != start:
        path.append(came[path[-1]])
    return path[::-1]


def crossing_cycle(graph, part, side):
    """A shortest cycle of a strongly connected part that crosses from one
    side to another (side(node) names a node's side), its first node again
    at its end: an edge between two sides and the shortest way back. A part
    may join circles that each stay on one side; the one named is never
    one of those."""
    inside, best = set(part), None
    for a in sorted(part):
        for b in sorted(graph.get(a, ())):
            if b not in inside or side(a) == side(b):
                continue
            back = shortest_path(graph, inside, b, a)
            if back and (best is None or len(back) + 1 < len(best)):
                best = [a] + back
    return best or shortest_cycle(graph, part)


# --- the include lines --------------------------------------------------------
includes = []  # (file, included path)


def included(f, quoted, angled):
    """The project path an include line names, as the compiler finds it: a
    quoted one in the including file's folder first, then from the root;
    an angled one from the root. None for a header from outside the tree."""
    if quoted is not None:
        beside = os.path.normpath(os.path.join(os.path.dirname(f), quoted))
        if not beside.startswith('../') and os.path.isfile(os.path.join(ROOT, beside)):
            return beside
        return os.path.normpath(quoted)
    path = os.path.normpath(angled)
    return path if top(path) in LAYER or os.path.isfile(os.path.join(ROOT, path)) else None


for folder in FOLDERS:
    for f in files_under(folder):
        if f.endswith(CODE_EXT):
            for m in INCLUDE.finditer(open(os.path.join(ROOT, f), encoding='utf-8', errors='replace').read()):
                inc = included(f, m.group(1), m.group(2))
                if inc is not None:
                    includes.append((f, inc))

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
        fault('an include circle spans top-level folders: ' + ' -> '.join(crossing_cycle(unit_graph, part, top)))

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
