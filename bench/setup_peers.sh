#!/usr/bin/env bash
# Creates bench/.venv with the peer simulators used for side-by-side timing.
# They are benchmark tools only, never dependencies of the project.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
venv="$here/.venv"
py="${PYTHON:-python3}"
if [ ! -x "$venv/bin/python" ]; then
  "$py" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet numpy scipy sympy qulacs qiskit qiskit-aer
# The kernel benchmark compares with the fidelity kernel of qiskit-machine-learning.
"$venv/bin/python" -m pip install --quiet qiskit-machine-learning
"$venv/bin/python" -c "import qiskit_machine_learning, sklearn; print('qiskit-machine-learning', qiskit_machine_learning.__version__, 'scikit-learn', sklearn.__version__)"
# The engine benchmark also compares with qsim (fused dense blocks, cirq front end) and
# PennyLane's lightning.qubit.
"$venv/bin/python" -m pip install --quiet cirq-core qsimcirq pennylane pennylane-lightning
"$venv/bin/python" -c "import cirq, qsimcirq; print('cirq-core', cirq.__version__, 'qsimcirq', qsimcirq.__version__)"
"$venv/bin/python" -c "import pennylane as qml; qml.device('lightning.qubit', wires=2); print('pennylane', qml.__version__)"
"$venv/bin/python" -c "import qulacs, qiskit, qiskit_aer; print('qulacs', qulacs.__version__ if hasattr(qulacs, '__version__') else '?', 'qiskit', qiskit.__version__, 'qiskit-aer', qiskit_aer.__version__)"
# The eigensolver benchmark times qiskit-algorithms' VQE beside ours.
"$venv/bin/python" -m pip install --quiet qiskit-algorithms
"$venv/bin/python" -c "import qiskit_algorithms; print('qiskit-algorithms', qiskit_algorithms.__version__)"
echo "peers ready in $venv"
