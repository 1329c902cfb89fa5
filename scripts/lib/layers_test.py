#!/usr/bin/env python3
# The layout check (layers.py) on small trees made for each case: a tree of
# two layers that keeps the order passes, and each way of running against it
# that builds fails with the line that names it. Run by
# scripts/checks.d/layers.sh before the check reads the real tree.
#   python3 scripts/lib/layers_test.py
import os
import subprocess
import sys
import tempfile
import unittest

LAYERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layers.py')

README = '''# Tree

## Layout

```text
  2  pages/      console pages
  1  storage/    database access
```

## Next
'''

# The tree every case starts from: storage/ below pages/, each one library,
# pages/ linking storage/ and including it both ways that reach the root.
BASE = {
    'README.md': README,
    'CMakeLists.txt': 'set(NV_COMMON_DEPS Threads::Threads)\nadd_subdirectory(storage)\nadd_subdirectory(pages)\n',
    'storage/CMakeLists.txt': 'nv_library(nv_storage DEPS ${NV_COMMON_DEPS})\n',
    'storage/db/db.h': '#pragma once\n#include <string>\n#include <openssl/ssl.h>\n',
    'storage/db/db.cpp': '#include "storage/db/db.h"\n#include "db.h"\n',
    'pages/CMakeLists.txt': 'nv_library(nv_pages DEPS nv_storage)\n',
    'pages/home/home_panels.h': '#pragma once\n#include "storage/db/db.h"\n',
    'pages/home/home_panels.cpp': '#include "pages/home/home_panels.h"\n#include <storage/db/db.h>\n',
}

CIRCLE = 'an include circle spans top-level folders: '


def run(changes):
    """Runs the check on the base tree with the files changes names (a path
    and its new text); returns its exit code and what it printed."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **changes}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                f.write(text)
        done = subprocess.run([sys.executable, LAYERS, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


class LayersCheck(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        code, out = run({})
        self.assertEqual(code, 0, out)
        self.assertIn('2 top-level folders on 2 layers', out)
        self.assertIn('2 libraries, 1 links between them', out)

    def test_each_spelling_that_runs_against_the_order_fails(self):
        storage_includes = 'storage/db/db.cpp includes pages/home/home_panels.h'
        storage_links = 'nv_storage (storage/, layer 1) links nv_pages (pages/, layer 2)'
        cases = [
            ('an include from the root', {'storage/db/db.cpp': '#include "pages/home/home_panels.h"\n'},
             storage_includes),
            ('an angled include from the root', {'storage/db/db.cpp': '#include <pages/home/home_panels.h>\n'},
             storage_includes),
            ('a quoted include through the parent folders',
             {'storage/db/db.cpp': '#include "../../pages/home/home_panels.h"\n'}, storage_includes),
            ('a link among the DEPS', {'storage/CMakeLists.txt': 'nv_library(nv_storage DEPS nv_pages)\n'},
             storage_links),
            ('DEPS given through a variable',
             {'storage/CMakeLists.txt': 'set(STORAGE_DEPS nv_service nv_pages)\nnv_library(nv_storage DEPS ${STORAGE_DEPS})\n'},
             storage_links),
            ('DEPS through a variable the parent folder set',
             {'CMakeLists.txt': 'set(NV_COMMON_DEPS nv_pages)\n'}, storage_links),
            ('a link inside a generator expression',
             {'storage/CMakeLists.txt': 'nv_library(nv_storage)\ntarget_link_libraries(nv_storage PRIVATE $<LINK_ONLY:nv_pages>)\n'},
             storage_links),
            ('a link inside a nested generator expression',
             {'storage/CMakeLists.txt': 'nv_library(nv_storage)\nTARGET_LINK_LIBRARIES(nv_storage PUBLIC $<$<CONFIG:Debug>:nv_pages>)\n'},
             storage_links),
        ]
        for name, changes, line in cases:
            with self.subTest(name):
                code, out = run(changes)
                self.assertEqual(code, 1, out)
                self.assertIn(line, out)

    def test_a_circle_that_joins_two_folders_circles_is_named_across_them(self):
        # Each folder has a circle of its own; two new includes join them
        # into one part whose shortest circle stays inside pages/.
        code, out = run({
            'storage/db/a.h': '#include "storage/db/b.h"\n',
            'storage/db/b.h': '#include "storage/db/a.h"\n#include "pages/home/c.h"\n',
            'pages/home/c.h': '#include "pages/home/d.h"\n',
            'pages/home/d.h': '#include "pages/home/c.h"\n#include "storage/db/a.h"\n',
        })
        self.assertEqual(code, 1, out)
        circle = [line for line in out.splitlines() if CIRCLE in line]
        self.assertEqual(len(circle), 1, out)
        self.assertIn(CIRCLE + 'pages/home/d -> storage/db/a -> storage/db/b -> pages/home/c -> pages/home/d',
                      circle[0])


if __name__ == '__main__':
    unittest.main()
