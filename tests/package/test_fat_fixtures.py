# SPDX-License-Identifier: MIT
"""tools/make_fixtures, the disk images of the benchmarks, read back by
readers of their own (fsck.fat -n, mdir -/ -a, mattrib): the floppy and
the 2 GB FAT32 disk (made --small here, a tenth of the benchmarks' shape)
whole (every directory and file of their shape, none lost on the way onto
the disk), clean, labelled, the floppy's attributes as set, the same
entries from the same seed, the large one sparse, and an image made afresh
over what a run cut short left.
argv: BUILD_DIR SOURCE_DIR."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, run, scratch  # noqa: E402

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

# set: image file, label, directories, files (the generator's shape)
IMAGES = [
    ("floppy", "floppy.img", "UTILITIES", 20, 153),
    ("fat32", "fat32.img", "BIGDISK", 2000, 20000),
]


def listing(image):
    """mdir -/ -a of the image: the label and each directory's entries as
    (directory, name, size or <DIR>, date, time), the dot entries left out."""
    text = run(["mdir", "-/", "-a", "-i", image, "::/"], env=MTOOLS_ENV, timeout=120)
    label, where, rows = None, None, []
    for line in text.splitlines():
        m = re.match(r" Volume in drive : is (.*?)\s*$", line)
        if m:
            label = m.group(1)
        m = re.match(r"Directory for ::(/.*)$", line)
        if m:
            where = m.group(1)
            continue
        fields = line[12:].split()
        if where is None or len(fields) != 3 or not re.match(r"\d{4}-\d\d-\d\d$", fields[1]):
            continue
        name = line[:8].rstrip() + ("." + line[9:12].rstrip() if line[9:12].strip() else "")
        if name not in (".", ".."):
            rows.append((where, name, fields[0], fields[1], fields[2]))
    return label, rows


def check_image(path, label, dirs, files, failures):
    what = os.path.basename(path)
    fsck = run(["fsck.fat", "-n", path], timeout=120)
    if not re.search(r": %d files, " % (dirs + files + 1), fsck):
        failures.append("%s: fsck.fat -n found %r, wanted %d entries" % (what, fsck.strip(), dirs + files + 1))
    found_label, rows = listing(path)
    found_dirs = sum(1 for r in rows if r[2] == "<DIR>")
    if (found_label, found_dirs, len(rows) - found_dirs) != (label, dirs, files):
        failures.append("%s: mdir lists label %r, %d directories, %d files; wanted %r, %d, %d"
                        % (what, found_label, found_dirs, len(rows) - found_dirs, label, dirs, files))
    names = [(r[0], r[1].upper()) for r in rows]
    if len(set(names)) != len(names):
        failures.append("%s: a name twice in one directory" % what)
    return rows


def check_floppy(path, failures):
    attrs = run(["mattrib", "-i", path, "::/SYSTEM.SYS", "::/CONFIG.SYS", "::/AUTOEXEC.BAT"], env=MTOOLS_ENV)
    flags = [line[:10].replace(" ", "") for line in attrs.splitlines()]
    if flags != ["ASHR", "AR", ""]:
        failures.append("floppy.img: the root's attributes are %s, wanted ASHR, AR and none" % flags)
    if os.path.getsize(path) != 1474560:
        failures.append("floppy.img: %d bytes, wanted 1474560" % os.path.getsize(path))


def check_sparse(path, failures):
    st = os.stat(path)
    if st.st_size != 2 << 30 or st.st_blocks * 512 > 64 << 20:
        failures.append("fat32.img: %d bytes, %d of them on the disk; wanted 2 GiB, at most 64 MiB on the disk"
                        % (st.st_size, st.st_blocks * 512))


def main():
    tool = os.path.join(os.path.abspath(sys.argv[1]), "make_fixtures")
    failures = []
    with scratch("ostrel-fat-fixtures-test-") as work:
        first, second = os.path.join(work, "first"), os.path.join(work, "second")
        try:
            run([tool, first, "--small", "floppy", "fat32"], timeout=240)
            for _, image, label, dirs, files in IMAGES:
                check_image(os.path.join(first, image), label, dirs, files, failures)
            check_floppy(os.path.join(first, "floppy.img"), failures)
            check_sparse(os.path.join(first, "fat32.img"), failures)

            # The same seed again, over an older image and what a cut run left.
            os.makedirs(os.path.join(second, ".floppy.files.partial", "LEFT"))
            with open(os.path.join(second, ".floppy.img.partial"), "w") as f:
                f.write("left")
            with open(os.path.join(second, "floppy.img"), "w") as f:
                f.write("older")
            run([tool, second, "floppy"])
            a = sorted(listing(os.path.join(first, "floppy.img"))[1])
            b = sorted(listing(os.path.join(second, "floppy.img"))[1])
            if a != b:
                failures.append("floppy.img: two runs with the same seed differ, e.g. %s" % sorted(set(a) ^ set(b))[:3])
            if sorted(os.listdir(second)) != ["floppy.img"]:
                failures.append("left beside the image: %s" % sorted(os.listdir(second)))
        except AssertionError as e:
            failures.append(str(e))
    finish(failures)


if __name__ == "__main__":
    main()
