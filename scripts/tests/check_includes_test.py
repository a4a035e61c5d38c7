#!/usr/bin/env python3
"""scripts/check-includes over small trees written into a temporary folder.

Each case is a tree of three areas (low, mid, top, in that order in its CMakeLists.txt) plus the
files and READMEs the case adds, and the exact lines the checker must print; an empty list means
the tree passes and the checker exits 0.
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-includes")

BASE = {
    "CMakeLists.txt": "add_subdirectory(low)\nif(X)\n  add_subdirectory(testsupport)\nendif()\n"
                      "add_subdirectory(mid)\nadd_subdirectory(top)\nadd_subdirectory(bench)\n",
    "low/README.md": "# low\n\nThe bottom. May include: nothing of the\nother areas.\n",
    "low/a.hpp": "#pragma once\n",
    "low/deep/b.hpp": "#pragma once\n",
    "low/deep/c.hpp": "#pragma once\n",
    "mid/README.md": "# mid\n\nThe middle, below `top/`. May include: `low/`. The area `top/` is\nnot in the rule.\n\n"
                     "Nor is `top/` here.\n",
    "mid/m.hpp": "#pragma once\n",
    "top/README.md": "# top\n\nThe top of the three. May\ninclude: `low/deep/b.hpp`,\n`mid/`.\n",
    "top/t.hpp": "#pragma once\n",
    "testsupport/helper.hpp": "#pragma once\n",
}


def refused(file, line, name, readme):
    return f'{file}:{line}: includes "{name}" which its README ({readme}) does not allow'


CASES = [
    # (name, files added or replaced (None removes one), expected lines)
    ("allowed: own folder, listed area, listed file, std and third-party headers",
     {"mid/x.cpp": '#include "mid/m.hpp"\n#include "low/deep/c.hpp"\n#include <vector>\n#include "fmt/core.h"\n',
      "top/x.cpp": '#include "low/deep/b.hpp"\n#include "mid/m.hpp"\n#include "top/t.hpp"\n'},
     []),
    ("refused: an area above, a file of an area not listed, testsupport from product code",
     {"low/x.cpp": '#include "low/a.hpp"\n#include "mid/m.hpp"\n',
      "mid/y.hpp": '#pragma once\n  #  include "top/t.hpp"\n#include "testsupport/helper.hpp"\n',
      "top/x.cpp": '#include "low/a.hpp"\n#include "low/deep/c.hpp"\n'},
     [refused("low/x.cpp", 2, "mid/m.hpp", "low/README.md"),
      refused("mid/y.hpp", 2, "top/t.hpp", "mid/README.md"),
      refused("mid/y.hpp", 3, "testsupport/helper.hpp", "mid/README.md"),
      refused("top/x.cpp", 1, "low/a.hpp", "top/README.md"),
      refused("top/x.cpp", 2, "low/deep/c.hpp", "top/README.md")]),
    ("an include beside the file is checked like a rooted one",
     {"low/deep/x.cpp": '#include "b.hpp"\n#include "../../mid/m.hpp"\n'},
     [refused("low/deep/x.cpp", 2, "../../mid/m.hpp", "low/README.md")]),
    ("tests, and the test-only folders, are not checked",
     {"low/tests/x_test.cpp": '#include "top/t.hpp"\n#include "testsupport/helper.hpp"\n',
      "mid/deep/tests/y_test.cpp": '#include "top/t.hpp"\n',
      "bench/z.cpp": '#include "top/t.hpp"\n'},
     []),
    ("a sub-folder's rule governs it and below, not its parent",
     {"mid/sub/README.md": "# mid/sub\n\nMay include: `mid/m.hpp`, `top/`\n\nIt takes nothing of `low/`.\n",
      "mid/sub/s.hpp": "#pragma once\n",
      "mid/sub/inner/x.cpp": '#include "top/t.hpp"\n#include "mid/sub/s.hpp"\n#include "mid/m.hpp"\n'
                             '#include "low/a.hpp"\n',
      "mid/x.cpp": '#include "top/t.hpp"\n#include "mid/sub/s.hpp"\n'},
     [refused("mid/sub/inner/x.cpp", 4, "low/a.hpp", "mid/sub/README.md"),
      refused("mid/x.cpp", 1, "top/t.hpp", "mid/README.md"),
      refused("mid/x.cpp", 2, "mid/sub/s.hpp", "mid/README.md")]),
    ("a sub-folder with a rule of its own is a layer apart: the rule above names it to include it",
     {"mid/README.md": "# mid\n\nMay include: `low/`, and its own layer `mid/sub/`.\n",
      "mid/sub/README.md": "# mid/sub\n\nMay include: `low/`.\n",
      "mid/sub/s.hpp": "#pragma once\n",
      "mid/plain/p.hpp": "#pragma once\n",
      "mid/x.cpp": '#include "mid/sub/s.hpp"\n#include "mid/plain/p.hpp"\n',
      "mid/sub/y.cpp": '#include "mid/plain/p.hpp"\n#include "mid/sub/s.hpp"\n'},
     [refused("mid/sub/y.cpp", 1, "mid/plain/p.hpp", "mid/sub/README.md")]),
    ("a sub-folder README without a rule leaves the parent's",
     {"mid/sub/README.md": "# mid/sub\n\nHolds things; it may include anything, it says in prose.\n",
      "mid/sub/x.cpp": '#include "top/t.hpp"\n#include "low/a.hpp"\n'},
     [refused("mid/sub/x.cpp", 1, "top/t.hpp", "mid/README.md")]),
    ("a file entry allows that file only",
     {"top/x.cpp": '#include "low/deep/b.hpp"\n#include "low/deep/c.hpp"\n#include "low/deep/b.hpp.orig"\n',
      "low/deep/b.hpp.orig": ""},
     [refused("top/x.cpp", 2, "low/deep/c.hpp", "top/README.md"),
      refused("top/x.cpp", 3, "low/deep/b.hpp.orig", "top/README.md")]),
    ("a folder entry does not allow a sibling folder sharing its prefix",
     {"mid/README.md": "# mid\n\nMay include: `low/deep/`.\n",
      "low/deeper/d.hpp": "#pragma once\n",
      "mid/x.cpp": '#include "low/deep/b.hpp"\n#include "low/deeper/d.hpp"\n'},
     [refused("mid/x.cpp", 2, "low/deeper/d.hpp", "mid/README.md")]),
    ("an area without a rule fails, named",
     {"mid/README.md": "# mid\n\nThe middle; it may include the low area.\n",
      "mid/x.cpp": '#include "top/t.hpp"\n'},
     ['mid/: its README.md has no "May include:" rule']),
    ("an area without a README fails, named",
     {"top/README.md": None},
     ['top/: its README.md has no "May include:" rule']),
    ("a rule naming what the repository does not hold fails",
     {"top/README.md": "# top\n\nMay include: `low/gone/`, `mid/m.hpp`.\n"},
     ['top/README.md:3: "May include:" names `low/gone/`, which is no folder or file of the repository']),
    ("a README with two rules fails",
     {"top/README.md": "# top\n\nMay include: `mid/`.\n\nLater: May include: `low/`.\n"},
     ['top/README.md:3: has 2 "May include:" sentences; an area has one rule']),
    ("a rule with no entries fails",
     {"top/README.md": "# top\n\nMay include: the middle.\n"},
     ['top/README.md:3: "May include:" names no `folder/` or file, nor "nothing of the other areas"']),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        if text is None:
            os.remove(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_checker(root, *args):
    return subprocess.run([sys.executable, CHECKER, "--root", root, *args], capture_output=True, text=True,
                          timeout=60)


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, BASE)
                write_tree(root, files)
                got = run_checker(root)
                self.assertEqual(sorted(got.stdout.splitlines()), sorted(expected), got.stderr)
                self.assertEqual(got.returncode, 1 if expected else 0, got.stderr)

    def test_area_rule_only_reads_no_sub_folder_rule(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, BASE)
            write_tree(root, {"mid/sub/README.md": "# mid/sub\n\nMay include: `low/gone/`.\n",
                              "mid/sub/x.cpp": '#include "low/a.hpp"\n#include "top/t.hpp"\n'})
            self.assertEqual(run_checker(root).returncode, 1)
            got = run_checker(root, "--area-rule-only", "mid")
            self.assertEqual(got.stdout.splitlines(), [refused("mid/sub/x.cpp", 2, "top/t.hpp", "mid/README.md")])
            self.assertEqual(got.returncode, 1)


if __name__ == "__main__":
    unittest.main()
