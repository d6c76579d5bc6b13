"""A program ends with its own status while a daemon thread is inside a long native call."""
import pytest

from exit_run import ENDS, FAMILIES, run_tries


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_program_ends_cleanly_while_a_thread_is_in_a_native_call(family):
    # the main thread returns (status 0) or calls sys.exit(3) at a different moment of
    # the daemon thread's loop in each try
    for end in ENDS:
        assert run_tries(family, end, tries=3) == [], end
