"""Puts this folder on sys.path so tests can `from refsim import ...`."""
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

import pytest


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
