"""The desktop program's figures, in one run on a private Xvfb display with the whole local stack:

- process start to the page's first paint, OrvelVPN beside a bare WebKitGTK window that shows the
  same page from the same table (goal: within 1.5x);
- resident memory of the idle program with the dashboard shown, its web processes included;
- vpn_status as the page sees it (bridge, command, daemon), p50 / p99, beside the bare command-frame
  call of vpn_status_bench.

Figures only, nothing is asserted. usage: desktop_bench.py BUILD_TREE (scripts/bench runs it inside
tools/in-private-network --hosts tools/account-api/hosts)."""
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path[:0] = [str(HERE.parent), str(HERE.parent / "e2e")]

from page import Page  # noqa: E402
from stack import Build, LocalStack, account_api  # noqa: E402
from window_session import Desktop, quit_session, wait_for  # noqa: E402

STARTS = 5  # of each window, alternating
STATUS_CALLS = 500
TICKS = os.sysconf("SC_CLK_TCK")

# The page's first paint, on the clock of its time origin (milliseconds since the epoch).
FIRST_PAINT = """
const done = arguments[0];
const look = () => {
  const paints = performance.getEntriesByType("paint");
  const first = paints.find((p) => p.name === "first-contentful-paint") || paints[0];
  if (first) done(performance.timeOrigin + first.startTime); else setTimeout(look, 10);
};
look();
"""

# Round trips of vpn_status through the page's own bridge function, in milliseconds, and the whole
# loop's time (the page's clock counts whole milliseconds: the mean over the loop is the finer figure).
STATUS_ROUND_TRIPS = """
const [count, done] = arguments;
(async () => {
  const times = [];
  const first = performance.now();
  for (let i = 0; i < count; ++i) {
    const started = performance.now();
    await window.__ORVEL__.invoke("vpn_status", {});
    times.push(performance.now() - started);
  }
  done({ times, total: performance.now() - first });
})().catch((error) => done(String(error)));
"""


def started_at(pid):
    """When the process started, in seconds on the boot-time clock (the kernel counts it in ticks)."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19]) / TICKS


def epoch_to_boot_time(epoch_seconds):
    return epoch_seconds - (time.time() - time.clock_gettime(time.CLOCK_BOOTTIME))


def start_to_first_paint(desktop, program, args, title):
    driver = desktop.start(program, args)
    try:
        painted = driver.execute_async_script(FIRST_PAINT) / 1000
        pid = desktop.window(title).pid()
        return (epoch_to_boot_time(painted) - started_at(pid)) * 1000
    finally:
        quit_session(driver)
        wait_for(lambda: not desktop.x(["xdotool", "search", "--name", f"^{title}$"]).split(), "the window's end")


def processes_of(pid):
    """The process and every process below it."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def memory_kib(pid, field):
    """A field of /proc/PID/smaps_rollup (Rss, Pss) in KiB."""
    for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def memory_line(name, pid):
    family = processes_of(pid)
    own_rss = memory_kib(pid, "Rss")
    rss = sum(memory_kib(p, "Rss") for p in family)
    pss = sum(memory_kib(p, "Pss") for p in family)
    return (f"  {name:<28} own RSS {own_rss / 1024:7.1f} MiB   with its {len(family) - 1} web processes:"
            f" RSS {rss / 1024:7.1f} MiB, PSS {pss / 1024:7.1f} MiB")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    build = Build(sys.argv[1])
    bare = str(build.tree / "desktop" / "tests" / "bench" / "bare_page_window")
    stack = LocalStack(build)
    desktop = Desktop(stack.program_env)
    try:
        # Start to first paint: the two windows alternate, so drift hits both alike.
        program_times, bare_times = [], []
        start_to_first_paint(desktop, str(build.program), ["--automation"], "OrvelVPN")  # warms the caches
        for _ in range(STARTS):
            program_times.append(start_to_first_paint(desktop, str(build.program), ["--automation"], "OrvelVPN"))
            bare_times.append(start_to_first_paint(desktop, bare, [], "OrvelVPN bare page"))
        program_ms, bare_ms = statistics.median(program_times), statistics.median(bare_times)
        print(f"process start to first paint, median of {STARTS} starts each (milliseconds)")
        print(f"  OrvelVPN                     {program_ms:7.1f}   (runs: {', '.join(f'{t:.0f}' for t in program_times)})")
        print(f"  bare WebKitGTK window        {bare_ms:7.1f}   (runs: {', '.join(f'{t:.0f}' for t in bare_times)})")
        print(f"  ratio OrvelVPN / bare        {program_ms / bare_ms:7.2f}   (goal: within 1.5)")

        # The idle program with the dashboard shown, beside the bare window showing the page.
        driver = desktop.start(str(build.program), ["--automation"])
        page = Page(driver)
        page.wait_screen("activation")
        page.activate(account_api.DEMO_ACTIVATION_KEY)
        page.wait_screen("dashboard")
        page.settled()
        time.sleep(5)  # idle: the status poll runs, nothing else
        print("resident memory, idle")
        print(memory_line("OrvelVPN, dashboard shown", desktop.window("OrvelVPN").pid()))

        round_trips = driver.execute_async_script(STATUS_ROUND_TRIPS, STATUS_CALLS)
        if isinstance(round_trips, str):
            raise RuntimeError(f"vpn_status from the page failed: {round_trips}")
        quit_session(driver)
        bare_driver = desktop.start(bare)
        Page(bare_driver).settled()
        time.sleep(5)
        print(memory_line("bare window, same page", desktop.window("OrvelVPN bare page").pid()))
        quit_session(bare_driver)

        times = round_trips["times"]
        print(f"vpn_status as the page sees it (bridge, command, daemon), {STATUS_CALLS} calls (microseconds;"
              " the page's clock counts whole milliseconds)")
        print(f"  from the page                p50 {percentile(times, 0.5) * 1000:8.0f}  p99"
              f" {percentile(times, 0.99) * 1000:8.0f}  mean {round_trips['total'] / STATUS_CALLS * 1000:8.1f}")
    finally:
        desktop.close()
        stack.close()
    # The bare command-frame call beside it: its own daemon, in a network namespace of its own.
    sys.stdout.flush()
    subprocess.run([str(REPO / "tools" / "in-private-network"),
                    str(build.tree / "desktop" / "src" / "lib" / "tunnel" / "bench" / "vpn_status_bench")], check=True)


if __name__ == "__main__":
    main()
