#!/usr/bin/env python3
"""Whole-process figures of a built client, taken from outside while it runs.

Each run starts a private virtual X server, the client (with the draw probe preloaded, see
drawprobe.c) on the build's sample work directory, and for the game scene the demo server. A
driver module placed in the user directory brings the client into the scene and says when it is
settled; then the script samples for a while:

  cpu         CPU-seconds of the client per wall-second (utime + stime from /proc)
  wakeups     context switches per second of all its threads (voluntary + involuntary), and of the
              busiest thread other than the main one (the logic loop)
  swaps       frames shown per second (buffer swaps and copies of an area of the back buffer); draws:
              draw calls per second and per frame shown
  upload      bytes handed to GL buffer objects per frame shown
  start       seconds from the launch to the first drawn frame shown after the window was shown
  peak_mib    peak resident memory (VmHWM) at the end of the sample; threads: thread count
  steps       steps the player took per second (game-walking)

Scenes: login (the login window, idle), game (logged in to the demo server, the player and two
creatures in view, idle), game-widgets (the same under a layer of N static labels), game-walking (the same while the player walks two squares east and back
without a pause), widgets (a window of N labels, static), widgets-changing (the same with one label
changed every 10 ms), floor (not the client: bench/process/glfloor.cpp, a bare window that shows one
drawn frame, the driver's own start time and size).

  bench/process/measure.py --build build --probe build/bench/libvantorel_drawprobe.so --scene login
Several --build options are measured in turns, one run of each per round, and the medians of the
rounds are printed side by side. MEASURE_PERF=FILE records a perf profile of each sampled interval
into FILE (the last run's stays).
"""

import argparse
import os
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MODULE = """Module
  name: probe_driver
  description: Brings the client into the measured scene
  author: Vantorel
  website: none
  version: 1.0
  autoload: true
  autoload-priority: 1000
  dependencies: [ corelib, client_login, game_interface ]
  scripts: [ driver ]
  @onLoad: ProbeDriver.init()
"""

DRIVER = r"""
ProbeDriver = {}
local scene, port, widgetCount = '%SCENE%', %PORT%, %WIDGETS%
local walking = scene == 'game-walking'
local withWidgets = scene == 'game-widgets'
if walking or withWidgets then scene = 'game' end
local function say(text) g_logger.info('[probe] ' .. text) end
local function find(id) return g_ui.getRootWidget():recursiveGetChildById(id) end
local submitted, entered, started = false, false, false

local function buildWidgets(changing)
  local root = g_ui.getRootWidget()
  local panel = g_ui.createWidget('UIWidget', root)
  panel:setId('probePanel')
  panel:fill('parent')
  -- Over a game the labels leave the map and the side panel in view.
  if not withWidgets then panel:setBackgroundColor('#202020ff') end
  local columns = 100
  local labels = {}
  for i = 1, widgetCount do
    local label = g_ui.createWidget('UIWidget', panel)
    local column, row = (i - 1) % columns, math.floor((i - 1) / columns)
    label:setRect({ x = column * 10, y = row * 8, width = 10, height = 8 })
    if not withWidgets then label:setBackgroundColor('#304050ff') end
    label:setColor('#e0e0e0ff')
    label:setText(tostring(i % 10))
    labels[i] = label
  end
  panel:raise()
  if changing then
    local n = 0
    ProbeDriver.changer = cycleEvent(function()
      n = n + 1
      labels[1]:setText(tostring(n % 10))
    end, 10)
  end
end

local function watch()
  if scene ~= 'game' then return end
  if started then return end
  local login, characters = find('loginWindow'), find('characterList')
  if characters and characters:isVisible() and not entered then
    entered = true
    find('enterButton').onClick(find('enterButton'))
  elseif login and login:isVisible() and not submitted and find('loginButton'):isEnabled() then
    submitted = true
    find('hostField'):setText('127.0.0.1')
    find('portField'):setText(tostring(port))
    find('accountField'):setText('1234')
    find('passwordField'):setText('demo')
    find('versionField'):setText('%VERSION%')
    find('loginButton').onClick(find('loginButton'))
  end
end

local function walkBackAndForth()
  local directions, steps = { 1, 3 }, 0
  ProbeDriver.walker = cycleEvent(function()
    local player = g_game.getLocalPlayer()
    if not player or player:isWalking() or player:isPreWalking() or not player:canWalk() then return end
    if g_game.walk(directions[math.floor(steps / 2) % 2 + 1]) then
      steps = steps + 1
      say('step')
    end
  end, 10)
end

local function onGameStart()
  started = true
  ProbeDriver.watcher:cancel()
  if walking then walkBackAndForth() end
  if withWidgets then buildWidgets(false) end
  scheduleEvent(function() say('settled') end, 4000)
end

function ProbeDriver.init()
  connect(g_game, { onGameStart = onGameStart })
  if scene == 'game' then
    ProbeDriver.watcher = cycleEvent(watch, 100)
  else
    scheduleEvent(function()
      if scene == 'widgets' or scene == 'widgets-changing' then
        buildWidgets(scene == 'widgets-changing')
      end
      scheduleEvent(function() say('settled') end, 2000)
    end, 500)
  end
end
"""

COUNTERS = struct.Struct("<6Q")
# The sample work directory opens its window at 80% of the screen: 600x480 here.
SCREEN = "750x600"


class Display:
    def __init__(self, screen=SCREEN):
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen + "x24", "+extension", "GLX", "-noreset"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + line

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def read_counters(path):
    with open(path, "rb") as f:
        data = f.read(COUNTERS.size)
    if len(data) < COUNTERS.size:
        return None
    version, swaps, draws, uploaded, shown, first_frame = COUNTERS.unpack(data)
    return {"swaps": swaps, "draws": draws, "uploaded": uploaded, "shown": shown, "first_frame": first_frame}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_switches(pid):
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                text = f.read()
        except OSError:
            continue
        voluntary = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", text).group(1))
        involuntary = int(re.search(r"nonvoluntary_ctxt_switches:\s+(\d+)", text).group(1))
        result[int(tid)] = voluntary + involuntary
    return result


def thread_cpu(pid):
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        result[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
    return result


def memory(pid):
    with open(f"/proc/{pid}/status") as f:
        text = f.read()
    hwm = int(re.search(r"VmHWM:\s+(\d+) kB", text).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", text).group(1))
    return hwm / 1024.0, threads


def wait_for_line(proc_output, needle, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(proc_output, errors="replace") as f:
            if needle in f.read():
                return True
        time.sleep(0.05)
    return False


def count_lines(path, needle):
    with open(path, errors="replace") as f:
        return sum(1 for line in f if needle in line)


def start_server(build, user_dir, version, wander):
    out = os.path.join(user_dir, "server.out")
    args = [sys.executable, os.path.join(SOURCE_DIR, "tools/demo-server/demo_server.py"), "--port", "0", "--version", str(version),
            "--timeout", "600", "--log", os.path.join(user_dir, "server.log"), "--key-file", os.path.join(user_dir, "demo-server.vova"),
            "--setup", os.path.join(build, "game_data/data/setup.vova"), "--wander-interval", str(wander), "--no-greeting",
            "--ping-interval", "2"]
    proc = subprocess.Popen(args, stdout=open(out, "w"), stderr=subprocess.STDOUT, cwd=user_dir, start_new_session=True)
    if not wait_for_line(out, "listening 127.0.0.1", 30):
        proc.kill()
        raise RuntimeError("the demo server did not start")
    with open(out) as f:
        port = int(re.search(r"listening 127\.0\.0\.1 (\d+)", f.read()).group(1))
    return proc, port


def run_once(build, probe, scene, seconds, widgets, version, screen=SCREEN, wander=1000):
    build = os.path.abspath(build)
    user_dir = tempfile.mkdtemp(prefix="vantorel-measure.")
    display = Display(screen)
    server = None
    client = None
    try:
        port = 0
        if scene.startswith("game"):
            server, port = start_server(build, user_dir, version, wander)
        driver = DRIVER.replace("%SCENE%", scene).replace("%PORT%", str(port)).replace("%WIDGETS%", str(widgets))
        driver = driver.replace("%VERSION%", str(version))
        os.makedirs(os.path.join(user_dir, "probe_driver"))
        with open(os.path.join(user_dir, "probe_driver/probe.qvmod"), "w") as f:
            f.write(MODULE)
        with open(os.path.join(user_dir, "probe_driver/driver.lua"), "w") as f:
            f.write(driver)
        counters_file = os.path.join(user_dir, "probe.bin")
        client_out = os.path.join(user_dir, "client.out")
        env = dict(os.environ, DISPLAY=display.name, HOME=user_dir, ALSOFT_DRIVERS="null", LIBGL_ALWAYS_SOFTWARE="1",
                   LD_PRELOAD=os.path.abspath(probe), VANTOREL_PROBE_FILE=counters_file)
        launched = time.monotonic_ns()
        command = [os.path.join(build, "vantorel"), "--user-dir=" + user_dir]
        if scene == "floor":
            command = [os.path.join(build, "bench/vantorel_glfloor")]
        client = subprocess.Popen(command, cwd=os.path.join(build, "game_data") if scene != "floor" else user_dir,
                                  env=env, stdout=open(client_out, "w"), stderr=subprocess.STDOUT)
        if not wait_for_line(client_out, "[probe] settled", 120):
            raise RuntimeError("the client did not reach the scene:\n" + open(client_out).read()[-3000:])
        time.sleep(1.0)
        pid = client.pid
        steps0 = count_lines(client_out, "[probe] step")
        c0, s0, t0, h0 = read_counters(counters_file), thread_switches(pid), cpu_seconds(pid), thread_cpu(pid)
        w0 = time.monotonic()
        if os.environ.get("MEASURE_PERF"):
            # A profile of the sampled interval, for perf report.
            subprocess.run(["perf", "record", "-q", "-F", "499", "-g", "-p", str(pid), "-o", os.environ["MEASURE_PERF"], "--",
                            "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            time.sleep(seconds)
        c1, s1, t1, h1 = read_counters(counters_file), thread_switches(pid), cpu_seconds(pid), thread_cpu(pid)
        w1 = time.monotonic()
        if os.environ.get("MEASURE_THREADS"):
            busiest = sorted(((h1[t][1] - h0.get(t, ("", 0))[1], t) for t in h1), reverse=True)[:8]
            print("  threads: " + ", ".join(f"{h1[t][0]}/{t - pid}={c / (w1 - w0):.3f} sw={(s1.get(t, 0) - s0.get(t, 0)) / (w1 - w0):.0f}"
                                       for c, t in busiest), flush=True)
        peak, threads = memory(pid)
        wall = w1 - w0
        per_thread = {tid: s1[tid] - s0.get(tid, 0) for tid in s1}
        logic = max((v for tid, v in per_thread.items() if tid != pid), default=0)
        swaps = c1["swaps"] - c0["swaps"]
        draws = c1["draws"] - c0["draws"]
        return {
            "cpu": (t1 - t0) / wall,
            "wakeups": sum(per_thread.values()) / wall,
            "logic_wakeups": logic / wall,
            "swaps": swaps / wall,
            "draws": draws / wall,
            "draws_per_swap": draws / swaps if swaps else 0.0,
            "upload_per_swap": (c1["uploaded"] - c0["uploaded"]) / swaps if swaps else 0.0,
            "start": (c1["first_frame"] - launched) / 1e9 if c1["first_frame"] else float("nan"),
            "peak_mib": peak,
            "threads": threads,
            "steps": (count_lines(client_out, "[probe] step") - steps0) / wall,
        }
    finally:
        if client:
            client.send_signal(signal.SIGTERM)
            try:
                client.wait(20)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait()
        if server:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()
        display.stop()
        subprocess.run(["rm", "-rf", user_dir])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="a build folder (repeat to compare)")
    parser.add_argument("--probe", required=True, help="the draw probe library")
    parser.add_argument("--scene", default="login", choices=["login", "game", "game-widgets", "game-walking", "widgets", "widgets-changing", "floor"])
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--widgets", type=int, default=10000)
    parser.add_argument("--version", type=int, default=760)
    parser.add_argument("--wander", type=float, default=1000, help="seconds between the demo server's creature steps")
    parser.add_argument("--screen", default=SCREEN, help="virtual screen size; the window opens at 80%% of it "
                        "(750x600: 600x480, 1280x1024: 1024x819)")
    parser.add_argument("--floor", action="store_true",
                        help="also measure the bare window (floor scene of the first build) in each round")
    args = parser.parse_args()

    runs = [(build, args.scene, build) for build in args.build]
    if args.floor:
        runs.append((args.build[0], "floor", "floor"))
    results = {label: [] for _, _, label in runs}
    for round_index in range(args.rounds):
        for build, scene, label in runs:
            figures = run_once(build, args.probe, scene, args.seconds, args.widgets, args.version, args.screen, args.wander)
            results[label].append(figures)
            print(f"round {round_index + 1} {label}: " + " ".join(f"{k}={v:.3f}" for k, v in figures.items()), flush=True)

    keys = list(next(iter(results.values()))[0].keys())
    print(f"\nscene {args.scene} on {args.screen}, medians of {args.rounds} rounds of {args.seconds:g} s, "
          f"load average {os.getloadavg()[0]:.1f}")
    labels = [label for _, _, label in runs]
    print("figure".ljust(16) + "".join((label if label == "floor" else os.path.basename(os.path.dirname(os.path.abspath(label))) + "/"
                                        + os.path.basename(label)).rjust(28) for label in labels))
    for key in keys:
        print(key.ljust(16) + "".join(f"{statistics.median(r[key] for r in results[label]):28.3f}" for label in labels))


if __name__ == "__main__":
    main()
