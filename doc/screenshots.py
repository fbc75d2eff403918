# Takes the README's two pictures of quarnel-browse from the damaged sample, in headless chromium.
#
# Usage: python3 doc/screenshots.py [BUILD_DIR]
#
# BUILD_DIR (default build) is a build of this repository with quarnel-browse and the
# sample in it (cmake --build BUILD_DIR). The view is started on BUILD_DIR/sample/damaged
# and two of its pages are saved next to this script: the record that the damage gave a
# wrong owner, its findings in place (browse-record.png), and the map of its data file
# (browse-map.png). Needs what the browser test needs: Debian's chromium,
# chromium-driver and python3-selenium.

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The browser test's view and browser (importing it hands the run over to Debian's
# python3 when Selenium is not in this one).
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browse"))
from browser_test import Browser, View  # noqa: E402

# (page, file name): the pages are those of the damaged sample.
PAGES = [
    ("/record/0/16", "browse-record.png"),
    ("/map/0", "browse-map.png"),
]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    binary = os.path.join(build, "quarnel-browse")
    damaged = os.path.join(build, "sample", "damaged")
    for need in (binary, os.path.join(damaged, "library.dbd")):
        if not os.path.exists(need):
            sys.exit(f"screenshots: {need} not found: build the repository first "
                     f"(cmake --build {build})")
    scratch = tempfile.mkdtemp(prefix="quarnel-screenshots-")
    view = browser = None
    try:
        view = View(binary, damaged, "library", scratch)
        browser = Browser("readme", scratch, scratch)
        browser.open(view.address, "/", "database")
        for path, name in PAGES:
            browser.open(view.base + path, path, name)
            browser.capture(os.path.join(HERE, name))
            print(os.path.join(HERE, name))
    finally:
        if browser is not None:
            browser.close()
        if view is not None:
            view.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
