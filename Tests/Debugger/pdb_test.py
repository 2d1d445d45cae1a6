"""The image's debug information as an independent reader (llvm-pdbutil) sees it: every
source file the PDB names is a file of this checkout, and the image names none of them."""
import os
import re
import subprocess
import unittest

IMAGE, PDB, SOURCE_DIR = (os.environ[k] for k in ("IMAGE", "PDB", "SOURCE_DIR"))


class PdbTest(unittest.TestCase):
    def test_every_source_file_exists_in_the_checkout(self):
        dump = subprocess.run(["llvm-pdbutil", "dump", "-files", PDB], capture_output=True, text=True, check=True).stdout
        files = set(re.findall(r"^\s*- \(MD5: [0-9A-F]+\) (.+)$", dump, re.M))
        self.assertIn(os.path.join(SOURCE_DIR, "Module/Universal/Smm/Orvalisk/Orvalisk.cpp"), files)
        root = os.path.realpath(SOURCE_DIR) + os.sep
        for name in files:
            self.assertTrue(os.path.realpath(name).startswith(root) and os.path.isfile(name), name)

    def test_the_image_names_no_build_path_and_keeps_its_assertion_texts(self):
        data = open(IMAGE, "rb").read()
        self.assertNotIn(os.path.realpath(SOURCE_DIR).encode(), data)
        self.assertIn(b"Universal/Smm/Orvalisk/Orvalisk.cpp\0", data)
        self.assertNotIn(b"Module/Universal", data)


if __name__ == "__main__":
    unittest.main()
