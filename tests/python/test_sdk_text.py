"""Text picture, draw_qprog, program text and the Nimbrel cloud stand-in."""
import gc
import os
import re

import numpy as np
import pytest

import pyvelqor as vr


def sample_prog(q, c=None):
    """A program touching every kind of row content: gates, angles, controls, dagger,
    multi-qubit gates and a gate-level QFT."""
    p = vr.QProg()
    p << vr.H(q[0]) << vr.RX(q[1], 0.5) << vr.CNOT(q[0], q[2]) << vr.RY(q[2], -0.25).control(q[1])
    p << vr.U3(q[1], 1.0, 2.0, 3.0).dagger() << vr.SWAP(q[0], q[1]) << vr.QFT(q[:2])
    if c is not None:
        p << vr.measure_all(q[:2], c[:2])
    return p


def rows(picture):
    """{qubit address: row text without the label} for an unwrapped picture."""
    out = {}
    for line in picture.split("\n"):
        m = re.match(r"q_(\d+): +(.*)$", line)
        assert m, line
        out[int(m.group(1))] = m.group(2)
    return out


# ---------------------------------------------------------------- picture

def test_picture_one_line_per_qubit_and_six_decimal_angles(machine):
    q = machine.qAlloc_many(4)
    pic = str(sample_prog(q[:3]))
    lines = pic.split("\n")
    assert [ln[:5] for ln in lines] == ["q_0: ", "q_1: ", "q_2: "]  # unused q_3 not drawn
    assert "RX(0.500000)" in pic and "RY(-0.250000)" in pic
    assert "U3(1.000000,2.000000,3.000000).dag" in pic
    assert "CR(1.570796)" in pic                   # QFT drawn as its gates
    assert len({len(ln) for ln in lines}) == 1     # rows are aligned


def test_picture_lists_every_operation_in_order(machine):
    q = machine.qAlloc_many(3)
    c = machine.cAlloc_many(1)
    items = [
        (vr.H(q[0]), {0: "H"}),
        (vr.RX(q[1], 0.5), {1: "RX(0.500000)"}),
        (vr.CNOT(q[0], q[2]), {0: "*", 1: "|", 2: "X"}),
        (vr.RY(q[2], -0.25).control(q[0]), {0: "*", 1: "|", 2: "RY(-0.250000)"}),
        (vr.U3(q[1], 1, 2, 3).dagger(), {1: "U3(1.000000,2.000000,3.000000).dag"}),
        (vr.SWAP(q[0], q[1]), {0: "x", 1: "x"}),
        (vr.CR(q[2], q[1], np.pi), {2: "*", 1: "CR(3.141593)"}),
        (vr.BARRIER(q), {0: "#", 1: "#", 2: "#"}),
        (vr.Measure(q[1], c[0]), {1: "M->c0"}),
    ]
    prog = vr.QProg()
    prev, width = {}, 0
    for gate, cells in items:
        prog << gate
        r = rows(str(prog))
        # the picture so far is kept and one column is added for the new operation
        col = {}
        for k, text in r.items():
            assert text[:width] == prev.get(k, "-" * width)
            col[k] = text[width:]
        assert {k: t.strip("-") for k, t in col.items() if t.strip("-")} == cells
        # its cells start at the same offset, so dots, connectors and labels line up
        assert len({t.index(t.strip("-")[0]) for t in col.values() if t.strip("-")}) == 1
        prev, width = r, len(next(iter(r.values())))


def test_print_and_str_show_the_picture(machine, capsys):
    q = machine.qAlloc_many(3)
    c = machine.cAlloc_many(2)
    prog = sample_prog(q, c)
    print(prog)
    out = capsys.readouterr().out
    assert out == str(prog) + "\n"
    assert "M->c0" in out and "M->c1" in out
    assert str(prog) == vr.draw_qprog(prog, line_length=10 ** 6)
    circ = vr.QCircuit() << vr.H(q[0])
    assert str(circ) == "q_0: -H-"
    assert str(vr.QCircuit()) == "" and vr.draw_qprog(vr.QProg()) == ""


@pytest.mark.parametrize("width", [8, 20, 37, 100])
def test_draw_qprog_wraps_at_line_length(machine, width):
    q = machine.qAlloc_many(12)
    prog = vr.QProg()
    for k in range(12):
        prog << vr.RZ(q[k], 0.1 * k) << vr.CNOT(q[k], q[(k + 5) % 12])
    prog << vr.U3(q[3], 1, 2, 3).control(q[11])
    full = rows(str(prog))
    pic = vr.draw_qprog(prog, line_length=width)
    blocks = pic.split("\n\n")
    if width >= 100:
        assert len(blocks) > 1
    joined = {}
    for b in blocks:
        lines = b.split("\n")
        assert len(lines) == 12
        for ln in lines:
            assert len(ln) <= width
        for k, text in rows(b).items():
            joined[k] = joined.get(k, "") + text
    assert joined == full


@pytest.mark.parametrize("width, err", [(0, ValueError), (-5, ValueError), (10.5, TypeError), ("80", TypeError)])
def test_draw_qprog_line_length_errors(machine, width, err):
    q = machine.qAlloc_many(1)
    with pytest.raises(err):
        vr.draw_qprog(vr.QProg() << vr.H(q[0]), line_length=width)


def test_draw_qprog_writes_only_the_named_file(machine, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    q = machine.qAlloc_many(3)
    prog = sample_prog(q)
    pic = vr.draw_qprog(prog)                      # no file name: nothing written
    assert os.listdir(tmp_path) == []
    target = tmp_path / "pic.txt"
    target.write_text("old content that is longer than nothing " * 100)
    assert vr.draw_qprog(prog, filename=str(target), line_length=100) == pic
    assert target.read_text() == pic               # replaced, not appended
    assert vr.draw_qprog(prog, filename=tmp_path / "p2.txt", line_length=40) == (tmp_path / "p2.txt").read_text()
    assert sorted(os.listdir(tmp_path)) == ["p2.txt", "pic.txt"]


def test_draw_qprog_creates_no_folder(machine, tmp_path):
    q = machine.qAlloc_many(1)
    with pytest.raises(FileNotFoundError):
        vr.draw_qprog(vr.QProg() << vr.H(q[0]), filename=str(tmp_path / "out" / "sub" / "pic.txt"))
    assert os.listdir(tmp_path) == []
    with pytest.raises(IsADirectoryError):
        vr.draw_qprog(vr.QProg() << vr.H(q[0]), filename=str(tmp_path))
    with pytest.raises(TypeError):                  # an int is no file name (not a descriptor)
        vr.draw_qprog(vr.QProg() << vr.H(q[0]), filename=1)


# ---------------------------------------------------------------- program text

def rebuild(text, q, c):
    """Rebuilds a program from its text with the SDK's own constructors."""
    lines = text.split("\n")
    assert lines[-1] == ""
    header, body = lines[:2], lines[2:-1]
    prog = vr.QProg()
    for line in body:
        tok = line.split(" ")
        name, tok = tok[0], tok[1:]
        dag = tok[:1] == ["DAGGER"]
        tok = tok[dag:]
        if tok[:1] == ["WIDTH"]:
            tok = tok[2:]
        qs, params, ctrl, mat = [], [], [], None
        while tok and tok[0].startswith("q["):
            qs.append(q[int(tok.pop(0)[2:-1])])
        if name == "MEASURE":
            prog << vr.Measure(qs[0], c[int(tok[0][2:-1])])
            continue
        while tok and tok[0] not in ("CONTROL", "MATRIX"):
            params.append(float(tok.pop(0)))
        if tok[:1] == ["CONTROL"]:
            tok.pop(0)
            while tok and tok[0].startswith("q["):
                ctrl.append(q[int(tok.pop(0)[2:-1])])
        if tok[:1] == ["MATRIX"]:
            vals = [complex(float(a), float(b)) for a, b in (t.split(",") for t in tok[1:])]
            d = int(round(len(vals) ** 0.5))
            mat = np.array(vals).reshape(d, d)
            tok = []
        assert tok == [], line
        n = len(qs)
        if name == "QFT":
            g = vr.QFT(qs)
        elif name == "QADDER":
            k = (n - 2) // 2
            g = vr.QAdder(qs[:k], qs[k:2 * k], qs[2 * k], qs[2 * k + 1])
        elif name == "QADDER_NC":
            k = (n - 1) // 2
            g = vr.QAdderIgnoreCarry(qs[:k], qs[k:2 * k], qs[2 * k])
        elif name == "ORACLE":
            g = vr.QOracle(qs, mat)
        elif name == "BARRIER":
            g = vr.BARRIER(qs)
        else:
            ctor = {"TOFFOLI": vr.Toffoli, "ISWAP": vr.iSWAP}.get(name) or getattr(vr, name)
            g = ctor(*qs, *params)
        if dag:
            g = g.dagger()
        if ctrl:
            g = g.control(ctrl)
        prog << g
    return header, prog


def full_prog(q):
    rng = np.random.default_rng(5)
    u = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))[0]
    p = vr.QProg()
    p << vr.H(q[0]) << vr.RX(q[1], 0.1 + 0.2) << vr.RZ(q[2], -np.pi / 3).dagger()
    p << vr.U2(q[0], 1e-17, 2.5) << vr.U3(q[3], 1 / 3, 2 / 7, -5.0).control([q[0], q[1]])
    p << vr.CR(q[1], q[2], 1 / 7) << vr.iSWAP(q[2], q[3], 0.4).dagger() << vr.Toffoli(q[0], q[1], q[6])
    p << vr.SWAP(q[4], q[5]) << vr.CZ(q[0], q[4]) << vr.Y(q[5]).control(q[0]) << vr.I(q[6])
    p << vr.BARRIER(q[:3]) << vr.S(q[0]) << vr.T(q[1]).dagger()
    p << vr.QFT(q[:3]) << vr.QFT(q[3:5]).dagger().control(q[6])
    p << vr.QAdder(q[:2], q[2:4], q[4], q[5]).dagger() << vr.QAdderIgnoreCarry(q[:1], q[1:2], q[6])
    p << vr.QOracle([q[5], q[2]], u).control(q[0])
    return p


def test_program_text_rebuilds_the_program_exactly(machine):
    q = machine.qAlloc_many(8)
    c = machine.cAlloc_many(3)
    body = full_prog(q)
    prog = vr.QProg() << vr.H(q[7]) << vr.Measure(q[7], c[2]) << body << vr.Measure(q[0], c[1])
    text = vr.convert_qprog_to_trevaneir(prog, machine)
    header, again = rebuild(text, q, c)
    assert header == ["QINIT 8", "CREG 3"]
    # every operation in order with exact angles, measurements last
    want = [("H", [7], [], [], False)] + body.operations() + [("MEASURE", [7], [], [2], False),
                                                                ("MEASURE", [0], [], [1], False)]
    assert again.operations() == want
    assert vr.convert_qprog_to_trevaneir(again, machine) == text   # oracle matrices too
    assert "RX q[1] 0.30000000000000004\n" in text
    assert "QFT DAGGER q[3] q[4] CONTROL q[6]\n" in text
    assert "QADDER DAGGER WIDTH 2 q[0] q[1] q[2] q[3] q[4] q[5]\n" in text
    assert text.splitlines()[-2:] == ["MEASURE q[7] c[2]", "MEASURE q[0] c[1]"]


def test_program_text_keeps_mid_circuit_measurements_in_place(machine):
    q = machine.qAlloc_many(2)
    c = machine.cAlloc_many(2)
    prog = vr.QProg() << vr.H(q[0]) << vr.Measure(q[0], c[0]) << vr.X(q[0]).control(q[1]) << vr.Measure(q[1], c[1])
    lines = vr.convert_qprog_to_trevaneir(prog, machine).splitlines()
    assert lines == ["QINIT 2", "CREG 2", "H q[0]", "MEASURE q[0] c[0]", "X q[0] CONTROL q[1]", "MEASURE q[1] c[1]"]


def test_program_text_header_counts_and_checks(machine):
    q = machine.qAlloc_many(3)
    machine.cAlloc_many(1)
    assert vr.convert_qprog_to_trevaneir(vr.QProg(), machine) == "QINIT 3\nCREG 1\n"
    assert vr.convert_qprog_to_trevaneir(vr.H(q[2]), machine) == "QINIT 3\nCREG 1\nH q[2]\n"
    small = vr.CPUQVM()
    small.init_qvm()
    small.qAlloc_many(2)
    with pytest.raises(ValueError):                # q[2] not allocated on `small`
        vr.convert_qprog_to_trevaneir(vr.QProg() << vr.H(q[2]), small)
    with pytest.raises(TypeError):
        vr.convert_qprog_to_trevaneir(vr.QProg(), "machine")
    with pytest.raises(TypeError):
        vr.convert_qprog_to_trevaneir(object(), machine)


# ---------------------------------------------------------------- Nimbrel

KEY = "sk-TEST-4f9a1c0d-very-secret"
ADDR = "203.0.113.7:8080"


@pytest.fixture
def cloud():
    n = vr.Nimbrel()
    n.init_qvm(KEY)
    n.set_nimbrel_api(ADDR)
    return n


def test_cloud_result_equals_the_cpu_machine(cloud, machine):
    rng = np.random.default_rng(2)
    qc, qm = cloud.qAlloc_many(5), machine.qAlloc_many(5)
    cloud.cAlloc_many(5)

    def build(q):
        p = vr.QProg()
        for k in range(5):
            p << vr.U3(q[k], *rng.uniform(0, 3, 3))
        p << vr.CNOT(q[0], q[3]) << vr.QFT(q[1:4]) << vr.CR(q[4], q[2], 0.7)
        return p

    state = rng.bit_generator.state
    pc = build(qc)
    rng.bit_generator.state = state
    pm = build(qm)
    for addrs in ([0, 1, 2], [4, 0], list(range(5))):
        got = cloud.full_amplitude_pmeasure(pc, addrs, "QML_morvex")
        want = machine.prob_run_dict(pm, [qm[a] for a in addrs])
        assert list(got) == list(want)             # same keys, ascending
        assert list(got.values()) == pytest.approx(list(want.values()), abs=1e-12)
    assert list(got) == sorted(got)


def test_cloud_key_is_never_shown_or_written(cloud, capsys, tmp_path):
    q = cloud.qAlloc_many(2)
    c = cloud.cAlloc_many(2)
    prog = vr.QProg() << vr.H(q[0]) << vr.CNOT(q[0], q[1])
    cloud.full_amplitude_pmeasure(prog, [0, 1], "task")
    text = vr.convert_qprog_to_trevaneir(prog << vr.measure_all(q, c), cloud)
    pic = vr.draw_qprog(prog, filename=str(tmp_path / "pic.txt"))
    print(cloud, repr(cloud), str(cloud))
    messages = []
    for call in (lambda: cloud.full_amplitude_pmeasure(prog, [9], "t"),
                 lambda: cloud.full_amplitude_pmeasure(prog, [0], 1),
                 lambda: cloud.init_qvm(b"bytes key")):
        with pytest.raises(Exception) as e:
            call()
        messages.append(str(e.value))
    out, err = capsys.readouterr()
    seen = [repr(cloud), str(cloud), text, pic, out, err, (tmp_path / "pic.txt").read_text(), *messages]
    for s in seen:
        assert KEY not in s and ADDR not in s
    assert not hasattr(cloud, "__dict__")
    assert all(r is not KEY for r in gc.get_referents(cloud))
    assert text.startswith("QINIT 2\nCREG 2\n")


def test_cloud_usage_errors():
    n = vr.Nimbrel()
    with pytest.raises(RuntimeError):
        n.qAlloc_many(2)                           # before init_qvm
    with pytest.raises(TypeError):
        n.init_qvm(None)
    with pytest.raises(ValueError):
        n.init_qvm("")
    n.init_qvm(KEY)
    q = n.qAlloc_many(2)
    prog = vr.QProg() << vr.X(q[1])
    with pytest.raises(RuntimeError):
        n.full_amplitude_pmeasure(prog, [0, 1], "t")  # no compute address yet
    with pytest.raises(ValueError):
        n.set_nimbrel_api("")
    n.set_nimbrel_api(ADDR)
    assert n.full_amplitude_pmeasure(prog, [0, 1], "t") == {"00": 0.0, "01": 0.0, "10": 1.0, "11": 0.0}
    assert n.qAlloc().addr == 2
    for addrs, err in (([q[0]], TypeError), ([0.0], TypeError), ("01", TypeError), ([5, 0], ValueError),
                       ([-1], ValueError), ([0, 0], ValueError)):
        with pytest.raises(err):
            n.full_amplitude_pmeasure(prog, addrs, "t")
