#!/usr/bin/env python3
"""Where the time of a printed document goes.

Prints the bundled sample and JOBS one-page jobs (default 50, the sample's first
page) through the whole chain - `vardeo print` into a running `vardmonitor`
that signs every document and saves it - and reports jobs per minute. Then
times each stage on its own, on the same documents and the same setup:

  rasterise  Ghostscript alone, with the render host's arguments
  render     the printer plug-in: `vardeo render` minus rasterising
  spool      `vardeo spool` of the finished PDF (spooler and port monitor),
             announced to a listener that answers at once
  notify     the notification round trip to the running monitor
  sign       `vardeo sign` of the spooled PDF
The spool and sign tools are processes of their own, whereas in the chain the
spooler runs inside `vardeo print` and the signer inside the monitor, so the
start of a `vardeo` process (timed as `vardeo paths`) is taken off them (and off `vardeo render`) and
shown on its own line; `vardeo print` pays it once per job.
  save       the monitor's delivery of an unsigned job file into the save
             directory (notification to the file being there)

Every stage other than rasterising and rendering must stay within 10% of the
time the whole chain takes for a job; the script fails when one does not.
Everything runs in temporary homes, each with its own job directory and
monitor socket; nothing of the user's setup is touched.

    bench/print_stages.py [BUILD_DIR]      (default: build; JOBS=n, RUNS=n)
"""
import fcntl
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else "build")
VARDEO = os.path.join(BUILD, "bin", "vardeo")
MONITOR = os.path.join(BUILD, "bin", "vardmonitor")
SAMPLE = os.path.join(ROOT, "samples", "sample.ps")
JOBS = int(os.environ.get("JOBS", "50"))
RUNS = int(os.environ.get("RUNS", "10"))
CERT = "Stage Bench Signer"
DPI = 300


def monitor_socket(home):
    return os.path.join(home, "monitor", "vardmonitor.socket")


def served(home):
    """True while a monitor holds the lock of the home's socket."""
    try:
        with open(os.path.join(home, "monitor", "vardmonitor.lock")) as lock:
            fcntl.flock(lock, fcntl.LOCK_SH | fcntl.LOCK_NB)
            return False
    except BlockingIOError:
        return True
    except FileNotFoundError:
        return False


def run(args, env, **kw):
    subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL, **kw)


def timed(fn, runs=RUNS):
    """Median wall time of fn() in milliseconds, after one warm-up run."""
    fn()
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples)


def notify(home, path):
    with socket.socket(socket.AF_UNIX) as c:
        c.connect(monitor_socket(home))
        c.sendall(path.encode() + b"\0")
        reply = c.recv(3)
    if reply != b"OK\0":
        raise RuntimeError(f"monitor answered {reply!r}")


def wait_for(predicate, timeout=120):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for a delivery")
        time.sleep(0.001)


def saved_count(directory):
    return sum(1 for n in os.listdir(directory) if n.endswith(".pdf"))


def main():
    for tool in (VARDEO, MONITOR):
        if not os.access(tool, os.X_OK):
            sys.exit(f"print_stages: build {tool} first")
    work = tempfile.mkdtemp(prefix="vardeo-stages-")
    monitor = None
    listener = None
    try:
        home, spool_home, tmp, saved, files = (
            os.path.join(work, d) for d in ("home", "spool-home", "tmp", "saved", "files"))
        for d in (home, spool_home, tmp, saved, files):
            os.makedirs(d, mode=0o700)
        jobs = os.path.join(home, "jobs")
        env = dict(os.environ, VARDEO_HOME=home, TMPDIR=tmp, QT_QPA_PLATFORM="offscreen",
                   XDG_RUNTIME_DIR=work)

        page = os.path.join(files, "page1.pdf")
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
             "-dFirstPage=1", "-dLastPage=1", f"-sOutputFile={page}", SAMPLE], env)
        run([VARDEO, "cert", "new", CERT], env)
        run([VARDEO, "setup"], env)
        for name, value in (("CertificateName", CERT), ("SendEmail", "1"), ("SaveDir", saved)):
            run([VARDEO, "settings", "set", name, value], env)
        monitor = subprocess.Popen([MONITOR, "-noicon"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: served(home), 10)

        # The whole chain: print, then wait until the signed document is saved.
        def print_chain(document, count):
            before = saved_count(saved)
            start = time.perf_counter()
            for _ in range(count):
                run([VARDEO, "print", document], env)
            wait_for(lambda: saved_count(saved) >= before + count)
            return (time.perf_counter() - start) * 1000

        print_chain(page, 1)  # warm-up
        sample_ms = statistics.median(print_chain(SAMPLE, 1) for _ in range(3))
        jobs_ms = print_chain(page, JOBS)
        chain_ms = jobs_ms / JOBS

        # The stages, one at a time, on the one-page job.
        start_ms = timed(lambda: run([VARDEO, "paths"], env))
        rasterise = timed(lambda: run(
            ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT", "-sDEVICE=pbmraw",
             f"-r{DPI}", "-sOutputFile=/dev/null", page], env))
        rendered = os.path.join(files, "rendered.pdf")
        render = timed(lambda: run([VARDEO, "render", page, rendered], env)) - rasterise - start_ms

        # Spooling is measured in a home of its own, against a listener that
        # answers at once, so the monitor's work does not count here.
        spool_env = dict(env, VARDEO_HOME=spool_home)
        run([VARDEO, "setup"], spool_env)
        os.makedirs(os.path.join(spool_home, "monitor"), mode=0o700)
        listener = subprocess.Popen([sys.executable, "-c", f"""
import fcntl, socket
lock = open({os.path.join(spool_home, "monitor", "vardmonitor.lock")!r}, "w")
fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX); s.bind({monitor_socket(spool_home)!r}); s.listen(5)
while True:
    c, _ = s.accept(); c.recv(512); c.sendall(b"OK\\0"); c.close()
"""])
        wait_for(lambda: served(spool_home), 10)
        spool_jobs = os.path.join(spool_home, "jobs")

        def spool_one():
            run([VARDEO, "spool", rendered], spool_env)
            for name in os.listdir(spool_jobs):
                if name.endswith(".pdf"):
                    os.unlink(os.path.join(spool_jobs, name))
        spool = timed(spool_one) - start_ms

        # A path outside the job directory: the monitor answers, then ignores it.
        stray = os.path.join(files, "not-a-job.pdf")
        notify_ms = timed(lambda: notify(home, stray), RUNS * 10)

        copy = os.path.join(files, "signed.pdf")

        def sign_one():
            shutil.copyfile(rendered, copy)
            start = time.perf_counter()
            run([VARDEO, "sign", "--cert", CERT, copy], env)
            return (time.perf_counter() - start) * 1000
        sign_one()
        sign = statistics.median(sign_one() for _ in range(RUNS)) - start_ms

        run([VARDEO, "settings", "set", "--force", "CertificateName", ""], env)
        job_number = [90000000]

        def save_one():
            job_number[0] += 1
            job = os.path.join(jobs, f"{job_number[0]:08d}.pdf")
            # Finished before it gets its name, as the port monitor does it.
            shutil.copyfile(rendered, job + ".part")
            os.chmod(job + ".part", 0o600)
            os.rename(job + ".part", job)
            before = saved_count(saved)
            start = time.perf_counter()
            notify(home, job)
            wait_for(lambda: saved_count(saved) > before and not os.path.exists(job))
            return (time.perf_counter() - start) * 1000
        save_one()
        save = statistics.median(save_one() for _ in range(RUNS))

        stages = [("start", start_ms), ("rasterise", rasterise), ("render", render), ("spool", spool),
                  ("notify", notify_ms), ("sign", sign), ("save", save)]
        print(f"the sample ({SAMPLE.split('/')[-1]}, 3 pages, bilevel {DPI} dpi), whole chain: "
              f"{sample_ms:8.1f} ms")
        print(f"{JOBS} one-page jobs, whole chain: {jobs_ms / 1000:8.2f} s, "
              f"{chain_ms:.1f} ms per job, {60000 / chain_ms:.1f} jobs per minute")
        print(f"{'stage':<10} {'ms per job':>11} {'share of the chain':>19}")
        over = []
        for name, ms in stages:
            share = ms / chain_ms
            print(f"{name:<10} {ms:11.2f} {share:18.1%}")
            if name not in ("start", "rasterise", "render") and share > 0.10:
                over.append(name)
        print(json.dumps({"chain_ms": chain_ms, "sample_ms": sample_ms,
                          **{n: round(v, 3) for n, v in stages}}))
        if over:
            sys.exit(f"print_stages: over 10% of the chain: {', '.join(over)}")
    finally:
        for p in (monitor, listener):
            if p:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
