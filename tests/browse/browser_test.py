# quarnel-browse in a real browser: headless chromium, driven by Selenium, walks three databases.
#
# Usage: python3 browser_test.py --browse BIN --sample DIR --damaged DIR --hostile DIR
#                                --generated DIR --screenshots DIR
#
# Each scenario starts quarnel-browse in the database's folder, opens the address it
# prints in a browser of its own (a fresh profile), and stops the view with SIGTERM
# (exit 0 expected). Every page reached is saved as a PNG in the screenshots folder.
# Every expected value comes from what sample/make_sample.cpp, sample/damage_sample.cpp,
# make_hostile_db.cpp and bench/gen.cpp (a database "bench" of 2 MiB) write. A missing browser, driver or Selenium fails the test.

import argparse
import base64
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
READY = 'main#main[data-ready="1"]'
WAIT_S = 10


def missing(what, package):
    print(f"browser_test: {what} is missing: install Debian's package {package} "
          f"(apt-get install {package})", file=sys.stderr)
    sys.exit(1)


def pythons():
    """The Python 3 interpreters that may hold Selenium, each once: Debian's (whose
    python3-selenium belongs to it), then every python3 on the PATH."""
    found, seen = [], set()
    for dir_ in ["/usr/bin", *os.environ.get("PATH", "").split(os.pathsep)]:
        p = os.path.join(dir_ or ".", "python3")
        real = os.path.realpath(p)
        if os.access(p, os.X_OK) and real not in seen:
            seen.add(real)
            found.append(p)
    return found


def has_selenium(python):
    try:
        return subprocess.run([python, "-c", "import selenium"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


# A python3 without Selenium (say the first on the PATH, of a virtual environment)
# hands the script started (this test, or doc/screenshots.py, which imports it) over to
# one that has it, and says so; when none has it, the test fails naming those it tried.
try:
    import selenium  # noqa: F401
except ImportError:
    tried = [sys.executable]
    for python in pythons():
        if os.path.realpath(python) == os.path.realpath(sys.executable):
            continue
        tried.append(python)
        if has_selenium(python):
            print(f"browser_test: {sys.executable} has no Selenium; running under {python}, "
                  "which has it", file=sys.stderr)
            sys.stderr.flush()
            os.execv(python, [python, os.path.abspath(sys.argv[0]), *sys.argv[1:]])
    print(f"browser_test: no Python 3 here has Selenium (tried {', '.join(tried)})",
          file=sys.stderr)
    missing("Selenium for Python 3", "python3-selenium")

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import NoAlertPresentException, NoSuchElementException  # noqa: E402
from selenium.webdriver.chrome.options import Options  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# The names and values of make_hostile_db.cpp.
OWNER_TYPE = "&lt;OWNER&gt;"
HOSTILE_TYPE = "<script>alert(1)</script>"
HOSTILE_FIELD = '"><img src=x onerror=alert(1)>'
HOSTILE_SET = "<img src=y onerror=alert(2)>"

# Installed before any script of each page runs: every dialog the page opens is noted
# (and still opened).
DIALOG_GUARD = """
window.__quarnelDialogs = [];
for (const name of ['alert', 'confirm', 'prompt']) {
  const real = window[name];
  window[name] = function (...args) {
    window.__quarnelDialogs.push(name + '(' + args.map(String).join(', ') + ')');
    return real.apply(this, args);
  };
}
"""


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def equal(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {got!r}, expected {want!r}")


# ---------------------------------------------------------------- the view


class View:
    """quarnel-browse serving one database, started in the database's folder."""

    def __init__(self, binary, folder, dbname, scratch, options=()):
        self.err_path = os.path.join(scratch, f"browse-{dbname}.err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([binary, "--no-progress", *options, dbname], cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.err)
        line = self._first_line(60)
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n", line)
        if not m:
            self.stop(expect_exit=False)
            raise Failure(f"quarnel-browse printed {line!r}, not its address; stderr: {self.stderr()}")
        self.address = line.strip()
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.base = f"http://127.0.0.1:{self.port}"

    def _first_line(self, timeout):
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                break
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                break
            data += chunk
        sel.close()
        return data.decode("utf-8", "replace")

    def stderr(self):
        if not self.err.closed:
            self.err.flush()
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, expect_exit=True):
        """SIGTERM; the view exits 0 and has printed nothing after its address."""
        if self.proc.poll() is not None and expect_exit:
            raise Failure(f"quarnel-browse ended early (exit {self.proc.returncode}); "
                          f"stderr: {self.stderr()}")
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("quarnel-browse did not stop within 30 s of SIGTERM")
        rest = self.proc.stdout.read()
        self.proc.stdout.close()
        self.err.close()
        if expect_exit:
            equal(status, 0, f"quarnel-browse's exit status after SIGTERM (stderr: {self.stderr()})")
            equal(rest, b"", "what quarnel-browse printed after its address")


# ---------------------------------------------------------------- the browser


class Browser:
    """A headless chromium with a fresh profile, whose every page is checked and saved."""

    def __init__(self, scenario, shots, scratch):
        self.scenario = scenario
        self.shots = shots
        self.shot = 0
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=scratch)
        opts = Options()
        opts.binary_location = CHROMIUM
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                  "--window-size=1280,1024", f"--user-data-dir={self.profile}"):
            opts.add_argument(a)
        log = os.path.join(shots, f"{scenario}-chromedriver.log")
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER,
                                                       service_args=[f"--log-path={log}"]),
                                       options=opts)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": DIALOG_GUARD})

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def save(self, name):
        self.shot += 1
        self.capture(os.path.join(self.shots, f"{self.scenario}-{self.shot:02d}-{name}.png"))

    def capture(self, path):
        """Saves the whole page, not only the window, as a PNG."""
        size = self.driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
        clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        png = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True, "clip": clip})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def capture_elements(self, path, css):
        """Saves the part of the page that the elements `css` selects cover, as a PNG."""
        box = self.driver.execute_script(
            "const r = Array.from(document.querySelectorAll(arguments[0]), e => e.getBoundingClientRect());"
            "const x = Math.min(...r.map(b => b.left)), y = Math.min(...r.map(b => b.top));"
            "return [x + scrollX, y + scrollY, Math.max(...r.map(b => b.right)) - x, Math.max(...r.map(b => b.bottom)) - y];",
            css)
        pad = 8
        clip = {"x": max(0, box[0] - pad), "y": max(0, box[1] - pad), "width": box[2] + 2 * pad,
                "height": box[3] + 2 * pad, "scale": 1}
        png = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True, "clip": clip})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def _main(self):
        try:
            return self.driver.find_element(By.ID, "main")
        except NoSuchElementException:
            return None

    def open(self, url, path, name):
        """Opens `url`; the page shown is `path`, rendered."""
        old = self._main()
        self.driver.get(url)
        self._arrived(old, path, name)

    def click(self, element, path, name):
        """Clicks `element`; the page shown is `path`, rendered."""
        old = self._main()
        element.click()
        self._arrived(old, path, name)

    def _arrived(self, old, path, name):
        d = self.driver
        if old is not None:
            WebDriverWait(d, WAIT_S).until(EC.staleness_of(old))
        WebDriverWait(d, WAIT_S).until(EC.presence_of_element_located((By.CSS_SELECTOR, READY)))
        self.save(name)
        url = urllib.parse.urlsplit(d.current_url)
        equal((url.path, url.query), (path, ""), "the page's address (path, query)")
        errors = [e.text for e in d.find_elements(By.CSS_SELECTOR, "main p.error")]
        equal(errors, [], f"errors shown on {path}")
        self.no_markup_ran(path)

    def no_markup_ran(self, path):
        """Nothing of the database became markup: no dialog, no image, no script but the
        page's own, no event handler attribute."""
        d = self.driver
        try:
            text = d.switch_to.alert.text
            raise Failure(f"{path} opened a dialog: {text!r}")
        except NoAlertPresentException:
            pass
        dialogs = d.execute_script("return window.__quarnelDialogs;")
        check(isinstance(dialogs, list), f"the dialog guard is not installed on {path}")
        equal(dialogs, [], f"dialogs opened on {path}")
        scripts = d.execute_script(
            "return Array.from(document.querySelectorAll('script'), s => s.src);")
        equal(scripts, [self.base_of() + "/app.js"], f"script elements of {path}")
        equal(len(d.find_elements(By.TAG_NAME, "img")), 0, f"img elements on {path}")
        handlers = d.execute_script(
            "return Array.from(document.querySelectorAll('*')).filter(e => "
            "Array.from(e.attributes).some(a => a.name.startsWith('on'))).map(e => e.outerHTML);")
        equal(handlers, [], f"elements with an event handler attribute on {path}")

    def base_of(self):
        u = urllib.parse.urlsplit(self.driver.current_url)
        return f"{u.scheme}://{u.netloc}"

    # Lookups in the rendered page.

    def table_after(self, heading):
        """The rows (td elements) of the table right after the h2 `heading`."""
        rows = self.driver.find_elements(
            By.XPATH, f"//main//h2[normalize-space()='{heading}']/following-sibling::table[1]//tr[td]")
        return [r.find_elements(By.XPATH, "./td") for r in rows]

    def h1(self):
        return self.driver.find_element(By.CSS_SELECTOR, "main h1").text

    def own_text(self, element):
        """The text of `element`'s first child: a set's name before its findings."""
        return self.driver.execute_script("return arguments[0].firstChild.textContent;", element)

    def row_named(self, heading, name):
        rows = [r for r in self.table_after(heading) if self.own_text(r[0]) == name]
        equal(len(rows), 1, f"rows named {name!r} under {heading!r}")
        return rows[0]

    def field_value(self, name):
        return self.row_named("Fields", name)[1].text

    def link_in(self, cell):
        """The address link in a table cell (the text beside it says what it names)."""
        return cell.find_element(By.TAG_NAME, "a")

    def about_in(self, cell):
        """What the address in a table cell names, as shown beside it."""
        return cell.find_element(By.CSS_SELECTOR, "span.about").text

    def findings_in(self, element):
        """The headings ("error [kind]") of the finding boxes inside `element`."""
        return [b.text for b in element.find_elements(By.CSS_SELECTOR, "div.finding > b")]


# ---------------------------------------------------------------- the scenarios

# The sample's record types in dictionary order, with their live records.
SAMPLE_TYPES = [("SYSTEM", 1), ("BRANCH", 3), ("AUTHOR", 4), ("BOOK", 6), ("COPY", 12),
                ("PATRON", 4), ("LOAN", 7)]
# BOOK records, library.d01 slots 9 to 14 (after the system record, 3 branches and 4 authors).
SAMPLE_TITLES = ["Twenty Thousand Leagues Under the Sea", "Around the World in Eighty Days",
                 "Carmen", "Pride and Prejudice", "Persuasion", "The Tin Drum"]


def sample_walk(b, view):
    """The database, BOOK's list, a book, its copies, a copy and back, the map."""
    d = b.driver
    b.open(view.address, "/", "database")
    equal(b.h1(), "Database library", "the heading of /")
    cookie = d.get_cookie(f"quarnel-browse-{view.port}")
    check(cookie is not None, "the token's cookie is not set")
    equal(cookie["value"], view.token, "the token's cookie")
    types = b.table_after("Record types")
    equal([(r[1].text, int(r[3].text)) for r in types], SAMPLE_TYPES, "record types (name, live)")

    book_link = types[3][1].find_element(By.TAG_NAME, "a")
    b.click(book_link, "/type/3", "type-BOOK")
    equal(b.h1(), "BOOK", "the heading of BOOK's list")
    heads = [th.text for th in d.find_elements(By.CSS_SELECTOR, "main table th")]
    title_col = heads.index("TITLE")
    rows = [r.find_elements(By.TAG_NAME, "td") for r in d.find_elements(By.CSS_SELECTOR, "main table tr")[1:]]
    equal([r[0].text for r in rows], [f"[0:{s}]" for s in range(9, 15)], "BOOK's records")
    for r, title in zip(rows, SAMPLE_TITLES):
        check(title in r[title_col].text, f"BOOK {r[0].text} lists TITLE {r[title_col].text!r}, not {title!r}")

    b.click(rows[0][0].find_element(By.TAG_NAME, "a"), "/record/0/9", "record-0-9")
    equal(b.h1(), "BOOK [0:9]", "the heading of the book")
    check(SAMPLE_TITLES[0] in b.field_value("TITLE"), "the book's TITLE")
    copies = b.row_named("Sets owned", "COPIES")
    # Book 0's copies are copies 0, 1 and 11: slots 15, 16 and 26 (copies start at 15).
    equal([copies[1].text, b.link_in(copies[2]).text, b.link_in(copies[3]).text], ["3", "[0:15]", "[0:26]"],
          "COPIES count, first, last")
    # Each address says what it names: a COPY by its key BARCODE, an AUTHOR by AUTHOR_NAME.
    equal([b.about_in(c) for c in copies[2:4]], ["COPY 31000101", "COPY 31000112"], "what first and last name")
    author = b.row_named("Member of", "AUTHOR_WORKS")[1]
    equal((b.link_in(author).text, b.about_in(author)), ("[0:5]", "AUTHOR Verne, Jules"),
          "the book's author (Verne)")

    # COPIES is set 4 (after BRANCHES, HOLDINGS, REGISTERED, AUTHOR_WORKS).
    b.click(copies[4].find_element(By.LINK_TEXT, "occurrence"), "/set/4/0/9", "set-COPIES-0-9")
    equal(b.h1(), "Set COPIES of BOOK [0:9]", "the heading of the occurrence")
    members = d.find_elements(By.CSS_SELECTOR, "main table tr td:nth-child(2) a")
    equal([m.text for m in members], ["[0:15]", "[0:16]", "[0:26]"], "the occurrence's members")
    check("the walk reached the end" in d.find_element(By.TAG_NAME, "main").text, "the walk's end")

    b.click(members[1], "/record/0/16", "record-0-16")
    equal(b.h1(), "COPY [0:16]", "the heading of the copy")
    check("31000102" in b.field_value("BARCODE"), "the copy's BARCODE")
    equal(b.link_in(b.row_named("Member of", "HOLDINGS")[1]).text, "[0:3]", "the copy's branch (Northgate)")
    owner = b.row_named("Member of", "COPIES")[1].find_element(By.TAG_NAME, "a")
    equal(owner.text, "[0:9]", "the copy's book")

    b.click(owner, "/record/0/9", "record-0-9-again")
    equal(b.h1(), "BOOK [0:9]", "the heading of the book reached from its copy")
    check(SAMPLE_TITLES[0] in b.field_value("TITLE"), "the book's TITLE, reached from its copy")

    # The map, from the database page: one cell a slot, slots 1 to 28 holding records.
    # Slot 12 is BOOK 3; slot 19, copy 4, was deleted.
    for slot, heading, state, title in [(12, "BOOK [0:12]", "live", SAMPLE_TITLES[3]),
                                        (19, "deleted slot [0:19]", "deleted", None)]:
        b.click(d.find_element(By.CSS_SELECTOR, "header nav a[href='/']"), "/", f"database-{slot}")
        files = b.table_after("Files")
        equal([r[1].text for r in files], ["library.d01", "library.d02"], "the data files")
        b.click(files[0][-1].find_element(By.LINK_TEXT, "map"), "/map/0", f"map-0-{slot}")
        equal(b.h1(), "Map of library.d01", "the heading of the map")
        cells = d.find_elements(By.CSS_SELECTOR, "main svg rect[data-slot]")
        slots = [int(c.get_attribute("data-slot")) for c in cells]
        equal(slots[:28], list(range(1, 29)), "the map's first 28 cells")
        b.click(cells[slot - 1], f"/record/0/{slot}", f"record-0-{slot}-from-map")
        equal(b.h1(), heading, f"the heading of the record opened from cell {slot}")
        note = d.find_element(By.CSS_SELECTOR, "main p.note").text
        check(note.endswith(": " + state), f"slot {slot} is shown {note!r}, not {state}")
        if title is not None:
            check(title in b.field_value("TITLE"), f"the TITLE of slot {slot}")


def damaged_owner(b, view):
    """A set-owner finding stands beside the member pointer it concerns."""
    b.open(view.address, "/", "database")
    b.open(view.base + "/record/0/16", "/record/0/16", "record-0-16")
    equal(b.h1(), "COPY [0:16]", "the heading of the damaged copy")
    holdings = b.row_named("Member of", "HOLDINGS")
    # damage_sample writes [0:5] (an AUTHOR) for the owner [0:3].
    equal(b.link_in(holdings[1]).text, "[0:5]", "the damaged HOLDINGS owner pointer")
    equal(b.about_in(holdings[1]), "AUTHOR Verne, Jules", "what the damaged owner pointer names")
    check("error [set-owner]" in b.findings_in(holdings[0]),
          f"the HOLDINGS row holds {b.findings_in(holdings[0])}, no set-owner finding")
    equal(b.findings_in(b.row_named("Member of", "COPIES")[0]), [], "findings beside COPIES")
    top = b.driver.find_element(By.CSS_SELECTOR, "main div#findings")
    check("error [set-owner]" not in b.findings_in(top), "the set-owner finding is also at the top")


def damaged_set(b, view):
    """The broken HOLDINGS occurrence of Northgate [0:3] lists the members past its break."""
    d = b.driver
    b.open(view.address, "/", "database")
    b.open(view.base + "/set/1/0/3", "/set/1/0/3", "set-HOLDINGS-0-3")
    equal(b.h1(), "Set HOLDINGS of BRANCH [0:3]", "the heading of the occurrence")
    equal(d.title, "Set HOLDINGS of [0:3] - library", "the page's title")
    # Northgate's copies are 31000102, 31000107 and 31000114: slots 16, 21 and 28 (copies
    # from slot 15 on). damage_sample makes [0:16] name [0:5] as its owner: the walk from
    # first stops at once; back from last it reaches 28 and 21, whose previous link names
    # [0:16] again.
    rows = d.find_elements(By.CSS_SELECTOR, "main table tr")
    seen = []
    for r in rows:
        cls = r.get_attribute("class") or ""
        if "part" in cls:
            seen.append(("part", r.get_attribute("data-part")))
        elif "break" in cls:
            seen.append(("break", b.link_in(r).text))
        elif r.find_elements(By.TAG_NAME, "td"):
            tds = r.find_elements(By.TAG_NAME, "td")
            seen.append((r.get_attribute("data-part"), tds[0].text, b.link_in(tds[1]).text, b.about_in(tds[1])))
    equal(seen, [("part", "first"), ("break", "[0:16]"),
                 ("part", "last"), ("last", "1", "[0:28]", "COPY 31000114"), ("last", "2", "[0:21]", "COPY 31000107"),
                 ("break", "[0:16]")], "the occurrence's parts, members and breaks")
    text = d.find_element(By.TAG_NAME, "main").text
    check("0 members reached from first, 2 more from last, 0 more naming this owner" in text,
          "the occurrence's summary")
    # damage_sample makes the delete chain link of library.d02's deleted slot 5 name slot
    # 2, a live PATRON: the second patron, 100235. The slot is titled as deleted, its link
    # a link that says what it names.
    b.open(view.base + "/record/1/5", "/record/1/5", "record-1-5")
    equal(b.h1(), "deleted slot [1:5]", "the heading of the deleted slot")
    chain = b.row_named("Header", "next deleted slot")[1]
    equal((b.link_in(chain).text, b.about_in(chain)), ("2", "PATRON 100235"), "the chain link and what it names")
    b.click(b.link_in(chain), "/record/1/2", "record-1-2")
    equal(b.h1(), "PATRON [1:2]", "the record the chain link names")


def sample_values(b, view):
    """Floats and Latin-1 text as quarnel-export writes them, an address field a link
    that says what it names, titles that say the page."""
    d = b.driver
    b.open(view.address, "/", "database")
    equal(d.title, "Overview - library", "the title of /")
    types = b.table_after("Record types")
    equal(types[3][2].text, "6 in library.d01", "BOOK's records by file")
    # BOOK [0:9] costs 8.99 (a float: not its twenty digits).
    b.open(view.base + "/record/0/9", "/record/0/9", "record-0-9")
    equal(b.field_value("PRICE"), "8.99", "the book's PRICE")
    equal(b.field_value("RATING"), "4.5", "the book's RATING")
    # The fourth author, slot 8: Grass, with the Latin-1 u umlaut.
    b.open(view.base + "/record/0/8", "/record/0/8", "record-0-8")
    equal(d.title, "AUTHOR [0:8] - library", "the title of the author's page")
    equal(b.field_value("AUTHOR_NAME"), "Grass, G\u00fcnter", "the author's name")
    # The second loan (the first was purged: slot 5 of library.d02) was issued at CEN [0:2].
    b.open(view.base + "/record/1/6", "/record/1/6", "record-1-6")
    issued = b.row_named("Fields", "ISSUED_AT")[1]
    equal((b.link_in(issued).text, b.about_in(issued)), ("[0:2]", "BRANCH CEN"), "ISSUED_AT and what it names")
    b.click(b.link_in(issued), "/record/0/2", "record-0-2")
    equal(b.h1(), "BRANCH [0:2]", "the record ISSUED_AT leads to")
    # Values in a list break between words, never inside one.
    b.open(view.base + "/type/3", "/type/3", "type-BOOK")
    cell = d.find_element(By.CSS_SELECTOR, "main td.value")
    equal(d.execute_script("return getComputedStyle(arguments[0]).wordBreak;", cell), "normal",
          "word-break of a list's values")
    status = d.execute_script("return fetch('/favicon.ico').then(r => r.status + ' ' + r.headers.get('Content-Type'));")
    equal(status, "200 image/svg+xml", "the icon")


# The record types of bench/gen.cpp, in dictionary order.
GENERATED_TYPES = ["SYSTEM", "CUSTOMER", "ORDER", "ITEM", "NOTE", "PART"]


def generated_map(b, view):
    """The map of a file of 5,621 slots, some 2% of its records locked, shows what the
    slots hold: its record types, locks marked on them."""
    d = b.driver
    b.open(view.address, "/", "database")
    files = b.table_after("Files")
    equal([r[1].text for r in files], ["bench.d01"], "the data files")
    locked = int(files[0][9].text)
    live = int(files[0][7].text)
    check(0 < locked < live * 3 // 100, f"{locked} of {live} records locked, not some 2%")
    b.click(files[0][-1].find_element(By.LINK_TEXT, "map"), "/map/1", "map-1")
    equal(b.h1(), "Map of bench.d01", "the heading of the map")
    # 2 MiB of 4096-byte pages: page zero and 511 pages of 11 slots, 5,621 slots. Five
    # pages (55 slots) fit a row of 64 cells: 103 rows of 55 cells is more than 4,096, so
    # rows of 10 pages and cells of 2 slots, 55 a row: 51 full rows and one of 11 slots.
    note = d.find_element(By.CSS_SELECTOR, "main p.note").text
    check(note.startswith("5621 slots") and note.endswith("a row 10 pages, a cell 2 slots"), f"the map's note {note!r}")
    cells = d.find_elements(By.CSS_SELECTOR, "main svg rect[data-slot]")
    equal(len(cells), 51 * 55 + 6, "the map's cells")
    legend = [s.text for s in d.find_elements(By.CSS_SELECTOR, "main p.legend span")]
    names = [t.rsplit(" ", 1)[0] for t in legend]
    counts = {t.rsplit(" ", 1)[0]: int(t.rsplit(" ", 1)[1]) for t in legend}
    equal(names, GENERATED_TYPES + ["deleted", "unused", "damaged", "locked"], "the legend")
    equal(sum(counts[n] for n in GENERATED_TYPES + ["deleted", "unused"]), 5621, "the legend's slots")
    equal(counts["locked"], locked, "the legend's locked records")
    # What one sees is the record types: nine cells in ten (or more) take a record type's
    # colour, no cell takes a mark's; the locks are bars on them.
    swatches = d.execute_script(
        "return Array.from(document.querySelectorAll('main p.legend span i'), i => getComputedStyle(i).backgroundColor);")
    fills = d.execute_script(
        "return Array.from(document.querySelectorAll('main svg rect[data-slot]'), r => getComputedStyle(r).fill);")
    typed = sum(1 for f in fills if f in swatches[:len(GENERATED_TYPES)])
    check(typed >= len(fills) * 9 // 10, f"{typed} of {len(fills)} cells show a record type")
    for k, name in enumerate(GENERATED_TYPES[1:], 1):
        check(swatches[k] in fills, f"no cell shows {name}")
    bars = len(d.find_elements(By.CSS_SELECTOR, "main svg rect.lock"))
    check(0 < bars <= locked, f"{bars} cells marked locked, of {locked} locked records")
    equal(cells[0].find_element(By.TAG_NAME, "title").get_attribute("textContent").split(":")[0], "slots 1 to 2",
          "the first cell's slot range")
    # A click lists the cell's slots below the map.
    cells[1].click()
    WebDriverWait(d, WAIT_S).until(EC.presence_of_element_located((By.CSS_SELECTOR, "div#cell table")))
    equal(d.find_element(By.CSS_SELECTOR, "div#cell h2").text, "Slots 3 to 4", "the second cell's slots")
    links = [a.text for a in d.find_elements(By.CSS_SELECTOR, "div#cell table a")]
    equal(links, ["[1:3]", "[1:4]"], "the slots listed")
    b.save("map-1-cell-1")


def hostile_names(b, view):
    """Names and values that are markup show as text, and none of them runs."""
    d = b.driver
    b.open(view.address, "/", "database")
    equal(b.h1(), "Database hostile", "the heading of /")
    types = b.table_after("Record types")
    equal([r[1].text for r in types], [OWNER_TYPE, HOSTILE_TYPE], "record type names")
    sets = b.table_after("Sets")
    equal([[c.text for c in r[1:4]] for r in sets], [[HOSTILE_SET, OWNER_TYPE, HOSTILE_TYPE]],
          "the set: name, owner, members")
    kinds = [r[0].text for r in b.table_after("Check")]
    equal(kinds, ["set-count"], "the kinds of findings")

    b.click(types[1][1].find_element(By.TAG_NAME, "a"), "/type/1", "type-1")
    equal(b.h1(), HOSTILE_TYPE, "the heading of the type's list")
    equal([th.text for th in d.find_elements(By.CSS_SELECTOR, "main table th")],
          ["record", HOSTILE_FIELD], "the list's columns")
    equal([o.text for o in d.find_elements(By.CSS_SELECTOR, "main select option")], [HOSTILE_FIELD],
          "the filter's fields")
    rows = [r.find_elements(By.TAG_NAME, "td") for r in d.find_elements(By.CSS_SELECTOR, "main table tr")[1:]]
    equal([r[0].text for r in rows], ["[0:2]", "[0:3]"], "the type's records")
    for r, value in zip(rows, [HOSTILE_TYPE, HOSTILE_FIELD]):
        check(value in r[1].text, f"record {r[0].text} lists {r[1].text!r}, not {value!r}")

    b.click(rows[1][0].find_element(By.TAG_NAME, "a"), "/record/0/3", "record-0-3")
    equal(b.h1(), HOSTILE_TYPE + " [0:3]", "the heading of the record")
    check(HOSTILE_FIELD in b.field_value(HOSTILE_FIELD), "the record's value")
    member = b.row_named("Member of", HOSTILE_SET)
    equal(b.link_in(member[1]).text, "[0:1]", "the record's owner")

    b.click(member[1].find_element(By.TAG_NAME, "a"), "/record/0/1", "record-0-1")
    equal(b.h1(), OWNER_TYPE + " [0:1]", "the heading of the owner")
    owned = b.row_named("Sets owned", HOSTILE_SET)
    # The count as stored, past 2^53: a float would show 1729382256910270500.
    equal(owned[1].text, "1729382256910270466", "the set's stored count")
    equal(b.findings_in(owned[0]), ["error [set-count]"], "the findings beside the set pointer")
    message = owned[0].find_element(By.CSS_SELECTOR, "div.finding").text
    check(HOSTILE_SET in message and OWNER_TYPE in message,
          f"the set-count finding {message!r} does not name the set and its owner type")

    b.click(d.find_element(By.CSS_SELECTOR, "header nav a[href='/findings']"), "/findings", "findings")
    rows = [r.find_elements(By.TAG_NAME, "td") for r in d.find_elements(By.CSS_SELECTOR, "main table tr")[1:]]
    equal([[b.link_in(r[0]).text, r[1].text, r[2].text] for r in rows], [["hostile.d01:1", "error", "set-count"]],
          "the findings (place, severity, kind)")
    equal(b.about_in(rows[0][0]), f"{OWNER_TYPE} owner", "what the finding's place holds")
    check(HOSTILE_SET in rows[0][3].text and OWNER_TYPE in rows[0][3].text,
          f"the finding {rows[0][3].text!r} does not name the set and its owner type")


def plan_in_view(b, view):
    """The damaged sample's dry run: its plan page, a change beside the pointer it changes,
    and the map's cells marked."""
    d = b.driver
    b.open(view.address, "/", "database")
    b.click(d.find_element(By.CSS_SELECTOR, "header nav a[href='/plan']"), "/plan", "plan")
    equal(b.h1(), "The repair's plan", "the heading of the plan")
    rows = d.find_elements(By.CSS_SELECTOR, "table#plan-items tr")
    texts = [r.text for r in rows]
    # damage_sample wrote [0:5] for copy [0:16]'s HOLDINGS owner [0:3]; the repair puts
    # [0:3] back, outvoted by the owner's first and last pointers.
    check("library.d01:16" in texts, f"no group of slot 16 among {texts}")
    change = rows[texts.index("library.d01:16") + 1]
    check("member pointer HOLDINGS: owner: [0:5] -> [0:3]" in change.text,
          f"the change of slot 16 reads {change.text!r}")
    equal([a.text for a in change.find_elements(By.TAG_NAME, "a")][:2], ["[0:5]", "[0:3]"],
          "the addresses of the change, as links")
    b.click(d.find_element(By.LINK_TEXT, "library.d01:16"), "/record/0/16", "record-0-16")
    holdings = b.row_named("Member of", "HOLDINGS")
    boxes = holdings[0].find_elements(By.CSS_SELECTOR, "div.plan")
    equal(len(boxes), 1, "planned changes beside the HOLDINGS member pointer")
    check("[0:5] -> [0:3]" in boxes[0].text, f"the planned change reads {boxes[0].text!r}")
    equal(b.row_named("Member of", "COPIES")[0].find_elements(By.CSS_SELECTOR, "div.plan"), [],
          "planned changes beside COPIES")
    b.open(view.base + "/map/0", "/map/0", "map-0")
    marked = [int(r.get_attribute("data-slot"))
              for r in d.find_elements(By.CSS_SELECTOR, "main svg rect.planned")]
    # In library.d01 the plan changes slots 9 (a count), 12 (its address), 16 (an owner)
    # and 27 (a chain link).
    equal(marked, [9, 12, 16, 27], "the map's cells marked as changed by the plan")


def token_needed(b, view):
    """Without the token of the address printed, a fresh browser gets 403."""
    d = b.driver
    wrong = view.token[:-1] + ("0" if view.token[-1] != "0" else "1")
    for path in ["/", "/record/0/9", "/api/", f"/?token={wrong}"]:
        d.get(view.base + path)
        b.save("forbidden")
        status = d.execute_script(
            "return performance.getEntriesByType('navigation')[0].responseStatus;")
        equal(status, 403, f"the status of {path}")
        body = d.find_element(By.TAG_NAME, "body").text
        check(body.startswith("forbidden"), f"{path} shows {body!r}")
        equal(d.find_elements(By.ID, "main"), [], f"the page's frame on {path}")
    # The same browser with the token is let in: the refusals were the token's.
    b.open(view.address, "/", "database")
    equal(b.h1(), "Database library", "the heading of / with the token")


# ---------------------------------------------------------------- the run


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    for name in ("browse", "repair", "sample", "damaged", "hostile", "generated", "screenshots"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    if not os.access(CHROMIUM, os.X_OK):
        missing(CHROMIUM, "chromium")
    if not os.access(CHROMEDRIVER, os.X_OK):
        missing(CHROMEDRIVER, "chromium-driver")
    os.makedirs(args.screenshots, exist_ok=True)
    for old in os.listdir(args.screenshots):
        if old.endswith(".png") or old.endswith(".log"):
            os.remove(os.path.join(args.screenshots, old))
    scratch = tempfile.mkdtemp(prefix="quarnel-browser-test-")
    # The damaged sample's dry run: the plan of the changes that mend it (exit 1: errors
    # remain that the repair cannot mend).
    plan = os.path.join(scratch, "plan.jsonl")
    with open(plan, "wb") as f:
        dry = subprocess.run([args.repair, "-n", "--json", "library"], cwd=args.damaged,
                             stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.PIPE)
    if dry.returncode not in (0, 1):
        print(f"browser_test: quarnel-repair -n --json exited {dry.returncode}: "
              f"{dry.stderr.decode('utf-8', 'replace')}", file=sys.stderr)
        return 1

    scenarios = [
        ("sample", sample_walk, args.sample, "library", ()),
        ("damaged", damaged_owner, args.damaged, "library", ()),
        ("damaged-set", damaged_set, args.damaged, "library", ()),
        ("values", sample_values, args.sample, "library", ()),
        ("generated", generated_map, args.generated, "bench", ()),
        ("hostile", hostile_names, args.hostile, "hostile", ()),
        ("token", token_needed, args.sample, "library", ()),
        ("plan", plan_in_view, args.damaged, "library", (f"--plan={plan}",)),
    ]
    failed = []
    try:
        for name, run, folder, dbname, options in scenarios:
            view = browser = None
            try:
                view = View(args.browse, folder, dbname, scratch, options)
                browser = Browser(name, args.screenshots, scratch)
                run(browser, view)
            except Exception:  # every scenario runs, whatever the one before did
                failed.append(name)
                print(f"FAIL {name}:\n{traceback.format_exc()}", file=sys.stderr)
            finally:
                try:
                    if browser is not None:
                        browser.close()
                    if view is not None:
                        view.stop(expect_exit=name not in failed)
                except Exception:
                    if name not in failed:
                        failed.append(name)
                    print(f"FAIL {name} (stopping):\n{traceback.format_exc()}", file=sys.stderr)
            if name not in failed:
                print(f"ok   {name}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"screenshots: {args.screenshots}")
    if failed:
        print(f"browser_test: {len(failed)} of {len(scenarios)} scenarios failed: {', '.join(failed)}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
