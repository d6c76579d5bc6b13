"""The type stubs shipped beside the extension modules: they cover every public name of
the runtime modules (and name nothing else), their parameter names match the bindings,
both packages are marked typed and carry the project's version, and a type checker
reading them flags a wrong argument type in a caller's script and accepts the examples
of the README and of the docstrings."""
import ast
import builtins
import doctest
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
        if cname.startswith("_") and not hasattr(mod, cname):  # a typing helper of the stub
            continue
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
CASTREL(op).run(layer=2, gamma_bounds=[(0.0, 3.0)], beta_bounds=[[0, 1.5], (0, 1)], alpha=0.5, temperature=2)
CASTREL(op).run(loss_type="cvar", gamma_bounds=None)
estimate: float = IDUNMIR(lambda qs: vr.QCircuit() << vr.X(qs[0]), 1).run()
vr.RX(q[0], "a")  # error
Cadrel(3, "q")  # error
name: int = vr.draw_qprog(prog)  # error
CASTREL(op).run(gamma_bounds=0.5)  # error
CASTREL(op).run(bounds=[(0.0, 3.0)])  # error
'''

# Names an example may use without importing them: the usual short module names.
SHORT_IMPORTS = {"np": "import numpy as np", "vr": "import pyvelqor as vr"}
EXAMPLE_HEAD = re.compile(r"^(\s*)Examples?:?\s*$")


def _example_blocks(doc):
    # The code a docstring shows: its doctest lines (>>> and ...), and the indented lines
    # under an "Example" heading.
    parser = doctest.DocTestParser()
    blocks = []
    doctests = "".join(e.source for e in parser.get_examples(doc))
    if doctests:
        blocks.append(doctests)
    lines = doc.splitlines()
    for i, line in enumerate(lines):
        head = EXAMPLE_HEAD.match(line)
        if not head:
            continue
        body = []
        for nxt in lines[i + 1:]:
            if nxt.strip() and len(nxt) - len(nxt.lstrip()) <= len(head.group(1)):
                break
            body.append(nxt)
        if body and not any(b.lstrip().startswith(">>>") for b in body):
            blocks.append(textwrap.dedent("\n".join(body)).strip())
    return blocks


def _documented_examples():
    # (where, module or None, code) for the README's python blocks and the examples in the
    # docstrings of every module, public name and public member of a class.
    out = []
    readme = REPO / "README.md"
    if readme.is_file():  # the checkout is at hand
        for k, block in enumerate(re.findall(r"```python\n(.*?)```", readme.read_text(), re.S)):
            out.append((f"README.md python block {k + 1}", None, block))
    seen = set()
    for modname in sorted(MODULES):
        mod = importlib.import_module(modname)
        owners = [(modname, mod)]
        for name in sorted(_runtime_names(mod)):
            obj = getattr(mod, name)
            owners.append((f"{modname}.{name}", obj))
            if inspect.isclass(obj):
                for mname, member in vars(obj).items():
                    if mname == "__init__" or not mname.startswith("_"):
                        owners.append((f"{modname}.{name}.{mname}", getattr(member, "__func__", member)))
        for where, obj in owners:
            doc = getattr(obj, "__doc__", None)
            if not isinstance(doc, str) or id(obj) in seen:
                continue
            seen.add(id(obj))
            out.extend((where, modname, block) for block in _example_blocks(doc))
    return out


def _free_names(tree):
    bound, used = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            (used if isinstance(node.ctx, ast.Load) else bound).add(node.id)
        elif isinstance(node, ast.alias):
            bound.add((node.asname or node.name).split(".")[0])
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
    return used - bound - set(dir(builtins))


def _as_function(index, modname, code):
    # The example as the body of a typed function (so mypy checks it): the names it uses
    # without defining come from the usual short imports, its module's API, or stand as
    # Any (its own data, a classifier, ...).
    api = _runtime_names(importlib.import_module(modname)) if modname else set()
    head = []
    for name in sorted(_free_names(ast.parse(code))):
        if name in SHORT_IMPORTS:
            head.append(SHORT_IMPORTS[name])
        elif name in api:
            head.append(f"from {modname} import {name}")
        else:
            head.append(f"{name}: Any")
    body = textwrap.indent("\n".join(head + [code.strip()]), "    ")
    return f"def _example_{index}() -> None:\n{body}\n"


@pytest.fixture(scope="module")
def mypy_run(tmp_path_factory):
    # One mypy run over one file: the script above, then every documented example.
    pytest.importorskip("mypy")
    tmp_path = tmp_path_factory.mktemp("mypy")
    text = MYPY_SCRIPT + "\nfrom typing import Any\n\n"
    spans = []  # (first line, last line, where) of each example
    for k, (where, modname, code) in enumerate(_documented_examples()):
        first = text.count("\n") + 1
        text += "\n" + _as_function(k, modname, code)
        spans.append((first, text.count("\n"), where))
    script = tmp_path / "user_script.py"
    script.write_text(text)
    # NumPy's own stubs take mypy long to read and are not what is checked here; the
    # examples' other libraries (scikit-learn, ...) need not be installed.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nignore_missing_imports = True\n[mypy-numpy.*]\nfollow_imports = skip\n")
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
    errors = {}
    for m in re.finditer(r"user_script\.py:(\d+): error: (.*)", res.stdout):
        errors.setdefault(int(m.group(1)), []).append(m.group(2))
    return errors, spans, text, res.stdout + res.stderr


def test_a_type_checker_flags_wrong_argument_types(mypy_run):
    errors, _, _, output = mypy_run
    lines = MYPY_SCRIPT.splitlines()
    flagged = {n for n in errors if n <= len(lines)}
    want = {i + 1 for i, line in enumerate(lines) if line.endswith("# error")}
    assert flagged == want, textwrap.indent(output, "    ")


def test_documented_examples_type_check(mypy_run):
    errors, spans, text, output = mypy_run
    assert spans, "no examples found"
    if (REPO / "README.md").is_file():
        assert any(where.startswith("README.md") for _, _, where in spans)
    lines = text.splitlines()
    bad = [f"{where}: {lines[n - 1].strip()}  # {'; '.join(errors[n])}"
           for first, last, where in spans for n in range(first, last + 1) if n in errors]
    assert not bad, "\n".join(bad) + "\n" + textwrap.indent(output, "    ")
