"""Child processes whose output goes to a log file, and waiting on conditions."""

import subprocess
import time


def wait_until(condition, what="the condition", timeout=60, interval=0.05):
    """Polls until `condition()` is true and returns its value."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {what}")
        time.sleep(interval)
    return value


def run(*command, input=None, **options):
    """Runs a short command and returns its output; a failure raises with that output."""
    command = [str(word) for word in command]
    result = subprocess.run(command, input=input, capture_output=True, text=True, errors="replace", **options)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


class Process:
    """A running program. Its output goes to a file, as Wine's background processes would keep a pipe open for ever."""

    def __init__(self, command, log, stdin=subprocess.DEVNULL, stdout=None, **options):
        self.log = log
        with open(log, "ab") as file:
            self.popen = subprocess.Popen(
                [str(word) for word in command], stdin=stdin, stdout=stdout or file, stderr=file, **options
            )

    def output(self):
        return self.log.read_text(errors="replace")

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=120):
        """Returns the exit code, of which Linux keeps the low eight bits."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.log.stem} still runs after {timeout} s:\n{self.output()[-3000:]}") from None

    def check(self, timeout=120):
        """Waits for a successful end and returns the output."""
        code = self.wait(timeout)
        if code != 0:
            raise RuntimeError(f"{self.log.stem} ended with {code}:\n{self.output()[-3000:]}")
        return self.output()

    def kill(self):
        self.popen.kill()
        self.popen.wait()
