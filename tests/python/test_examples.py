"""The example programs run and print the same on every run."""
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("name", ["minimize_binary_quadratic.py", "sdk_tour.py"])
def test_example_prints_the_same_on_every_run(name, tmp_path):
    outputs = {subprocess.run([sys.executable, str(EXAMPLES / name)], cwd=tmp_path, capture_output=True, text=True,
                              check=True, timeout=600).stdout for _ in range(5)}
    assert len(outputs) == 1, outputs
