"""A throw-away Slurm cluster for the tests: munged, slurmctld and one slurmd per node, all on
this machine and configured inside one scratch directory, with stand-in M730 cards as typed GPU
GRES. By default one node, kyncard, with two cards in the partition "cards"; a lab of several
nodes is a mapping of node names to card counts, and of partitions to their nodes. Each slurmd
runs as its node (slurmd -N NAME) on a port of its own, reached at localhost.

Nothing of the machine's own Slurm or munge setup is read or changed: the daemons get their own
configuration, state, spool, pid and log files, their own munge socket and key, and ports that
were free when the cluster came up, so a cluster left over elsewhere cannot answer in its place.

Every process the cluster starts, and every job process, carries the variable
KYN_SLURM_TEST_CLUSTER naming the scratch directory. On the way down the cluster cancels its
jobs, stops its daemons by pid, then looks for any process still carrying that variable (a step
daemon, a suite, a runner) and ends it by pid, so a failed test leaves nothing running.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

MARKER = "KYN_SLURM_TEST_CLUSTER"
NODE = "kyncard"
PARTITION = "cards"


class ClusterError(Exception):
    pass


def missing_programs():
    """The programs a cluster needs that this machine lacks."""
    programs = ["munged", "slurmctld", "slurmd", "slurmstepd", "sbatch", "squeue", "scancel",
                "scontrol", "sinfo", "srun"]
    search = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    return [p for p in programs if shutil.which(p, path=search) is None]


def _program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _processes_marked(value):
    """Pids of the processes whose environment holds MARKER=value."""
    wanted = f"{MARKER}={value}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def _session(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[3])
    except (OSError, IndexError, ValueError):
        return None


def _alive(pid):
    """Whether pid still runs (a zombie does not count)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


class Cluster:
    """Use as a context manager: `with Cluster(cards=2) as cluster: ...`, or
    `Cluster(nodes={"a": 1, "b": 1}, partitions={"lab": ["a", "b"]})`."""

    def __init__(self, cards=2, keep_scratch=False, nodes=None, partitions=None):
        self.nodes = dict(nodes or {NODE: cards})
        self.partitions = dict(partitions or {PARTITION: list(self.nodes)})
        self.keep_scratch = keep_scratch
        self.scratch = None
        self.daemons = {}  # name -> Popen
        self.bring_up_seconds = None
        self.leftovers = []  # what had to be ended after the orderly stop, as text

    # --- paths and environments

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def client_env(self, base=None):
        """An environment in which the Slurm commands talk to this cluster."""
        env = dict(os.environ if base is None else base)
        # A test run inside a Slurm job must not hand that job's settings to this cluster.
        for name in [n for n in env if n.startswith("SLURM_")]:
            del env[name]
        env["SLURM_CONF"] = self.path("etc", "slurm.conf")
        env[MARKER] = self.scratch
        return env

    # --- bringing up

    def __enter__(self):
        start = time.monotonic()
        self.scratch = tempfile.mkdtemp(prefix="kyn-slurm-")
        try:
            self._write_configuration()
            self._start_munged()
            self._start_slurm()
            self._wait_for_node()
        except BaseException:
            self.stop()
            raise
        self.bring_up_seconds = time.monotonic() - start
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _write_configuration(self):
        # munged refuses directories others can write to, and runs as the munge user, who must
        # reach its own directory; the rest stays root's.
        os.chmod(self.scratch, 0o755)
        munge = pwd.getpwnam("munge")
        munge_dir = self.path("munge")
        os.mkdir(munge_dir, 0o700)
        key = os.path.join(munge_dir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        for p in (munge_dir, key):
            os.chown(p, munge.pw_uid, munge.pw_gid)
        for d in ("etc", "state", "spool", "log", "dev"):
            os.mkdir(self.path(d), 0o755)

        # The cards: character devices, since Slurm refuses plain files as GRES files. Major 1,
        # minor 3 is /dev/null's: opening one harms nothing. Each node has its own.
        for node, cards in self.nodes.items():
            os.mkdir(self.path("dev", node), 0o755)
            for n in range(cards):
                os.mknod(self.path("dev", node, f"m730_{n}"), 0o666 | 0o020000,
                         os.makedev(1, 3))

        host = socket.gethostname().split(".")[0]
        cpus = os.cpu_count() or 1
        ports = set()
        while len(ports) < 1 + len(self.nodes):
            ports.add(_free_port())
        ctl_port, *node_ports = sorted(ports)
        # %n: each slurmd keeps its spool, pid and log apart, by its node's name.
        conf = f"""\
ClusterName=kyntest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctl_port}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.path("munge", "munge.socket")}
SlurmUser=root
SlurmdUser=root
StateSaveLocation={self.path("state")}
SlurmdSpoolDir={self.path("spool", "%n")}
SlurmctldPidFile={self.path("slurmctld.pid")}
SlurmdPidFile={self.path("slurmd-%n.pid")}
SlurmctldLogFile={self.path("log", "slurmctld.log")}
SlurmdLogFile={self.path("log", "slurmd-%n.log")}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
MailProg=/bin/true
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
SlurmdTimeout=30
KillWait=5
GresTypes=gpu
"""
        for (node, cards), port in zip(self.nodes.items(), node_ports):
            conf += (f"NodeName={node} NodeHostname=localhost NodeAddr=127.0.0.1 Port={port} "
                     f"CPUs={cpus} Gres=gpu:m730:{cards} State=UNKNOWN\n")
        for number, (partition, members) in enumerate(self.partitions.items()):
            conf += (f"PartitionName={partition} Nodes={','.join(members)} "
                     f"Default={'YES' if number == 0 else 'NO'} MaxTime=INFINITE State=UP\n")
        with open(self.path("etc", "slurm.conf"), "w") as f:
            f.write(conf)
        with open(self.path("etc", "gres.conf"), "w") as f:
            for node, cards in self.nodes.items():
                last = cards - 1
                files = self.path("dev", node, f"m730_[0-{last}]" if last else "m730_0")
                f.write(f"NodeName={node} Name=gpu Type=m730 File={files}\n")

    def _spawn(self, name, argv, **kwargs):
        env = self.client_env()
        log = open(self.path("log", f"{name}.out"), "wb")
        try:
            # Its own session: a terminal's ^C reaches the test, which then stops the cluster
            # in order, rather than the daemons directly.
            self.daemons[name] = subprocess.Popen(
                argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, **kwargs)
        finally:
            log.close()

    def _start_munged(self):
        munge = pwd.getpwnam("munge")
        d = self.path("munge")
        self._spawn("munged", [_program("munged"), "--foreground", "--force",
                               f"--socket={d}/munge.socket", f"--key-file={d}/munge.key",
                               f"--pid-file={d}/munged.pid", f"--log-file={d}/munged.log",
                               f"--seed-file={d}/munged.seed"],
                    user=munge.pw_uid, group=munge.pw_gid, extra_groups=[])
        self._wait(lambda: os.path.exists(f"{d}/munge.socket"), 15, "munged to open its socket",
                   "munged")

    def _start_slurm(self):
        conf = self.path("etc", "slurm.conf")
        self._spawn("slurmctld", [_program("slurmctld"), "-D", "-f", conf])
        self._wait(lambda: self._ping(), 30, "slurmctld to answer", "slurmctld")
        for node in self.nodes:
            os.mkdir(self.path("spool", node), 0o755)
            self._spawn(f"slurmd-{node}", [_program("slurmd"), "-D", "-f", conf, "-N", node])

    def _ping(self):
        run = self.run(["scontrol", "ping"], timeout=10, check=False)
        return run.returncode == 0 and "UP" in run.stdout

    def _wait_for_node(self):
        def ready():
            run = self.run(["sinfo", "-h", "-N", "-o", "%N %T %G"], timeout=10, check=False)
            seen = {}
            for line in run.stdout.splitlines():
                node, state, gres = line.split()
                seen[node] = state == "idle" and gres.startswith(f"gpu:m730:{self.nodes[node]}")
            return run.returncode == 0 and seen == {node: True for node in self.nodes}
        self._wait(ready, 60, "the nodes to register idle with their cards", "slurmd")

    def _wait(self, condition, seconds, what, daemon):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for name, process in self.daemons.items():
                if process.poll() is not None:
                    raise ClusterError(f"{name} ended with status {process.returncode} while "
                                       f"waiting for {what}\n{self.logs()}")
            if condition():
                return
            time.sleep(0.2)
        raise ClusterError(f"timed out after {seconds}s waiting for {what}\n{self.logs()}")

    # --- using

    def run(self, argv, timeout=30, check=True, env=None, **kwargs):
        """Runs a program (a Slurm command, say) against this cluster, within timeout seconds."""
        run = subprocess.run(argv, env=self.client_env(env), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=timeout, **kwargs)
        if check and run.returncode != 0:
            raise ClusterError(f"{' '.join(argv)} ended with {run.returncode}:\n{run.stdout}"
                               f"{run.stderr}")
        return run

    def jobs(self):
        """The job ids the cluster still knows of, finished or not."""
        run = self.run(["squeue", "-h", "-t", "all", "-o", "%i %T"], check=False)
        return run.stdout.split("\n") if run.stdout.strip() else []

    def job_processes(self):
        """Pids of the processes left from jobs (step daemons, suites, runners): everything
        carrying the marker but the daemons and their helpers (slurmctld's script daemon)."""
        daemons = {p.pid for p in self.daemons.values()}
        # Each daemon leads a session of its own; slurmd's holds the step daemons.
        helpers = {self.daemons[n].pid for n in ("munged", "slurmctld") if n in self.daemons}
        return [p for p in _processes_marked(self.scratch)
                if p not in daemons and _alive(p) and _session(p) not in helpers]

    def logs(self):
        text = []
        for name in sorted(os.listdir(self.path("log"))) if self.scratch else []:
            with open(self.path("log", name), errors="replace") as f:
                lines = f.read().splitlines()[-40:]
            text.append(f"--- {name} (last {len(lines)} lines)\n" + "\n".join(lines))
        return "\n".join(text)

    # --- stopping

    def stop(self):
        """Cancels every job, stops the daemons by pid, then ends any marked process left."""
        if self.scratch is None:
            return
        if "slurmctld" in self.daemons and self.daemons["slurmctld"].poll() is None:
            try:
                for partition in self.partitions:
                    self.run(["scancel", "--full", "--partition", partition], timeout=10,
                             check=False)
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline and any(
                        " RUNNING" in j or " PENDING" in j or " COMPLETING" in j
                        for j in self.jobs()):
                    time.sleep(0.2)
            except (subprocess.TimeoutExpired, OSError):
                pass
        # The node daemons first, then the controller, then munged.
        nodes = [name for name in self.daemons if name.startswith("slurmd-")]
        for name in nodes + ["slurmctld", "munged"]:
            process = self.daemons.get(name)
            if process is None:
                continue
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.leftovers.append(f"{name} (pid {process.pid}) ignored SIGTERM")
                    process.kill()
                    process.wait(timeout=10)
        # Whatever is left carries the marker: a step daemon, a suite, a runner.
        for attempt in (signal.SIGTERM, signal.SIGKILL):
            pids = [p for p in _processes_marked(self.scratch) if _alive(p)]
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        what = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                    os.kill(pid, attempt)
                    self.leftovers.append(f"pid {pid} ({what}) got signal {int(attempt)}")
                except OSError:
                    pass
            deadline = time.monotonic() + 5
            while pids and time.monotonic() < deadline and any(_alive(p) for p in pids):
                time.sleep(0.1)
        still = [p for p in _processes_marked(self.scratch) if _alive(p)]
        if still:
            self.leftovers.append(f"pids {still} survived SIGKILL")
        if not self.keep_scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch = None
