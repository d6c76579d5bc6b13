"""A program ends with its own status while a daemon thread is inside a long native call."""
import os
import subprocess
import sys
import textwrap

import pytest

from exit_run import ENDS, FAMILIES, SHORT, run_tries, short_text


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_program_ends_cleanly_while_a_thread_is_in_a_native_call(family):
    # the main thread returns (status 0) or calls sys.exit(3) at a different moment of
    # the daemon thread's loop in each try
    for end in ENDS:
        assert run_tries(family, end, tries=3) == [], end


@pytest.mark.parametrize("end", sorted(ENDS))
@pytest.mark.parametrize("script", sorted(SHORT))
def test_a_short_program_ends_cleanly_every_time_while_threads_poll_inside_runs(script, end):
    # a thread that asked for Ctrl-C once the interpreter had finished crashed about one
    # exit in a hundred: 100 exits of each
    assert run_tries(script, end, tries=100, make=short_text) == []


def test_runs_at_exit_complete_on_the_finalizing_thread():
    # a destructor run while the interpreter finalizes (a module dropped from sys.modules),
    # on the thread that finalizes it, while another thread loops over runs
    code = textwrap.dedent("""
        import sys, threading, types
        import pyvelqor as vr
        class Late:
            def __del__(self, vr=vr, sys=sys):
                m = vr.CPUQVM(); m.init_qvm(); q = m.qAlloc_many(2)
                print(sys.is_finalizing(), m.prob_run_dict(vr.QProg() << vr.H(q[0]), q), flush=True)
        holder = types.ModuleType("holder")
        holder.late = Late()
        sys.modules["holder"] = holder
        del holder
        m = vr.CPUQVM(); m.init_qvm(); q = m.qAlloc_many(16)
        p = vr.QProg()
        for x in q:
            p << vr.H(x)
        threading.Thread(target=lambda: [m.prob_run_dict(p, q[:2]) for _ in iter(int, 1)], daemon=True).start()
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert (r.returncode, r.stderr) == (0, "")
    finalizing, probs = r.stdout.split(" ", 1)
    assert finalizing == "True"
    assert eval(probs) == pytest.approx({"00": 0.5, "01": 0.5, "10": 0.0, "11": 0.0})
