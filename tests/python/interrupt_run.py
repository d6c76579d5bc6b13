"""Runs a long call in a child interpreter and sends it SIGINT while the call runs."""
import os
import subprocess
import sys
import textwrap

CHILD = """
import os, signal, subprocess, threading
{setup}
def call():
    {send}
    try:
{call}
    except KeyboardInterrupt:
        return "interrupted"
    return "completed"
print(call())
{after}
print("usable", sum(range(10)))
"""

# A thread of the child, or a process beside it: the latter as a terminal's Ctrl-C, for
# calls that hold the GIL (a thread of the child would wait for it to send).
SENDERS = {
    False: "threading.Timer({delay}, os.kill, (os.getpid(), signal.SIGINT)).start()",
    True: 'subprocess.Popen(["/bin/sh", "-c", "sleep %f; kill -INT %d" % ({delay}, os.getpid())])',
}


def interrupt_child(setup, call, after="", delay=0.2, timeout=120, outside=False):
    """Runs `setup`, then `call` with SIGINT sent `delay` seconds in (by another process
    when `outside`), then `after`; returns the child's output lines. A call that ignores
    the signal runs on past `timeout` and fails."""
    code = CHILD.format(setup=textwrap.dedent(setup), send=SENDERS[outside].format(delay=delay),
                        call=textwrap.indent(textwrap.dedent(call), " " * 8), after=textwrap.dedent(after))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()
