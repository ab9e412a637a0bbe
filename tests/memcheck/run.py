#!/usr/bin/env python3
"""Runs the transcripts and the whole-program tests under valgrind's memcheck, several at a time.

Every zel the tests start runs under memcheck (through a wrapper in the output folder), with the
program's own memory marked unwritten where it is handed out or given back (a build configured
with ZEL_MEMCHECK). A memcheck error anywhere fails the run; leaks are not looked for. Reports
that are not the program's faults are suppressed by tests/memcheck/suppressions.supp, each with
its reason. A transcript whose output differs fails the run too. A whole-program test that does
not pass under memcheck (it times things, or measures memory) is listed, but only its memcheck
errors count.

Usage: run.py ZEL [--jobs N] [--out DIR] [--core] [--origins] [FILE ...]
  ZEL        the zel of a memcheck build
  --core     the core transcripts only (what CI runs)
  --origins  tell where each unwritten value came from (slower)
  FILE       transcripts or test scripts to run instead of all of them
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "transcripts"))
import run as transcripts  # noqa: E402

SUPPRESSIONS = os.path.join(HERE, "suppressions.supp")
SUMMARY = re.compile(r"ERROR SUMMARY: (\d+) errors")


def wrapper(out, zel, origins):
    """A script that runs zel under memcheck, its report in the folder named by ZEL_MEMCHECK_LOGS."""
    path = os.path.join(out, "zel")
    options = ["--tool=memcheck", "--leak-check=no", "--num-callers=40",
               f"--suppressions={SUPPRESSIONS}", "--log-file=$ZEL_MEMCHECK_LOGS/%p.log"]
    if origins:
        options.append("--track-origins=yes")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write(f'exec valgrind {" ".join(options)} "{os.path.abspath(zel)}" "$@"\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def job_list(files, core):
    if files:
        return [os.path.abspath(f) for f in files]
    if core:
        return transcripts.core_transcripts()
    return (sorted(glob.glob(os.path.join(TESTS, "transcripts", "*", "*.txt"))) +
            sorted(glob.glob(os.path.join(TESTS, "e2e", "test_*.py"))))


def run_job(path, zel, out):
    name = os.path.relpath(path, TESTS)
    logs = os.path.join(out, "logs", name.replace("/", "."))
    os.makedirs(logs, exist_ok=True)
    if path.endswith(".txt"):
        command = [sys.executable, os.path.join(TESTS, "transcripts", "run.py"), zel, path]
    else:
        command = [sys.executable, path, zel]
    env = dict(os.environ, ZEL_MEMCHECK_LOGS=logs, ZEL_MEMCHECK="1")
    started = time.monotonic()
    r = subprocess.run(command, capture_output=True, env=env, timeout=3600)
    took = time.monotonic() - started
    errors, sessions, reports = 0, 0, []
    for log in sorted(glob.glob(os.path.join(logs, "*.log"))):
        with open(log, errors="replace") as f:
            text = f.read()
        sessions += 1
        found = SUMMARY.findall(text)
        n = int(found[-1]) if found else 0
        if n:
            errors += n
            reports.append(log)
    return name, r.returncode == 0, errors, sessions, took, reports, r.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zel")
    parser.add_argument("files", nargs="*")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--out", default=None)
    parser.add_argument("--core", action="store_true")
    parser.add_argument("--origins", action="store_true")
    a = parser.parse_intermixed_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind is not installed")
    out = os.path.abspath(a.out or os.path.join(os.path.dirname(os.path.abspath(a.zel)), "memcheck"))
    shutil.rmtree(os.path.join(out, "logs"), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    zel = wrapper(out, a.zel, a.origins)
    jobs = job_list(a.files, a.core)
    started = time.monotonic()
    results = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for result in pool.map(lambda j: run_job(j, zel, out), jobs):
            name, passed, errors, sessions, took, reports, output = result
            results.append(result)
            mark = "ok" if passed and not errors else ("ERRORS" if errors else "did not pass")
            print(f"{mark:13} {name} ({sessions} sessions, {took:.0f} s)"
                  + (f": {errors} memcheck errors, {reports[0]}" if errors else ""), flush=True)
            if not passed and name.endswith(".txt"):
                print(output[-3000:])
    failed = [r for r in results if r[2] or (not r[1] and r[0].endswith(".txt"))]
    not_passed = [r[0] for r in results if not r[1] and not r[0].endswith(".txt")]
    sessions = sum(r[3] for r in results)
    print(f"memcheck: {len(results)} files, {sessions} sessions, {time.monotonic() - started:.0f} s; "
          f"{sum(r[2] for r in results)} errors in {len([r for r in results if r[2]])} files")
    if not_passed:
        print("did not pass under memcheck (their memcheck errors alone count):", ", ".join(not_passed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
