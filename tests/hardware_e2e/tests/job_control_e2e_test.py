#!/usr/bin/env python3
"""The suite as a job of an interactive shell, on a pseudo-terminal: the terminal's keys, job
control, and a runner that uses the terminal. The shell here is a small one of the test's own:
it leads a session whose controlling terminal is the pseudo-terminal, starts the suite as a job
(a process group of its own) in the foreground or the background, takes the terminal back when
the job stops, and does what the test tells it (fg, kill -9 %1), as an interactive shell does.

Each case checks the suite's status, what reached the terminal, and that no process of the run
(marked by a variable in its environment, which the runners inherit) is left.

    job_control_e2e_test.py SUITE_EXECUTABLE
"""
import fcntl
import os
import pty
import resource
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import unittest

SUITE = None
PATIENCE = 20.0  # seconds; a run that keeps to the rules ends well within it
GRACE_MS = "300"
HOST_TEST = None  # the suite's host-exchange test, as its listing names it
ANNOUNCEMENT = "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n"


def marked(mark):
    """The processes whose environment holds the mark (a process that has ended shows none)."""
    found = []
    entry = b"KYN_TEST_RUN_MARK=" + mark.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as environ:
                if entry in environ.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def state(pid):
    """The process's state letter (R, S, T, ...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return None


class Job:
    """The suite started by a shell of the test's own on a pseudo-terminal."""

    def __init__(self, test, steps, foreground=True):
        self.mark = f"{os.getpid()}-{test}"
        env = {key: value for key, value in os.environ.items() if not key.startswith("KYN_")}
        env.update({"KYN_SIM_HOST_EXCHANGE": steps, "KYN_RUNNER_GRACE_MS": GRACE_MS,
                    "KYN_TEST_RUN_MARK": self.mark, "TERM": "dumb"})
        args = [SUITE, "--include-ignored", "--test-threads", "1", "--exact", HOST_TEST]
        self.master, slave = pty.openpty()
        commands_read, self.commands = os.pipe()
        self.events, events_write = os.pipe()
        self.shell = os.fork()
        if self.shell == 0:
            try:
                os.close(self.master)
                os.close(self.commands)
                os.close(self.events)
                self._be_the_shell(args, env, slave, commands_read, events_write, foreground)
            finally:
                os._exit(1)
        os.close(slave)
        os.close(commands_read)
        os.close(events_write)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read_terminal, daemon=True)
        self.reader.start()
        self.job = int(self._event().split()[1])

    @staticmethod
    def _be_the_shell(args, env, slave, commands, events, foreground):
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.close(slave)
        # No core files from the quit key.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        job_signals = (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN,
                       signal.SIGTTOU)
        for number in job_signals:
            signal.signal(number, signal.SIG_IGN)
        job = os.fork()
        if job == 0:
            os.setpgid(0, 0)
            for number in job_signals:
                signal.signal(number, signal.SIG_DFL)
            os.close(commands)
            os.close(events)
            os.execve(args[0], args, env)
        os.setpgid(job, job)
        if foreground:
            os.tcsetpgrp(0, job)
        os.write(events, f"job {job}\n".encode())
        os.set_blocking(commands, False)
        while True:
            ended, status = os.waitpid(job, os.WNOHANG | os.WUNTRACED)
            if ended == job:
                if os.WIFSTOPPED(status):
                    os.tcsetpgrp(0, os.getpgrp())
                    os.write(events, f"stopped {os.WSTOPSIG(status)}\n".encode())
                elif os.WIFEXITED(status):
                    os.write(events, f"exited {os.WEXITSTATUS(status)}\n".encode())
                    os._exit(0)
                elif os.WIFSIGNALED(status):
                    os.write(events, f"killed {os.WTERMSIG(status)}\n".encode())
                    os._exit(0)
            try:
                said = os.read(commands, 64).decode()
            except BlockingIOError:
                said = ""
            for command in said.split():
                if command == "fg":
                    os.tcsetpgrp(0, job)
                    os.killpg(job, signal.SIGCONT)
                elif command == "kill9":
                    os.killpg(job, signal.SIGKILL)
            time.sleep(0.01)

    def _read_terminal(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk

    def _event(self, timeout=PATIENCE):
        line = b""
        until = time.monotonic() + timeout
        while not line.endswith(b"\n"):
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.events], [], [], left)[0]:
                raise AssertionError(f"no word from the shell; the terminal shows:\n{self.text()}")
            byte = os.read(self.events, 1)
            if not byte:
                raise AssertionError("the shell ended without a word")
            line += byte
        return line.decode().strip()

    def text(self):
        with self.lock:
            return self.output.decode(errors="replace").replace("\r\n", "\n")

    def wait_for_text(self, text):
        until = time.monotonic() + PATIENCE
        while text not in self.text():
            if time.monotonic() > until:
                raise AssertionError(f"{text!r} never showed; the terminal shows:\n{self.text()}")
            time.sleep(0.01)

    def type(self, keys):
        os.write(self.master, keys)

    def tell(self, command):
        os.write(self.commands, (command + "\n").encode())

    def end(self):
        """The shell's last word on the job: 'exited N' or 'killed N'."""
        event = self._event()
        os.waitpid(self.shell, 0)
        return event

    def runners(self):
        return [pid for pid in marked(self.mark) if command_name(pid) == "kyn-host-e2e"]

    def left_running(self):
        """The processes of the run still there once its grace periods are over."""
        until = time.monotonic() + 2 * int(GRACE_MS) / 1000 + 2
        while marked(self.mark) and time.monotonic() < until:
            time.sleep(0.02)
        return marked(self.mark)

    def close(self):
        for pid in marked(self.mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        os.close(self.master)
        os.close(self.commands)
        os.close(self.events)


class JobControl(unittest.TestCase):
    def start(self, steps, foreground=True):
        job = Job(self.id().rsplit(".", 1)[1], steps, foreground)
        self.addCleanup(job.close)
        return job

    def wait_until(self, condition, what, job):
        until = time.monotonic() + PATIENCE
        while not condition():
            if time.monotonic() > until:
                self.fail(f"{what} never happened; the terminal shows:\n{job.text()}")
            time.sleep(0.01)

    # The quit key sends SIGQUIT to the job with a code of the kernel's own: the suite says so,
    # ends its runner, and dies by that signal at once rather than going on.
    def test_the_quit_key_ends_the_runner_and_the_suite_dies_by_it(self):
        job = self.start("print:asleep,sleep:30000")
        job.wait_for_text("asleep\n")
        job.type(b"\x1c")
        self.assertEqual(job.end(), f"killed {signal.SIGQUIT}", job.text())
        self.assertIn("error: the process was ended with signal 3 (SIGQUIT)\n", job.text())
        self.assertEqual(job.left_running(), [])

    # Ctrl-C reaches the runner and the suite at once: the suite ends by SIGINT and reports
    # nothing of the runner's end.
    def test_ctrl_c_ends_the_job_and_nothing_more_is_written(self):
        job = self.start("print:asleep,sleep:30000")
        job.wait_for_text("asleep\n")
        job.type(b"\x03")
        self.assertEqual(job.end(), f"killed {signal.SIGINT}", job.text())
        self.assertTrue(job.text().endswith(ANNOUNCEMENT + "asleep\n^C"), job.text())
        self.assertEqual(job.left_running(), [])

    # Ctrl-Z stops the suite and its runner together; fg continues both, and the run ends as if
    # nothing happened.
    def test_ctrl_z_stops_the_runner_with_the_suite_and_fg_continues_them(self):
        job = self.start("print:asleep,sleep:1000,print:woke")
        job.wait_for_text("asleep\n")
        job.type(b"\x1a")
        self.assertEqual(job._event(), f"stopped {signal.SIGTSTP}")
        runners = job.runners()
        self.assertEqual(len(runners), 1)
        self.wait_until(lambda: state(runners[0]) == "T", "the runner's stop", job)
        job.tell("fg")
        self.assertEqual(job.end(), "exited 0", job.text())
        self.assertIn("woke\nok\n", job.text())
        self.assertEqual(job.left_running(), [])

    # Ctrl-Z, then kill -9 %1 (SIGKILL to the stopped job): nothing of the run is left, not even
    # a helper that left the runner's session.
    def test_ctrl_z_then_kill_9_leaves_nothing(self):
        job = self.start("daemon:30000,helper:30000,print:asleep,sleep:30000")
        job.wait_for_text("asleep\n")
        job.type(b"\x1a")
        self.assertEqual(job._event(), f"stopped {signal.SIGTSTP}")
        job.tell("kill9")
        self.assertEqual(job.end(), f"killed {signal.SIGKILL}")
        self.assertEqual(job.left_running(), [])

    # A runner of a job in the background that reads the terminal stops the job (SIGTTIN to its
    # process group), as any background job does, and reads what the user types once the job is
    # brought to the foreground.
    def test_a_background_runner_that_reads_the_terminal_waits_for_fg(self):
        job = self.start("read:got", foreground=False)
        self.assertEqual(job._event(), f"stopped {signal.SIGTTIN}", job.text())
        runners = job.runners()
        self.assertEqual(len(runners), 1)
        self.wait_until(lambda: state(runners[0]) == "T", "the runner's stop", job)
        job.tell("fg")
        time.sleep(0.2)
        job.type(b"typed\n")
        self.assertEqual(job.end(), "exited 0", job.text())
        self.assertIn("kyn-host-e2e: got typed\n", job.text())

    # The runner has the job's controlling terminal: /dev/tty opens.
    def test_a_runner_writes_to_the_controlling_terminal(self):
        job = self.start("tty:written to the terminal")
        self.assertEqual(job.end(), "exited 0", job.text())
        self.assertIn("written to the terminal\n", job.text())


def host_test(suite):
    """The suite's one test that runs the host-exchange graph, from the suite's own listing."""
    listing = subprocess.run([suite, "--list", "-q"], capture_output=True, text=True, check=True)
    names = [line[:-len(": test")] for line in listing.stdout.splitlines()
             if line.endswith(": test") and "_host_exchange_" in line]
    if len(names) != 1:
        raise SystemExit(f"the suite lists no single host-exchange test: {listing.stdout}")
    return names[0]


if __name__ == "__main__":
    SUITE = sys.argv.pop(1)
    HOST_TEST = host_test(SUITE)
    unittest.main(verbosity=2)
