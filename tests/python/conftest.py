"""Puts this folder on sys.path so tests can `from refsim import ...`."""
import os
import signal
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

import pytest

# The Ctrl-C tests interrupt this process. A shell without job control starts background
# commands with SIGINT ignored, and Python then installs no handler of its own.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


class RaisingNumber:
    """A value whose own conversions to a number (__float__, __index__, __int__, __complex__)
    raise `exc`: what the package converts must let such an error through, not read it as
    "no number"."""

    def __init__(self, exc=KeyboardInterrupt):
        self.exc = exc

    def __float__(self):
        raise self.exc

    __index__ = __int__ = __complex__ = __float__


@pytest.fixture
def raising():
    """The class RaisingNumber."""
    return RaisingNumber


@pytest.fixture
def qvm():
    """An initialized CPU machine, finalized after the test."""
    import pyvelqor as vr

    m = vr.CPUQVM()
    m.init_qvm()
    yield m
    m.finalize()


@pytest.fixture
def machine(qvm):
    """Alias of the qvm fixture."""
    return qvm
