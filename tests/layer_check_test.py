#!/usr/bin/env python3
"""The layer check on small trees: an include down a layer passes, one up a
layer fails the check (and so the build) unless it is listed, and a listed
include that no longer runs up fails too; the same for the stages of one
module, where an include back to a later stage fails.

    layer_check_test.py PATH/TO/check_layers.py
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

LAYERS = """\
layer low util xmllinq
layer mid comparer
layer high edit
"""


def tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        tree(root / "src", files)
        (root / "layers.txt").write_text(layers)
        stamp = root / "checked"
        done = subprocess.run(
            [sys.executable, CHECKER, str(root / "src"), str(root / "layers.txt"), str(stamp)],
            capture_output=True, text=True)
        return done.returncode, done.stderr, stamp.exists()


class LayerCheck(unittest.TestCase):
    def test_includes_down_and_within_pass(self):
        code, err, stamped = run({
            "util/a.h": "#pragma once\n",
            "xmllinq/b.h": '#include "util/a.h"\n',
            "comparer/c.cpp": '#include "xmllinq/b.h"\n#include "comparer/d.h"\n#include <vector>\n',
            "comparer/d.h": '#include "d2.h"\n',
            "comparer/d2.h": "",
            "edit/e.cpp": '#include "comparer/d.h"\n#include "util/a.h"\n',
        })
        self.assertEqual(code, 0, err)
        self.assertTrue(stamped)

    def test_include_up_a_layer_fails(self):
        code, err, stamped = run({
            "util/a.h": '#include "comparer/d.h"\n',
            "comparer/d.h": "",
        })
        self.assertEqual(code, 1)
        self.assertIn("util/a.h:1: includes comparer/d.h of layer 'mid' above its own layer 'low'", err)
        self.assertFalse(stamped)

    def test_include_up_from_a_nested_folder_fails(self):
        code, err, _ = run({
            "comparer/lcs/x.cpp": '\n  #  include "edit/e.h"\n',
            "edit/e.h": "",
        })
        self.assertEqual(code, 1)
        self.assertIn("comparer/lcs/x.cpp:2: includes edit/e.h", err)

    def test_listed_include_passes_and_a_stale_listing_fails(self):
        files = {"comparer/x.cpp": '#include "edit/e.h"\n', "edit/e.h": ""}
        code, err, _ = run(files, LAYERS + "allow comparer/x.cpp edit/e.h\n")
        self.assertEqual(code, 0, err)
        files["comparer/x.cpp"] = ""
        code, err, _ = run(files, LAYERS + "allow comparer/x.cpp edit/e.h\n")
        self.assertEqual(code, 1)
        self.assertIn("no longer runs up a layer", err)

    def test_module_in_no_layer_fails(self):
        code, err, _ = run({"newthing/n.cpp": ""})
        self.assertEqual(code, 1)
        self.assertIn("module 'newthing' is in no layer", err)

    def test_file_pair_in_the_root_is_a_module(self):
        code, err, _ = run({"util/a.h": '#include "unid.h"\n', "unid.h": ""},
                           "layer low util\nlayer top unid\n")
        self.assertEqual(code, 1)
        self.assertIn("includes unid.h of layer 'top'", err)


STAGES = LAYERS + """\
stage shared comparer/settings comparer/late/shared
stage early comparer/early
stage late comparer/late comparer/state
stage top comparer/driver
"""


class StageCheck(unittest.TestCase):
    FILES = {
        "comparer/settings.h": "",
        "comparer/early/a.h": "",
        "comparer/late/shared.h": "",
        "comparer/late/deep/b.h": "",
        "comparer/state.h": "",
        "comparer/driver.h": "",
    }

    def check(self, including, included, layers=STAGES):
        files = dict(self.FILES)
        files[including] = files.get(including, "") + f'#include "{included}"\n'
        return run(files, layers)

    def test_includes_of_earlier_or_own_stages_pass(self):
        for including, included in [
            ("comparer/early/x.cpp", "comparer/settings.h"),
            # The longest path decides: a shared file inside a later folder.
            ("comparer/early/x.cpp", "comparer/late/shared.h"),
            ("comparer/late/deep/y.cpp", "comparer/early/a.h"),
            ("comparer/late/deep/y.cpp", "comparer/state.h"),
            ("comparer/state.cpp", "comparer/late/deep/b.h"),
            ("comparer/driver.cpp", "comparer/late/deep/b.h"),
            # Other modules are held to the layers alone.
            ("edit/e.cpp", "comparer/driver.h"),
        ]:
            with self.subTest(including=including, included=included):
                code, err, stamped = self.check(including, included)
                self.assertEqual(code, 0, err)
                self.assertTrue(stamped)

    def test_include_back_to_a_later_stage_fails(self):
        for including, included, message in [
            ("comparer/early/x.cpp", "comparer/late/deep/b.h",
             "comparer/early/x.cpp:1: includes comparer/late/deep/b.h of stage 'late' "
             "after its own stage 'early'"),
            ("comparer/late/shared.cpp", "comparer/late/deep/b.h",
             "of stage 'late' after its own stage 'shared'"),
            ("comparer/early/x.cpp", "comparer/state.h", "of stage 'late'"),
            ("comparer/late/z.cpp", "comparer/driver.h", "of stage 'top'"),
        ]:
            with self.subTest(including=including, included=included):
                code, err, stamped = self.check(including, included)
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                self.assertFalse(stamped)

    def test_file_in_no_stage_fails(self):
        code, err, _ = self.check("comparer/other/n.cpp", "comparer/settings.h")
        self.assertEqual(code, 1)
        self.assertIn("comparer/other/n.cpp: file of module 'comparer' is in no stage", err)

    def test_listed_back_include_passes_and_a_stale_listing_fails(self):
        allow = STAGES + "allow comparer/early/t.cpp comparer/driver.h\n"
        code, err, _ = self.check("comparer/early/t.cpp", "comparer/driver.h", allow)
        self.assertEqual(code, 0, err)
        code, err, _ = self.check("comparer/early/t.cpp", "comparer/settings.h", allow)
        self.assertEqual(code, 1)
        self.assertIn("allowed include comparer/early/t.cpp -> comparer/driver.h no longer", err)

if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
