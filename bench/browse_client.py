#!/usr/bin/env python3
# The client of bench/browse.sh: starts quarnel-browse on a benchmark database, times its
# start-up, requests a mix of pages and one filter scan, reads its peak memory and prints
# the figures against their targets. Standard library only.
#
#   browse_client.py --browse PATH --data DIR --size MIB --check-secs S --check-rss KIB
#                    --members N [--runs N] [--requests N] [--seed N]
#                    [--filter-type NAME --filter-field NAME --filter-value TEXT]
#                    [--no-keep-alive]
#
# Each run launches quarnel-browse (--no-progress bench, in DIR), takes the time from the
# launch to the address line it prints, then, untimed, reads the database page and
# random pages of the record types' lists to find live records and the owners of set
# occurrences; then requests the mix in random order, each timed from the connection
# (or the request, on a kept connection) to the last byte of the answer: first with one
# connection a request, then the same mix again over kept connections, as a browser
# asks; then the filter scan (one connection a request), following `next` until null;
# then reads VmHWM from /proc/PID/status and stops the view with SIGTERM. Any answer
# but 200, or one that is not JSON, counts as an error and makes the exit status 1.

import argparse
import http.client
import json
import math
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

LATENCY_TARGET_MS = 50.0
FILTER_TARGET_S_PER_GIB = 1.0
RSS_MARGIN_MIB = 32.0
KINDS = ("record", "set", "type", "map", "cell", "findings")


class View:
    """A running quarnel-browse: its process, port and token."""

    def __init__(self, browse, data, db):
        self.errors = []
        err = open(os.path.join(data, "browse.err"), "wb")
        env = {k: v for k, v in os.environ.items() if k not in ("DBDPATH", "DBFPATH", "CTBPATH")}
        t0 = time.perf_counter()
        self.proc = subprocess.Popen([browse, "--no-progress", db], cwd=data, env=env,
                                     stdout=subprocess.PIPE, stderr=err)
        line = self.proc.stdout.readline().decode("ascii", "replace").strip()
        self.startup = time.perf_counter() - t0
        err.close()
        # Anything more on standard output is read away so that the pipe never fills.
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        url = urllib.parse.urlsplit(line)
        token = urllib.parse.parse_qs(url.query).get("token", [""])[0]
        if url.hostname is None or url.port is None or not token:
            self.stop()
            with open(os.path.join(data, "browse.err"), "rb") as f:
                why = f.read().decode("utf-8", "replace").strip()
            raise SystemExit(f"browse_client: quarnel-browse printed no address ({line!r}; {why})")
        self.host, self.port, self.token = url.hostname, url.port, token

    def get(self, path, params=(), keep=None):
        """GET /api/PATH: (HTTP status, parsed JSON or None, seconds). With `keep` (a
        list holding one connection or none) the connection is kept for the next request
        and made anew when the server has closed it; else one connection a request."""
        q = urllib.parse.urlencode(list(params) + [("token", self.token)])
        for attempt in (0, 1):
            t0 = time.perf_counter()
            reused = keep is not None and bool(keep)
            if reused:
                conn = keep[0]
            else:
                conn = http.client.HTTPConnection(self.host, self.port, timeout=120)
            try:
                conn.request("GET", f"/api/{path}?{q}")
                resp = conn.getresponse()
                body = resp.read()
                status = resp.status
            except (http.client.RemoteDisconnected, ConnectionError):
                conn.close()
                if keep:
                    keep.clear()
                if reused and attempt == 0:
                    continue  # the server closed the idle connection: once more, anew
                raise
            if keep is None or resp.will_close:
                conn.close()
                if keep:
                    keep.clear()
            elif not keep:
                keep.append(conn)
            break
        secs = time.perf_counter() - t0
        try:
            doc = json.loads(body)
        except ValueError:
            doc = None
        if status != 200 or doc is None:
            self.errors.append(f"GET /api/{path}?{urllib.parse.urlencode(list(params))}: "
                               f"status {status}, {body[:200]!r}")
        return status, doc, secs

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        """SIGTERM, then its exit status (0 expected)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def must(view, path, params=()):
    status, doc, _ = view.get(path, params)
    if status != 200 or doc is None:
        raise SystemExit(f"browse_client: {view.errors[-1]}")
    return doc


def percentile(values, p):
    """Nearest-rank percentile of a non-empty list."""
    v = sorted(values)
    return v[max(0, math.ceil(p / 100 * len(v)) - 1)]


def one_run(args, rnd):
    view = View(args.browse, args.data, "bench")
    try:
        return measure(view, args, rnd)
    finally:
        rc = view.stop()
        if rc != 0:
            view.errors.append(f"quarnel-browse exited with status {rc} after SIGTERM")


def measure(view, args, rnd):
    notes = []
    db = must(view, "")
    data_files = [f for f in db["files"] if f.get("data") and f.get("readable")]
    map_file = next((f for f in data_files if f["name"] == "bench.d01"), data_files[0])
    types = {t["number"]: t for t in db["types"]}
    listed = [t for t in db["types"] if t["live"] > 0]
    pages_of = {t["number"]: (t["live"] + 49) // 50 for t in listed}
    type_names = {t["name"]: t["number"] for t in db["types"]}

    # Live records: random pages of the types' lists, a type chosen in proportion to its
    # live records, one record of the page at random.
    per_kind = args.requests // len(KINDS)
    counts = {k: per_kind for k in KINDS}
    counts["record"] += args.requests - per_kind * len(KINDS)
    weights = [t["live"] for t in listed]
    records = []
    for _ in range(counts["record"]):
        t = rnd.choices(listed, weights)[0]
        page = rnd.randrange(pages_of[t["number"]])
        doc = must(view, f"type/{t['number']}", [("page", page)])
        if not doc["records"]:
            view.errors.append(f"type {t['name']} page {page} lists no record")
            continue
        r = rnd.choice(doc["records"])
        records.append((r["file"], r["slot"], t["number"]))

    # Set occurrences of about a thousand members: in a set with many owners whose mean
    # occurrence could hold so many, owners probed from the owner type's list; else the
    # first page of the system-owned sets.
    occurrences = []
    largest = None
    for s in db["sets"]:
        if s["occurrences"] <= 1:
            continue
        mean = s["members_reached"] / s["occurrences"]
        if largest is None or mean > largest[1]:
            largest = (s["name"], mean)
        if mean < 250:
            continue
        owner = s["owner"]
        for _ in range(20):
            page = rnd.randrange(pages_of.get(owner, 1))
            doc = must(view, f"type/{owner}", [("page", page)])
            for r in doc["records"]:
                rec = must(view, f"record/{r['file']}/{r['slot']}")
                for o in rec["sets"]:
                    if o["set"] == s["number"] and 500 <= o["count"] <= 2000:
                        occurrences.append((s["number"], r["file"], r["slot"], 0, o["count"]))
            if len(occurrences) >= 20:
                break
    if occurrences:
        notes.append(f"set pages: {len(set(occurrences))} occurrences of 500 to 2000 members, page 0")
    else:
        system = [s for s in db["sets"]
                  if s["occurrences"] == 1 and s["members_reached"] >= 1000]
        for s in system:
            doc = must(view, f"type/{s['owner']}", [("page", 0)])
            r = doc["records"][0]
            occurrences.append((s["number"], r["file"], r["slot"], 0, s["members_reached"]))
        what = ", ".join(f"{s['name']} ({s['members_reached']} members)" for s in system)
        mean = f"the largest mean is {largest[1]:.1f} members, {largest[0]}" if largest else "none"
        notes.append(f"set pages: no set with many owners has occurrences near 1000 members "
                     f"({mean}); page 0 (1000 members listed) of the system-owned {what}")
    if not occurrences:
        raise SystemExit("browse_client: no set occurrence of 1000 members or more")

    # The map's cells, and the pages of the findings.
    cells = len(must(view, f"map/{map_file['number']}")["cells"])
    finding_pages = must(view, "findings")["pages"]

    plan = [k for k in KINDS for _ in range(counts[k])]
    rnd.shuffle(plan)
    odd = []

    # The mix, in the plan's order: once with one connection a request, once over kept
    # connections (as a browser asks).
    def mix(keep):
        latency = {k: [] for k in KINDS}
        left = list(records)
        for kind in plan:
            if kind == "record":
                if not left:
                    continue
                f, s, t = left.pop()
                status, doc, secs = view.get(f"record/{f}/{s}", keep=keep)
                if doc is not None and status == 200 and (doc["state"] != "live" or doc["type"] != t):
                    odd.append(f"record {f}:{s} is {doc['state']} of type {doc['type']}, not live {t}")
            elif kind == "set":
                n, f, s, page, members = rnd.choice(occurrences)
                status, doc, secs = view.get(f"set/{n}/{f}/{s}", [("page", page)], keep=keep)
                if doc is not None and status == 200 and len(doc["members"]) != min(1000, members):
                    odd.append(f"set {n} owned by {f}:{s} page {page} lists {len(doc['members'])} members")
            elif kind == "type":
                t = rnd.choice(listed)
                page = rnd.randrange(pages_of[t["number"]])
                status, doc, secs = view.get(f"type/{t['number']}", [("page", page)], keep=keep)
            elif kind == "map":
                status, doc, secs = view.get(f"map/{map_file['number']}", keep=keep)
            elif kind == "cell":
                status, doc, secs = view.get(f"map/{map_file['number']}/{rnd.randrange(cells)}", keep=keep)
            else:
                status, doc, secs = view.get("findings", [("page", rnd.randrange(finding_pages))], keep=keep)
            latency[kind].append(secs * 1000)
        if keep:
            keep[0].close()
        return latency

    latency = mix(None)
    kept = mix([]) if args.keep_alive else None

    # The filter scan over a whole type.
    ft = type_names.get(args.filter_type)
    if ft is None:
        raise SystemExit(f"browse_client: no record type {args.filter_type}")
    first = must(view, f"type/{ft}", [("page", 0)])
    field = next((f["number"] for f in first["fields"] if f["name"] == args.filter_field), None)
    if field is None:
        raise SystemExit(f"browse_client: no field {args.filter_field} in {args.filter_type}")
    t0 = time.perf_counter()
    frm, scans, found, scanned, slowest = 0, 0, 0, 0, 0.0
    while True:
        status, doc, secs = view.get(f"type/{ft}",
                                     [("field", field), ("value", args.filter_value), ("from", frm)])
        scans += 1
        slowest = max(slowest, secs)
        if status != 200 or doc is None:
            break
        found += len(doc["records"])
        scanned += doc["scanned"]
        if doc["next"] is None:
            break
        frm = doc["next"]
    scan = time.perf_counter() - t0
    if scanned != types[ft]["live"]:
        odd.append(f"the filter scan read {scanned} slots of {args.filter_type}, "
                   f"which has {types[ft]['live']} live records")
    rss = view.peak_rss_kib()
    return {
        "startup": view.startup,
        "latency": latency,
        "kept": kept,
        "rss": rss,
        "scan": scan,
        "scan_requests": scans,
        "scan_found": found,
        "scan_read": scanned,
        "scan_slowest": slowest,
        "file_bytes": map_file["size"],
        "errors": view.errors,
        "odd": odd,
        "notes": notes,
    }


def main():
    ap = argparse.ArgumentParser(description="quarnel-browse's client for bench/browse.sh")
    ap.add_argument("--browse", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--size", required=True)
    ap.add_argument("--check-secs", type=float, required=True)
    ap.add_argument("--check-rss", type=int, required=True, help="KiB")
    ap.add_argument("--members", type=int, required=True)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--requests", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--filter-type", default="ITEM")
    ap.add_argument("--filter-field", default="code")
    ap.add_argument("--filter-value", default="QX7")
    ap.add_argument("--no-keep-alive", dest="keep_alive", action="store_false",
                    help="leave out the pass over kept connections")
    args = ap.parse_args()

    results = [one_run(args, random.Random(args.seed + r)) for r in range(args.runs)]
    verdict = lambda ok: "met" if ok else "NOT met"
    mib = lambda kib: kib / 1024
    startup = statistics.median(r["startup"] for r in results)
    rss = max(r["rss"] for r in results)
    bound = 64 + args.members * 16 / 1048576
    file_gib = results[0]["file_bytes"] / 2**30

    print(f"-- {args.size} MiB: data file of {results[0]['file_bytes']} bytes, "
          f"{args.members} member pointers; {args.runs} run(s), medians")
    for n in sorted({n for r in results for n in r["notes"]}):
        print(f"   {n}")
    print(f"   start-up to the address line: quarnel-browse {startup:.3f} s, "
          f"quarnel-check -q {args.check_secs:.3f} s ({startup / args.check_secs:.2f}x)")
    print(f"   peak RSS: quarnel-browse {mib(rss):.1f} MiB (VmHWM), quarnel-check {mib(args.check_rss):.1f} MiB")
    row = lambda what, value, ok: print(f"   {what:66s} {value:>9s}  {verdict(ok)}")
    limit = mib(args.check_rss) + RSS_MARGIN_MIB
    row(f"peak RSS within quarnel-check's peak + 32 MiB = {limit:.1f} MiB", f"{mib(rss):.1f} MiB",
        mib(rss) <= limit)
    row(f"peak RSS within the checker's bound {bound:.1f} MiB + 32 MiB = {bound + RSS_MARGIN_MIB:.1f} MiB",
        f"{mib(rss):.1f} MiB", mib(rss) <= bound + RSS_MARGIN_MIB)
    for key, how in (("latency", "one connection a request"), ("kept", "kept connections")):
        if results[0][key] is None:
            continue
        print(f"   latency, {how}:")
        print(f"   {'kind':8s} {'count':>6s} {'median ms':>10s} {'p95 ms':>8s} {'max ms':>8s}  p95 under 50 ms")
        everything = []
        for k in KINDS:
            v = [x for r in results for x in r[key][k]]
            everything += v
            if not v:
                continue
            p95 = percentile(v, 95)
            print(f"   {k:8s} {len(v):6d} {statistics.median(v):10.2f} {p95:8.2f} {max(v):8.2f}  "
                  f"{verdict(p95 < LATENCY_TARGET_MS)}")
        p95 = percentile(everything, 95)
        print(f"   {'all':8s} {len(everything):6d} {statistics.median(everything):10.2f} {p95:8.2f} "
              f"{max(everything):8.2f}  {verdict(p95 < LATENCY_TARGET_MS)}")
    scan = statistics.median(r["scan"] for r in results)
    r0 = results[0]
    per_gib = scan / file_gib
    print(f"   filter {args.filter_type}.{args.filter_field} holding \"{args.filter_value}\": "
          f"{r0['scan_read']} records read, {r0['scan_found']} found, {r0['scan_requests']} requests "
          f"(slowest {r0['scan_slowest'] * 1000:.0f} ms), {scan:.3f} s")
    row("filter scan at most 1 s per GiB of data file", f"{per_gib:.3f} s", per_gib <= FILTER_TARGET_S_PER_GIB)
    bad = 0
    for r in results:
        for e in r["errors"]:
            print(f"   ERROR: {e}")
            bad += 1
        for o in r["odd"]:
            print(f"   odd: {o}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
