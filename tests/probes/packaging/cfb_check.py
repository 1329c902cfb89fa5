#!/usr/bin/python3
# Reads a compound file with olefile, which raises on every structural fault
# it knows of (FAT, DIFAT, directory, mini stream), and prints the header
# counts and one line per stream: its name as UTF-16 code units in hex, its
# size and the SHA-256 of the bytes read back.
import hashlib
import sys

import olefile

ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
print("sector_size %d" % ole.sector_size)
print("fat_sectors %d" % ole.num_fat_sectors)
print("difat_sectors %d" % ole.num_difat_sectors)
print("issues %d" % len(ole.parsing_issues))
for entry in ole.listdir(streams=True, storages=False):
    name = entry[0]
    data = ole.openstream(entry).read()
    print("stream %s %d %s" % (name.encode("utf-16-le").hex(), len(data), hashlib.sha256(data).hexdigest()))
