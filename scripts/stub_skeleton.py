"""Prints a skeleton .pyi for a built extension module, from its pybind11 signatures.

    PYTHONPATH=build/<wheel tag>/pkg python scripts/stub_skeleton.py pyvelqor_alg.QDornel.cadrel

The skeleton has the parameter names and defaults; its types are `Any` where the
binding takes Python objects. The committed stubs beside the package folders in
python/ are written from it by hand, with the real types.
"""
import importlib
import inspect
import re
import sys
import types

SIG = re.compile(r"^(\w+)\((.*)\)(?: -> (.+))?$")


def _params(text):
    """Splits a pybind11 parameter list at top-level commas."""
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def _signatures(obj):
    """The pybind11 signature lines of a function or method (one per overload)."""
    lines = [ln.strip() for ln in (obj.__doc__ or "").splitlines()]
    sigs = []
    for ln in lines:
        ln = re.sub(r"^\d+\. ", "", ln)
        m = SIG.match(ln)
        if m and m.group(1) == obj.__name__:
            sigs.append(m)
    return sigs


def _stub_params(text, method):
    out = []
    for p in _params(text):
        if p in ("*args", "**kwargs"):
            out.append(p + ": Any")
            continue
        name, _, rest = p.partition(":")
        name = name.strip()
        if method and name == "self":
            out.append("self")
            continue
        out.append(f"{name}: Any = ..." if "=" in rest else f"{name}: Any")
    if method and (not out or out[0] != "self"):
        out.insert(0, "self")
    return ", ".join(out)


def _function(obj, indent="", method=False):
    sigs = _signatures(obj)
    if not sigs:
        args = "self, *args: Any, **kwargs: Any" if method else "*args: Any, **kwargs: Any"
        return [f"{indent}def {obj.__name__}({args}) -> Any: ..."]
    lines = []
    for m in sigs:
        if len(sigs) > 1:
            lines.append(f"{indent}@overload")
        ret = "None" if obj.__name__ == "__init__" else "Any"
        lines.append(f"{indent}def {obj.__name__}({_stub_params(m.group(2), method)}) -> {ret}: ...")
    return lines


def _class(name, cls):
    lines = [f"class {name}:"]
    for attr, value in sorted(vars(cls).items()):
        if attr.startswith("_") and attr != "__init__":
            continue
        if isinstance(value, property):
            lines.append(f"    {attr}: Any")
        elif callable(value):
            lines += _function(value, "    ", method=True)
        else:
            lines.append(f"    {attr}: Any")
    if len(lines) == 1:
        lines.append("    ...")
    return lines


def skeleton(modname):
    mod = importlib.import_module(modname)
    out = ["from typing import Any, overload", ""]
    for name in sorted(dir(mod)):
        if name.startswith("_") or isinstance(getattr(mod, name), types.ModuleType):
            continue
        obj = getattr(mod, name)
        home = getattr(obj, "__module__", modname)
        if home != modname:
            out.append(f"from {home} import {name} as {name}")
        elif inspect.isclass(obj):
            out += _class(name, obj) + [""]
        elif callable(obj):
            out += _function(obj)
        else:
            out.append(f"{name}: Any")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: python scripts/stub_skeleton.py MODULE [MODULE ...]\n"
                 "  e.g. python scripts/stub_skeleton.py pyvelqor_alg.QDornel.cadrel")
    for arg in sys.argv[1:]:
        sys.stdout.write(skeleton(arg))
