"""The type stubs shipped beside the extension modules: they cover every public name of
the runtime modules (and name nothing else), their parameter names match the bindings,
both packages are marked typed and carry the project's version, and a type checker
reading them flags a wrong argument type in a caller's script."""
import ast
import importlib
import inspect
import os
import re
import site
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import pyvelqor
import pyvelqor_alg

PKG_ROOT = Path(pyvelqor.__file__).resolve().parent.parent
REPO = Path(__file__).resolve().parents[2]


def _extension_modules():
    """pyvelqor.pyVelqor and every pyvelqor_alg.<Sub>.<module>, with the stub beside it."""
    found = {"pyvelqor.pyVelqor": PKG_ROOT / "pyvelqor" / "pyVelqor.pyi"}
    alg = PKG_ROOT / "pyvelqor_alg"
    for sub in sorted(p for p in alg.iterdir() if p.is_dir() and p.name != "__pycache__"):
        for entry in sorted(sub.iterdir()):
            if entry.suffix == ".so":
                name = entry.name.split(".")[0]
                found[f"pyvelqor_alg.{sub.name}.{name}"] = sub / f"{name}.pyi"
            elif entry.is_dir() and any(f.suffix == ".so" for f in entry.iterdir()):
                found[f"pyvelqor_alg.{sub.name}.{entry.name}"] = entry / "__init__.pyi"
    return found


MODULES = _extension_modules()
SIG = re.compile(r"^(?:\d+\. )?(\w+)\((.*)\)(?: -> .+)?$")


def _ours(obj):
    return (getattr(obj, "__module__", None) or "").split(".")[0] in ("pyvelqor", "pyvelqor_alg")


def _public(name, modname):
    # A module whose own name is private (the native solver modules) exports private names.
    if modname.rsplit(".", 1)[-1].startswith("_"):
        return not name.startswith("__")
    return not name.startswith("_")


def _runtime_names(mod):
    """The module's API: its own functions and classes and those it re-exports from the
    two packages (standard-library, NumPy, SciPy and SymPy names it imports are not)."""
    return {
        n for n in dir(mod)
        if _public(n, mod.__name__) and not isinstance(getattr(mod, n), types.ModuleType)
        and (inspect.isclass(getattr(mod, n)) or callable(getattr(mod, n))) and _ours(getattr(mod, n))
    }


def _stub_path(modname):
    if modname in MODULES:
        return MODULES[modname]
    if modname == "pyvelqor":
        return PKG_ROOT / "pyvelqor" / "pyVelqor.pyi"
    return None


def _stub_names(path, modname):
    """Names a stub gives its readers: its definitions and explicit re-exports."""
    tree = ast.parse(path.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.name == "*":
                    names.update(_stub_names(_stub_path(node.module), node.module))
                elif alias.asname == alias.name:
                    names.add(alias.name)
    return {n for n in names if _public(n, modname)}


def _stub_defs(path):
    """{name: [parameter-name lists]} for the stub's functions, and for each class
    {class: {member: [parameter-name lists] or None for an attribute}}."""
    def params(fn):
        a = fn.args
        out = [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs]
        out = [p for p in out if p != "self"]
        if a.vararg:
            out.append("*")
        if a.kwarg:
            out.append("**")
        return out

    funcs, classes = {}, {}
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            funcs.setdefault(node.name, []).append(params(node))
        elif isinstance(node, ast.ClassDef):
            members = classes.setdefault(node.name, {})
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.setdefault(item.name, []).append(params(item))
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members[item.target.id] = None
                elif isinstance(item, ast.Assign):
                    members.update((t.id, None) for t in item.targets if isinstance(t, ast.Name))
    return funcs, classes


def _runtime_params(obj):
    """Parameter-name lists of the pybind11 signatures in a docstring (one per overload)."""
    out = []
    for line in (getattr(obj, "__doc__", None) or "").splitlines():
        m = SIG.match(line.strip())
        if not m or m.group(1) != obj.__name__:
            continue
        if m.group(2) == "*args, **kwargs":  # the header line of an overload set
            continue
        names = []
        for p in re.split(r",\s*(?![^\[]*\])", m.group(2)):
            p = p.split(":")[0].split("=")[0].strip()
            if p in ("", "/", "*", "self"):
                continue
            names.append("**" if p.startswith("**") else "*" if p.startswith("*") else p)
        if not any(re.fullmatch(r"arg\d+", n) for n in names):  # arg0...: the binding names none
            out.append(names)
    return out


def test_both_packages_are_typed_and_carry_the_version():
    version = re.search(r'^version\s*=\s*"([^"]+)"', (REPO / "pyproject.toml").read_text(), re.M)
    for pkg in (pyvelqor, pyvelqor_alg):
        assert (Path(pkg.__file__).parent / "py.typed").is_file(), pkg.__name__
        if version:  # the checkout's pyproject.toml is at hand
            assert pkg.__version__ == version.group(1)
    assert pyvelqor.__version__ == pyvelqor_alg.__version__


@pytest.mark.parametrize("modname", sorted(MODULES))
def test_stub_names_match_the_module(modname):
    path = MODULES[modname]
    assert path.is_file(), f"no stub {path}"
    mod = importlib.import_module(modname)
    runtime, stub = _runtime_names(mod), _stub_names(path, modname)
    assert runtime - stub == set(), "public names missing from the stub"
    assert stub - set(dir(mod)) == set(), "stub names the module does not have"

    funcs, classes = _stub_defs(path)
    for name, sigs in funcs.items():
        want = _runtime_params(getattr(mod, name))
        for names in want:
            assert names in sigs, f"{name}: parameters {names} not in the stub's {sigs}"
    for cname, members in classes.items():
        cls = getattr(mod, cname)
        own = {
            n for n, v in vars(cls).items()
            if not n.startswith("_") and not isinstance(v, (staticmethod, classmethod))
        }
        assert own - set(members) - _inherited(classes, cls) == set(), f"{cname}: members missing"
        for member, sigs in members.items():
            if member == "__getattr__":  # the stub's word for attributes set on instances
                assert "__dict__" in dir(cls), f"{cname} instances take no attributes"
                continue
            assert hasattr(cls, member), f"{cname}.{member} not at runtime"
            if sigs is not None:
                for names in _runtime_params(getattr(cls, member)):
                    assert names in sigs, f"{cname}.{member}: parameters {names} not in {sigs}"


def _inherited(classes, cls):
    names = set()
    for base in cls.__mro__[1:]:
        names |= set(classes.get(base.__name__, {}))
    return names


MYPY_SCRIPT = '''\
import pyvelqor as vr
from pyvelqor_alg.CASTREL.castrel import CASTREL, xy_mixer
from pyvelqor_alg.QDornel.cadrel import Cadrel
from pyvelqor_alg.ZIzivedi.dunmir import IDUNMIR

m = vr.CPUQVM()
m.init_qvm()
q = m.qAlloc_many(3)
c = m.cAlloc_many(3)
prog = vr.QProg() << vr.H(q[0]) << vr.CNOT(q[0], q[1]) << vr.RX(q, 0.5) << Cadrel(3, q)
probs: dict[str, float] = m.prob_run_dict(prog, q)
counts: dict[str, int] = m.run_with_configuration(prog << vr.measure_all(q, c), c, 100)
op = vr.PauliOperator("Z0", 0.5) + 1.5 * vr.PauliOperator("Z1", 1.0)
dist, angles, loss = CASTREL(op, mixer_circuit=xy_mixer(1)).run(layer=1)
estimate: float = IDUNMIR(lambda qs: vr.QCircuit() << vr.X(qs[0]), 1).run()
vr.RX(q[0], "a")  # error
Cadrel(3, "q")  # error
name: int = vr.draw_qprog(prog)  # error
'''


def test_a_type_checker_flags_wrong_argument_types(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "user_script.py"
    script.write_text(MYPY_SCRIPT)
    # NumPy's own stubs take mypy long to read and are not what is checked here.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-numpy.*]\nfollow_imports = skip\n")
    env = dict(os.environ)
    # An installed package is found as a typed package; a build tree on PYTHONPATH
    # is handed to mypy as a search path.
    if str(PKG_ROOT) not in {str(Path(p).resolve()) for p in site.getsitepackages()}:
        env["MYPYPATH"] = str(PKG_ROOT)
    res = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(config), "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         "--python-version", f"{sys.version_info[0]}.{sys.version_info[1]}", str(script)],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300,
    )
    flagged = {int(m.group(1)) for m in re.finditer(r"user_script\.py:(\d+): error", res.stdout)}
    lines = MYPY_SCRIPT.splitlines()
    want = {i + 1 for i, line in enumerate(lines) if line.endswith("# error")}
    assert flagged == want, textwrap.indent(res.stdout + res.stderr, "    ")
