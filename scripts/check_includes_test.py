#!/usr/bin/env python3
"""The include check on small trees made here: a clean tree passes, and each wrong include
(across rows, from the plain app/ layer into a subfolder library, into test code) fails; and
README's layout table names the same folders as the check's table."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_includes.py")
sys.path.insert(0, HERE)
import check_includes  # noqa: E402

# A tree where every include keeps to the table.
CLEAN = {
    "base/result.h": "",
    "dsp/fft.h": '#include "base/result.h"\n',
    "engine/params.h": '#include "dsp/fft.h"\n#include <vector>\n',
    "engine/tests/params_test.cpp": '#include "engine/params.h"\n#include "testing/hash.h"\n',
    "testing/hash.h": '#include "base/result.h"\n',
    "app/args.h": '#include "engine/params.h"\n',
    "app/osc/codec.cpp": '#include "app/args.h"\n#include "builtin_presets.h"\n',
    "app/player/CMakeLists.txt": "",
    "app/player/limit.h": '#include "app/osc/codec.h"\n',
    "app/osc/codec.h": "",
    "amp/circuit/block.h": '#include "dsp/fft.h"\n',
    "piano/stream/synth/engine.h": '#include "piano/model/note.h"\n#include "base/result.h"\n',
    "piano/model/note.h": "",
    "piano/tests/engine_test.cpp": '#include "piano/stream/synth/engine.h"\n',
    "app/cli/CMakeLists.txt": "",
    "app/cli/render.cpp": '#include "app/player/limit.h"\n#include "dsp/fft.h"\n',
    "cli/main.cpp": '#include "app/cli/render.h"\n',
    "app/cli/render.h": "",
    "bench/engine/params.cpp": '#include "engine/tests/helper.h"\n#include "testing/hash.h"\n',
    "engine/tests/helper.h": "",
}


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(files):
    """The exit status and the fault lines of the check on a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        faults = check_includes.check(root)
        return int(bool(faults)), "".join(f + "\n" for f in faults)


class IncludeCheck(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        status, out = run_check(CLEAN)
        self.assertEqual((status, out), (0, ""))

    def test_wrong_includes_fail(self):
        cases = [
            # (file, its text, what the fault line begins with)
            ("dsp/wrong.cpp", '#include "engine/params.h"\n',
             'dsp/wrong.cpp:1: includes "engine/params.h" (fretverra_core), which verra_dsp '
             'may not use'),
            ("app/osc/wrong.cpp", '\n  #  include "app/player/limit.h"\n',
             'app/osc/wrong.cpp:2: includes "app/player/limit.h" (fretverra_player), which '
             'fretverra may not use'),
            ("app/player/wrong.h", '#include "app/cli/render.h"\n',
             'app/player/wrong.h:1: includes "app/cli/render.h" (fretverra_cli), which '
             'fretverra_player may not use'),
            ("engine/wrong.cpp", '#include "testing/hash.h"\n',
             'engine/wrong.cpp:1: includes "testing/hash.h" (verra_testing), which '
             'fretverra_core may not use'),
            ("engine/tests/wrong_test.cpp", '#include "app/args.h"\n',
             'engine/tests/wrong_test.cpp:1: includes "app/args.h" (fretverra), which the '
             'tests of fretverra_core may not use'),
            ("app/wrong.cpp", '#include "engine/tests/helper.h"\n',
             'app/wrong.cpp:1: includes "engine/tests/helper.h", a test file of '
             'fretverra_core'),
            ("cli/wrong.cpp", '#include "app/gui/screen.h"\n',
             'cli/wrong.cpp:1: includes "app/gui/screen.h" (fretverra_gui), which '
             'lowverra-cli may not use'),
            ("piano/model/wrong.h", '#include "amp/circuit/block.h"\n',
             'piano/model/wrong.h:1: includes "amp/circuit/block.h" (tubeverra), which '
             'ivorykit may not use'),
            ("amp/cab/wrong.cpp", '#include "piano/tests/engine_test.cpp"\n',
             'amp/cab/wrong.cpp:1: includes "piano/tests/engine_test.cpp", a test file of '
             'ivorykit'),
            ("tools/x.cpp", "", "tools/x.cpp: in no folder of the layout table"),
            ("app/extra/CMakeLists.txt", "",
             "app/extra/CMakeLists.txt: a library folder with no row in the layout table"),
        ]
        for rel, text, fault in cases:
            with self.subTest(rel):
                status, out = run_check({**CLEAN, rel: text})
                self.assertEqual(status, 1)
                self.assertEqual(len(out.splitlines()), 1, out)
                self.assertTrue(out.startswith(fault), out)

    def test_the_program_exits_with_1_on_a_fault(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**CLEAN, "dsp/wrong.cpp": '#include "engine/params.h"\n'})
            done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                                  text=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stdout.startswith('dsp/wrong.cpp:1: includes "engine/params.h"'))

    def test_the_readme_table_and_the_check_name_the_same_folders(self):
        # Every row of the check has a row in README's layout table, and every README row whose
        # folder holds sources lies in a row of the check with the target README names.
        readme_rows = {}
        with open(os.path.join(os.path.dirname(HERE), "README.md"), encoding="utf-8") as f:
            text = f.read()
        table = text[text.index("## Layout"):]
        for line in table.splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 2 or not cells[0].startswith("`"):
                continue
            readme_rows[cells[0].strip("`").rstrip("/")] = cells[1].strip("`")
        rows = sorted(((folder, target) for folder, target, _ in check_includes.LAYOUT),
                      key=lambda r: -len(r[0]))
        for folder, _target, _uses in check_includes.LAYOUT:
            with self.subTest(folder):
                self.assertIn(folder, readme_rows)
        top = os.path.dirname(HERE)
        for folder, target in readme_rows.items():
            path = os.path.join(top, folder)
            if not os.path.isdir(path) or not any(
                    name.endswith(check_includes.SOURCE_ENDINGS)
                    for _, _, names in os.walk(path) for name in names):
                continue
            with self.subTest(folder):
                row = check_includes.row_of(folder, rows)
                self.assertIsNotNone(row)
                if target != "—":
                    self.assertEqual(row[1], target)

    def test_a_commented_include_is_not_read(self):
        status, _ = run_check({**CLEAN, "dsp/note.cpp": '// #include "engine/params.h"\n'})
        self.assertEqual(status, 0)


class IncludeLoops(unittest.TestCase):
    def loops(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**CLEAN, **files})
            return check_includes.cycles(root)

    def test_a_tree_without_loops_has_none(self):
        # A .cpp that includes its own header, and a header included from two sides, make no
        # loop.
        self.assertEqual(self.loops({"engine/params.cpp": '#include "engine/params.h"\n',
                                     "app/args.cpp": '#include "app/args.h"\n'}), [])

    def test_loops_are_found_through_a_file_and_its_header(self):
        # amp/a.h -> amp/b.h, amp/b.cpp -> amp/c.h, amp/c.h -> amp/a.h: one loop of three nodes,
        # with amp/d beside it in the same group; dsp/x -> dsp/y -> dsp/x a second one.
        found = self.loops({
            "amp/a.h": '#include "b.h"\n',
            "amp/b.h": "",
            "amp/b.cpp": '#include "amp/b.h"\n#include "c.h"\n',
            "amp/c.h": '#include "amp/a.h"\n#include "amp/d.h"\n',
            "amp/d.h": '#include "amp/c.h"\n',
            "dsp/x.h": '#include "dsp/y.h"\n',
            "dsp/y.cpp": '#include "dsp/x.h"\n',
            "dsp/y.h": "",
        })
        self.assertEqual(found, [(["amp/a", "amp/b", "amp/c", "amp/a"], ["amp/d"]),
                                 (["dsp/x", "dsp/y", "dsp/x"], [])])

    def test_the_program_reports_loops_and_exits_with_1(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**CLEAN, "dsp/x.h": '#include "dsp/y.h"\n',
                             "dsp/y.h": '#include "dsp/x.h"\n'})
            done = subprocess.run([sys.executable, SCRIPT, "--root", root, "--cycles"],
                                  capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "include loop: dsp/x -> dsp/y -> dsp/x\n")


if __name__ == "__main__":
    unittest.main()
