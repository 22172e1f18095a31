#!/usr/bin/env python3
"""Stand-ins for Slurm's commands, so that the submit command's tests run without a cluster or
root: one program that acts as sbatch, squeue, scancel or srun by the name it was started under
(FakeSlurm below links it into a bin folder that the tests put first on PATH).

What the tests rely on, and nothing more:

  sbatch   records its arguments, copies the batch script (Slurm runs a copy, so the script
           must stand alone) and, by default, runs each array task right away, one after the
           other, on the first node of FAKE_SLURM_NODES (default "fake01") that --exclude
           leaves, with the variables Slurm sets for a task, in --chdir, its output in --output
           (made absolute with --chdir, then %A, %a, %j and %% expanded in the whole path unless
           it holds a backslash, as Slurm does; a task whose output cannot be opened FAILS
           without running, as on a node). FAKE_SLURM_SBATCH changes that: "background" runs
           the tasks side by side in the background, RUNNING until they end, "hold" queues the
           tasks as PENDING and runs nothing, "refuse" fails as a controller that refuses the
           job does, "refuse-once" does so on its first call only.
  squeue   prints each task of the jobs asked for in the format asked for (%F %K %T %N %i),
           or, with FAKE_SLURM_SQUEUE: "fail" fails as squeue does when the controller does not
           answer, "fail-for:SECONDS" does so from its first call for that long, "hang" never
           answers.
  scancel  marks the job's tasks CANCELLED.
  srun     runs its command (what follows the options), with SLURM_STEP_GPUS set.

State lives in FAKE_SLURM_DIR: jobs.json (each job's tasks: state and node) and calls.log (one
JSON line per command: its name and arguments).
"""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time
from pathlib import Path

STATE = Path(os.environ.get("FAKE_SLURM_DIR", "."))


def load_jobs():
    try:
        return json.loads((STATE / "jobs.json").read_text())
    except FileNotFoundError:
        return {}


def save_jobs(jobs):
    # Whole or not at all: squeue may read while a task's state changes.
    part = STATE / f"jobs.json.{os.getpid()}"
    part.write_text(json.dumps(jobs))
    os.replace(part, STATE / "jobs.json")


def indices(array):
    out = []
    for part in array.split("%")[0].split(","):
        first, _, last = part.partition("-")
        out += range(int(first), int(last or first) + 1)
    return out


def expand(pattern, job, index):
    if "\\" in pattern:
        return pattern
    replacements = {"A": str(job), "a": str(index), "j": str(int(job) + index), "%": "%"}
    return re.sub(r"%([Aaj%])", lambda m: replacements[m.group(1)], pattern)


def sbatch(argv):
    options = {}
    rest = list(argv)
    while rest and rest[0].startswith("-"):
        name, _, value = rest.pop(0).partition("=")
        options[name] = value
    script, script_args = rest[0], rest[1:]
    mode = os.environ.get("FAKE_SLURM_SBATCH", "run")
    if mode == "refuse-once":
        marker = STATE / "refused-once"
        mode = "run" if marker.exists() else "refuse"
        marker.touch()
    if mode == "refuse":
        print("sbatch: error: Batch job submission failed: Invalid partition name specified",
              file=sys.stderr)
        return 1
    excluded = set(filter(None, options.get("--exclude", "").split(",")))
    nodes = [n for n in os.environ.get("FAKE_SLURM_NODES", "fake01").split(",")
             if n not in excluded]
    if not nodes:
        print("sbatch: error: Batch job submission failed: Requested node configuration is not "
              "available", file=sys.stderr)
        return 1
    jobs = load_jobs()
    job = str(1000 + len(jobs))
    tasks = {str(i): {"state": "PENDING", "node": ""} for i in indices(options["--array"])}
    jobs[job] = tasks
    save_jobs(jobs)
    copy = STATE / f"job-{job}.script"
    shutil.copyfile(script, copy)
    copy.chmod(copy.stat().st_mode | stat.S_IXUSR)
    print(job)
    sys.stdout.flush()
    if mode == "hold":
        return 0
    if mode == "background":
        sys.stderr.flush()
        if os.fork() != 0:
            return 0
        # The submit command reads sbatch's output to its end: let go of it.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.setsid()
    chdir = Path(options.get("--chdir", "."))
    running = []
    for index in tasks:
        env = dict(os.environ, SLURM_ARRAY_TASK_ID=index, SLURM_ARRAY_JOB_ID=job,
                   SLURM_JOB_ID=str(int(job) + int(index)), SLURMD_NODENAME=nodes[0],
                   SLURM_JOB_GPUS="0")
        output = expand(str(chdir / options.get("--output", "slurm-%j.out")), job, int(index))
        try:
            with open(output, "wb") as out:
                process = subprocess.Popen([str(copy), *script_args], cwd=chdir, env=env,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        except OSError:
            process = None
        set_state(job, index, "RUNNING" if process else "FAILED", nodes[0])
        running.append((index, process))
        if mode != "background" and process:
            process.wait()
    for index, process in running:
        if process:
            set_state(job, index, "COMPLETED" if process.wait() == 0 else "FAILED", nodes[0])
    if mode == "background":
        os._exit(0)
    return 0


def set_state(job, index, state, node):
    jobs = load_jobs()
    jobs[job][index] = {"state": state, "node": node}
    save_jobs(jobs)


def squeue(argv):
    mode = os.environ.get("FAKE_SLURM_SQUEUE", "answer")
    if mode == "hang":
        time.sleep(3600)
    if mode.startswith("fail-for:"):
        first = STATE / "squeue-first-call"
        if not first.exists():
            first.write_text(str(time.time()))
        if time.time() - float(first.read_text()) < float(mode.partition(":")[2]):
            mode = "fail"
    if mode == "fail":
        print("squeue: error: Unable to contact slurm controller (connect failure)",
              file=sys.stderr)
        return 1
    wanted = argv[argv.index("-j") + 1].split(",")
    form = argv[argv.index("-o") + 1]
    jobs = load_jobs()
    for job in wanted:
        for index, task in jobs.get(job, {}).items():
            fields = {"F": job, "K": index, "T": task["state"], "N": task["node"],
                      "i": f"{job}_{index}"}
            print(re.sub(r"%([FKTNi])", lambda m: fields[m.group(1)], form))
    return 0


def scancel(argv):
    jobs = load_jobs()
    for job in argv:
        for task in jobs.get(job.split("_")[0], {}).values():
            if task["state"] in ("PENDING", "RUNNING"):
                task["state"] = "CANCELLED"
    save_jobs(jobs)
    return 0


def srun(argv):
    rest = list(argv)
    while rest and rest[0].startswith("-"):
        rest.pop(0)
    env = dict(os.environ, SLURM_STEP_GPUS=os.environ.get("SLURM_JOB_GPUS", ""))
    os.execvpe(rest[0], rest, env)


COMMANDS = {"sbatch": sbatch, "squeue": squeue, "scancel": scancel, "srun": srun}


def main():
    name = Path(sys.argv[0]).name
    with open(STATE / "calls.log", "a") as log:
        log.write(json.dumps([name, *sys.argv[1:]], ensure_ascii=True) + "\n")
    return COMMANDS[name](sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
