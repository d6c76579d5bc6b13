"""Runs code in a child interpreter under an address-space limit a given number of bytes
above what the child has mapped once its setup ran."""
import os
import subprocess
import sys
import textwrap

import pytest

# Whether this process runs under AddressSanitizer (the sanitizer script preloads its runtime).
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

CHILD = """
import os, resource
{setup}
def attempt(call):
    try:
        call()
        print("ok")
    except MemoryError as e:
        print("MemoryError", e)
mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (mapped + {headroom}, resource.RLIM_INFINITY))
{body}
"""


def limited_child(setup, body, headroom, timeout=120):
    """Runs `setup`, limits the address space to `headroom` bytes more than is mapped, then
    runs `body`, in which attempt(f) prints "ok" or "MemoryError <message>" for the call f();
    returns the child's output lines. Skips under AddressSanitizer, whose shadow memory
    leaves no sense to such a limit."""
    if UNDER_ASAN:
        pytest.skip("an address-space limit does not apply under AddressSanitizer")
    code = CHILD.format(setup=textwrap.dedent(setup), headroom=headroom, body=textwrap.dedent(body))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout.splitlines()
