# Takes the README's two pictures of quarnel-browse in headless chromium: a record of the
# damaged sample, and the map of a benchmark-size data file.
#
# Usage: python3 doc/screenshots.py [BUILD_DIR]
#
# BUILD_DIR (default build) is a build of this repository with quarnel-browse, the
# sample and the browser test's databases in it (cmake --build BUILD_DIR). The view is
# started on BUILD_DIR/sample/damaged for the record that the damage gave a wrong owner,
# its findings in place (browse-record.png); then a database of 1 GiB is written as the
# benchmark writes it (bench/gen.cpp, built for the browser test as browse_benchgen; 2% of
# its records locked) into a scratch folder, and the map of its data file is saved cut to
# the legend and the map (browse-map.png). Needs what the browser test needs: Debian's chromium,
# chromium-driver and python3-selenium; and 1 GiB in the scratch folder's file system.

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The browser test's view and browser (importing it hands the run over to Debian's
# python3 when Selenium is not in this one).
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browse"))
from browser_test import Browser, View  # noqa: E402

# The benchmark database's size, as bench/run.sh's larger one.
BENCH_MIB = "1024"


def take(binary, folder, dbname, scratch, path, name, clip):
    """Saves page `path` of the view of `dbname` as `name` beside this script, cut to the
    elements `clip` selects (CSS), or whole."""
    view = browser = None
    try:
        view = View(binary, folder, dbname, scratch)
        browser = Browser("readme", scratch, scratch)
        browser.open(view.address, "/", "database")
        browser.open(view.base + path, path, name)
        out = os.path.join(HERE, name)
        if clip:
            browser.capture_elements(out, clip)
        else:
            browser.capture(out)
        print(out)
    finally:
        if browser is not None:
            browser.close()
        if view is not None:
            view.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    binary = os.path.join(build, "quarnel-browse")
    damaged = os.path.join(build, "sample", "damaged")
    gen = os.path.join(build, "tests", "browse", "browse_benchgen")
    for need in (binary, os.path.join(damaged, "library.dbd"), gen):
        if not os.path.exists(need):
            sys.exit(f"screenshots: {need} not found: build the repository first "
                     f"(cmake --build {build})")
    scratch = tempfile.mkdtemp(prefix="quarnel-screenshots-")
    try:
        take(binary, damaged, "library", scratch, "/record/0/16", "browse-record.png", None)
        bench = os.path.join(scratch, "bench")
        os.makedirs(bench)
        subprocess.run([gen, bench, BENCH_MIB], check=True, stdout=subprocess.DEVNULL)
        # bench.d01 is file 1 (after the key file bench.k01).
        take(binary, bench, "bench", scratch, "/map/1", "browse-map.png", "main h1, main p.legend, main svg.map")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
