#!/usr/bin/env python3
"""Printing through CUPS beside the embedded spooler.

Prints JOBS one-page jobs (default 50, the sample's first page) to the queue
"Vardeo" of a private CUPS scheduler and reports jobs per minute, beside the
same jobs printed with `vardeo print` through the embedded spooler; then times
the stages of a CUPS job on their own:

  cups filters  CUPS's own filters from the document to raster (cupsfilter
                with the queue's PPD: pdftopdf, gstoraster)
  filter        rastertovardeo on that raster (the printer plug-in)
  backend       the backend storing the PDF as the user's job file
  deliver       the user's monitor: notification to the signed document saved
In CUPS the filters and the backend run side by side as one pipeline, so the
stages add up to more than a job takes from lp to the document saved.

Needs root, as the tests of the queue do: the scheduler is private (its own
directories and domain socket in a temporary directory, no TCP port, set up by
scripts/cups-setup.sh with VARDEO_CUPS_INSTALL=no, stopped by its process id)
and runs the backend as root; the jobs are printed by a user made for the run
(removed at the end) with a certificate, settings and a running vardmonitor.

    sudo bench/cups_stages.py [BUILD_DIR]      (default: build; JOBS=n, RUNS=n)
"""
import json
import os
import pwd
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else "build"))
VARDEO = os.path.join(BUILD, "bin", "vardeo")
MONITOR = os.path.join(BUILD, "bin", "vardmonitor")
FILTER = os.path.join(BUILD, "lib", "cups", "filter", "rastertovardeo")
BACKEND = os.path.join(BUILD, "lib", "cups", "backend", "vardeo")
PPD = os.path.join(ROOT, "hosts", "cups", "vardeo.ppd")
SAMPLE = os.path.join(ROOT, "samples", "sample.ps")
JOBS = int(os.environ.get("JOBS", "50"))
RUNS = int(os.environ.get("RUNS", "5"))

CUPSD_CONF = """LogLevel warn
Listen {d}/cups.sock
Browsing Off
WebInterface No
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""
CUPS_FILES_CONF = """ServerRoot {d}/root
RequestRoot {d}/spool
TempDir {d}/spool/tmp
CacheDir {d}/cache
StateDir {d}/state
ServerBin {d}/bin
ServerKeychain {d}/ssl
DataDir /usr/share/cups
AccessLog {d}/log/access_log
ErrorLog {d}/log/error_log
PageLog {d}/log/page_log
Printcap {d}/printcap
User lp
Group lp
SystemGroup root
SetEnv VARDEO_MACHINE_DIR {d}/machine
"""


def run(args, env=None, **kw):
    return subprocess.run(args, env=env, check=True, stdout=subprocess.PIPE, **kw).stdout


def ms_since(start):
    return (time.perf_counter() - start) * 1000


def wait_for(predicate, timeout=300):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError("timed out")
        time.sleep(0.005)


def saved_count(directory):
    return sum(1 for n in os.listdir(directory) if n.endswith(".pdf"))


def make_scheduler(d):
    for sub in ("root", "spool/tmp", "cache", "state", "log", "machine", "homes",
                "bin/filter", "bin/backend"):
        os.makedirs(os.path.join(d, sub))
    os.chmod(d, 0o755)
    os.chmod(os.path.join(d, "homes"), 0o755)
    for name in os.listdir("/usr/lib/cups"):
        if name not in ("filter", "backend"):
            os.symlink(os.path.join("/usr/lib/cups", name), os.path.join(d, "bin", name))
    for name in os.listdir("/usr/lib/cups/filter"):
        os.symlink(os.path.join("/usr/lib/cups/filter", name), os.path.join(d, "bin/filter", name))
    os.symlink(FILTER, os.path.join(d, "bin/filter/rastertovardeo"))
    shutil.copyfile(BACKEND, os.path.join(d, "bin/backend/vardeo"))
    os.chmod(os.path.join(d, "bin/backend/vardeo"), 0o700)
    with open(os.path.join(d, "root/cupsd.conf"), "w") as f:
        f.write(CUPSD_CONF.format(d=d))
    with open(os.path.join(d, "root/cups-files.conf"), "w") as f:
        f.write(CUPS_FILES_CONF.format(d=d))
    env = dict(os.environ, CUPS_SERVER=f"{d}/cups.sock", CUPS_SERVERROOT=f"{d}/root",
               VARDEO_CUPS_INSTALL="no", VARDEO_BUILD_DIR=BUILD, VARDEO_MACHINE_DIR=f"{d}/machine")
    env.pop("VARDEO_HOME", None)
    run([os.path.join(ROOT, "scripts", "cups-setup.sh")], env, stdin=subprocess.DEVNULL)
    return env


def main():
    if os.geteuid() != 0:
        sys.exit("cups_stages: run as root (a private cupsd runs the backend as root, and the "
                 "jobs' user is made for the run)")
    for tool in (VARDEO, MONITOR, FILTER, BACKEND):
        if not os.access(tool, os.X_OK):
            sys.exit(f"cups_stages: build {tool} first")
    work = tempfile.mkdtemp(prefix="vardeo-cups-bench-")
    user = f"vardbench{os.getpid()}"
    made = False
    monitor = None
    embedded_monitor = None
    try:
        env = make_scheduler(work)
        home = os.path.join(work, "homes", user)
        run(["useradd", "-m", "-K", "UMASK=077", "-s", "/bin/sh", "-d", home, user])
        made = True
        entry = pwd.getpwnam(user)
        saved = os.path.join(home, "saved")
        as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", "env", "-i",
                   f"HOME={home}", "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                   "VARDEO_NSS_DB=", "VARDEO_PKCS11_MODULES=", f"CUPS_SERVER={work}/cups.sock"]
        cert = f"{user} Signer"
        run(as_user + ["sh", "-c", f"cd && mkdir -p saved && {VARDEO} cert new '{cert}' && "
                       f"{VARDEO} settings set CertificateName '{cert}' && "
                       f"{VARDEO} settings set SendEmail 1 && "
                       f"{VARDEO} settings set SaveDir {saved}"])
        files = os.path.join(work, "files")
        os.makedirs(files)
        os.chmod(files, 0o755)
        page = os.path.join(files, "page1.pdf")
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-dFirstPage=1",
             "-dLastPage=1", f"-sOutputFile={page}", SAMPLE])
        os.chmod(page, 0o644)
        lock = os.path.join(home, ".local/state/vardeo/monitor/vardmonitor.lock")
        monitor = subprocess.Popen(as_user + [MONITOR, "-noicon"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(lock), 10)
        time.sleep(0.2)

        def lp():
            out = run(as_user + ["lp", "-d", "Vardeo", page]).decode()
            if not re.search(r"Vardeo-\d+", out):
                raise RuntimeError(out)

        # One job at a time: from lp to the signed document saved.
        def one_job():
            before = saved_count(saved)
            start = time.perf_counter()
            lp()
            wait_for(lambda: saved_count(saved) > before)
            return ms_since(start)
        one_job()  # warm-up
        latency = statistics.median(one_job() for _ in range(RUNS))

        # JOBS jobs submitted at once, as fast as CUPS takes them.
        before = saved_count(saved)
        start = time.perf_counter()
        for _ in range(JOBS):
            lp()
        wait_for(lambda: saved_count(saved) >= before + JOBS)
        cups_total = ms_since(start)

        # The embedded spooler: the same jobs with `vardeo print`, one after
        # another, in a private home of the same user.
        ehome = os.path.join(home, "embedded")
        esaved = os.path.join(ehome, "saved")
        eenv = as_user + [f"VARDEO_HOME={ehome}", f"TMPDIR={ehome}/tmp"]
        run(eenv + ["sh", "-c", f"mkdir -p {esaved} {ehome}/tmp && "
                    f"{VARDEO} cert new '{cert}' && {VARDEO} setup && "
                    f"{VARDEO} settings set CertificateName '{cert}' && "
                    f"{VARDEO} settings set SendEmail 1 && {VARDEO} settings set SaveDir {esaved}"])
        embedded_monitor = subprocess.Popen(eenv + [MONITOR, "-noicon"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(ehome, "monitor/vardmonitor.lock")), 10)
        time.sleep(0.2)
        run(eenv + [VARDEO, "print", page])
        wait_for(lambda: saved_count(esaved) >= 1)
        start = time.perf_counter()
        for _ in range(JOBS):
            run(eenv + [VARDEO, "print", page])
        wait_for(lambda: saved_count(esaved) >= JOBS + 1)
        embedded_total = ms_since(start)

        # The stages of a CUPS job, one at a time.
        raster = os.path.join(files, "page1.ras")
        rendered = os.path.join(files, "page1-vardeo.pdf")

        def cupsfilter():
            with open(raster, "wb") as out:
                subprocess.run(["cupsfilter", "-p", PPD, "-m", "application/vnd.cups-raster",
                                page], stdout=out, stderr=subprocess.DEVNULL, check=True)

        def timed(fn):
            fn()
            samples = []
            for _ in range(RUNS):
                start = time.perf_counter()
                fn()
                samples.append(ms_since(start))
            return statistics.median(samples)

        cups_filters = timed(cupsfilter)

        def filter_one():
            with open(raster, "rb") as inp, open(rendered, "wb") as out:
                subprocess.run([FILTER, "1", user, "page1", "1", ""], stdin=inp, stdout=out,
                               stderr=subprocess.DEVNULL, check=True)
        filt = timed(filter_one)

        backend_env = {"DEVICE_URI": "vardeo:/Vardeo1:", "PRINTER": "Vardeo",
                       "VARDEO_MACHINE_DIR": f"{work}/machine", "PATH": "/usr/bin:/bin"}
        backend_ms, deliver_ms = [], []
        for i in range(RUNS + 1):
            before = saved_count(saved)
            start = time.perf_counter()
            with open(rendered, "rb") as inp:
                subprocess.run([BACKEND, str(9000 + i), user, "page1", "1",
                                "job-originating-host-name=localhost"], stdin=inp,
                               env=backend_env, stderr=subprocess.DEVNULL, check=True)
            stored = ms_since(start)
            wait_for(lambda: saved_count(saved) > before)
            if i:
                backend_ms.append(stored)
                deliver_ms.append(ms_since(start) - stored)
        backend = statistics.median(backend_ms)
        deliver = statistics.median(deliver_ms)

        cups_per_job = cups_total / JOBS
        embedded_per_job = embedded_total / JOBS
        print(f"{JOBS} one-page jobs ({os.path.basename(SAMPLE)}, page 1, bilevel 300 dpi), "
              f"signed and saved:")
        print(f"  CUPS (lp, all submitted at once) {cups_total / 1000:8.2f} s, "
              f"{cups_per_job:7.1f} ms per job, {60000 / cups_per_job:6.1f} jobs per minute")
        print(f"  embedded spooler (vardeo print)  {embedded_total / 1000:8.2f} s, "
              f"{embedded_per_job:7.1f} ms per job, {60000 / embedded_per_job:6.1f} jobs per minute")
        print(f"one CUPS job from lp to the document saved: {latency:.1f} ms")
        stages = [("cups filters", cups_filters), ("filter", filt), ("backend", backend),
                  ("deliver", deliver)]
        print(f"{'stage':<13} {'ms per job':>11} {'share':>7}")
        for name, ms in stages:
            print(f"{name:<13} {ms:11.1f} {ms / latency:7.1%}")
        print(f"{'sum':<13} {sum(ms for _, ms in stages):11.1f}")
        print(json.dumps({"jobs": JOBS, "cups_ms_per_job": round(cups_per_job, 1),
                          "embedded_ms_per_job": round(embedded_per_job, 1),
                          "cups_latency_ms": round(latency, 1),
                          **{n.replace(" ", "_"): round(v, 1) for n, v in stages}}))
    finally:
        for p in (monitor, embedded_monitor):
            if p:
                p.send_signal(signal.SIGTERM)
                p.wait()
        try:
            with open(os.path.join(work, "state", "cupsd.pid")) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
            time.sleep(0.5)
        except (OSError, ValueError):
            pass
        if made:
            subprocess.run(["userdel", "-r", "-f", user], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
