"""The image's debug information as an independent reader (llvm-pdbutil) sees it: every
source file the PDB names is a file of this checkout under the PDB's own root, and neither
the PDB nor the image names the checkout's path."""
import os
import re
import subprocess
import unittest

IMAGE, PDB, SOURCE_DIR, PDB_SOURCE_ROOT = (os.environ[k] for k in ("IMAGE", "PDB", "SOURCE_DIR", "PDB_SOURCE_ROOT"))


class PdbTest(unittest.TestCase):
    def test_every_source_file_is_a_checkout_file_under_the_pdbs_own_root(self):
        # The PDB names its sources under a root of no machine's, never the checkout's path (the
        # image, whose reproducible-link hash covers the PDB, is the same from any checkout).
        dump = subprocess.run(["llvm-pdbutil", "dump", "-files", PDB], capture_output=True, text=True, check=True).stdout
        files = set(re.findall(r"^\s*- \(MD5: [0-9A-F]+\) (.+)$", dump, re.M))
        self.assertIn(PDB_SOURCE_ROOT + "/Module/Universal/Smm/Orvalisk/Orvalisk.cpp", files)
        for name in files:
            self.assertTrue(name.startswith(PDB_SOURCE_ROOT + "/"), name)
            self.assertTrue(os.path.isfile(os.path.join(SOURCE_DIR, name[len(PDB_SOURCE_ROOT) + 1:])), name)
        self.assertNotIn(os.path.realpath(SOURCE_DIR).encode(), open(PDB, "rb").read())

    def test_the_image_names_no_build_path_and_keeps_its_assertion_texts(self):
        data = open(IMAGE, "rb").read()
        self.assertNotIn(os.path.realpath(SOURCE_DIR).encode(), data)
        self.assertIn(b"Universal/Smm/Orvalisk/Orvalisk.cpp\0", data)
        self.assertNotIn(b"Module/Universal", data)


if __name__ == "__main__":
    unittest.main()
