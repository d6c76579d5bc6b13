"""Runs a long call in a child interpreter and sends it SIGINT while the call runs."""
import os
import subprocess
import sys
import textwrap

CHILD = """
import os, signal, threading
{setup}
def call():
    threading.Timer({delay}, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
{call}
    except KeyboardInterrupt:
        return "interrupted"
    return "completed"
print(call())
{after}
print("usable", sum(range(10)))
"""


def interrupt_child(setup, call, after="", delay=0.2, timeout=120):
    """Runs `setup`, then `call` with SIGINT sent `delay` seconds in, then `after`; returns the
    child's output lines. A call that ignores the signal runs on past `timeout` and fails."""
    code = CHILD.format(setup=textwrap.dedent(setup), delay=delay,
                        call=textwrap.indent(textwrap.dedent(call), " " * 8), after=textwrap.dedent(after))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()
