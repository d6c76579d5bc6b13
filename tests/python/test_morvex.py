"""Association-rules mining: coding, oracle, search, readout, itemsets, rules, runs and output."""
import math
import os
import warnings

import numpy as np
import pytest

import pyvelqor as vr
from pyvelqor_alg.MORVEX import morvex
from interrupt_run import interrupt_child
from refsim import statevector

Q = morvex.QuantumAssociationRulesMining

ABC = [["a", "b", "c"], ["a", "b", "c"], ["a", "b"], ["c"]]
NINE_RULES = [("a->b", 1.0), ("b->a", 1.0), ("a->c", 0.67), ("c->a", 0.67), ("b->c", 0.67),
              ("c->b", 0.67), ("a,b->c", 0.67), ("a,c->b", 1.0), ("b,c->a", 1.0)]
SHOP = [["milk", "bread"], ["beer", "bread"], ["eggs"]]
SHOP_RULES = [("bread->milk", 0.5), ("milk->bread", 1.0), ("bread->beer", 0.5), ("beer->bread", 1.0)]
EIGHT = [["x"]] * 7 + [["x", "y"]]
SEARCH4 = [["a", "b"], ["b", "c"], ["a", "c"], ["b"]]  # I = 4, D = 2, 12 qubits
NO_RULES = ("The data in the file could not mine any rules to satisfy\n"
            "the conditions of supporting greater than the min_support {}\n"
            "and confidence greater than the min_conf {}!\n"
            "You can change the data in the file or decrease the min_support and the min_conf,\n"
            "then try again!")
OUT_OF_FORMAT = "The data in the file is out of format, please change the data and then try again!"
BAD_SHOW = "Method is not recognized! Choose one method from 'Picture','TrevaneIR'."


def with_machine(obj):
    """Gives obj a fresh CPU machine and returns (qlist, clist) of its layout."""
    obj.machine = vr.CPUQVM()
    obj.machine.init_qvm()
    return obj.machine.qAlloc_many(obj.number_qubits), obj.machine.cAlloc_many(obj.number_qubits)


def exact_search(obj):
    """A _get_result that returns exactly the places of the item, like a perfect search."""
    def get_result(qlist, clist, position, code, steps, show, file_name, machine_type):
        return [(t, code - 1) for t, row in enumerate(obj.transaction_matrix) if row[code - 1] == code]
    return get_result


# -- construction ---------------------------------------------------------------------------

def test_coding_table_and_layout_of_the_worked_example():
    data = [["bread", "milk"], ["bread", "beer"], ["milk"]]
    o = Q(data)
    assert o.transaction_data is data
    assert o.information == (3, 3, (1, 2, 3), {1: "beer", 2: "bread", 3: "milk"}, [[0, 2, 3], [1, 2, 0], [0, 0, 3]])
    assert o.information[4] is o.transaction_matrix and o.information[3] is o.items_dict
    assert (o.items_qubit_number, o.transaction_qubit_number, o.index_qubit_number,
            o.digit_qubit_number, o.number_qubits) == (2, 2, 4, 2, 12)
    assert (o.min_support, o.min_conf) == (0.2, 0.3)
    assert not hasattr(o, "machine")
    # Ascending host order (capitals first); repeats count once; an empty transaction is a zero row.
    o = Q([["milk", "Bread", "beer", "milk"], [], ["beer"]])
    assert o.items_dict == {1: "Bread", 2: "beer", 3: "milk"}
    assert o.transaction_matrix == [[1, 2, 3], [0, 0, 0], [0, 2, 0]]
    assert o.transaction_number == 3


@pytest.mark.parametrize("t,n,widths", [(2, 2, (1, 1, 2, 2, 8)), (3, 3, (2, 2, 4, 2, 12)), (5, 4, (2, 3, 5, 3, 15)),
                                        (4, 5, (3, 2, 5, 3, 15)), (9, 8, (3, 4, 7, 4, 20)), (17, 16, (4, 5, 9, 5, 25))])
def test_register_widths(t, n, widths):
    data = [[f"i{j:02d}" for j in range(n) if j % t == k] for k in range(t)]
    o = Q(data)
    assert (o.transaction_number, o.items_length) == (t, n)
    assert (o.items_qubit_number, o.transaction_qubit_number, o.index_qubit_number,
            o.digit_qubit_number, o.number_qubits) == widths


@pytest.mark.parametrize("number,bits", [(1, 1), (2, 2), (3, 2), (4, 3), (8, 4), (2.5, 2), (True, 1), (2 ** 70, 71),
                                         (2 ** 53 - 1, 53)])
def test_qubit_number(number, bits):
    assert Q(ABC)._get_qubit_number(number) == bits


@pytest.mark.parametrize("number", [0, -1, 0.0, "3", None, float("nan"), float("inf")])
def test_qubit_number_failures_are_out_of_format(number):
    with pytest.raises(ValueError) as e:
        Q(ABC)._get_qubit_number(number)
    assert str(e.value) == OUT_OF_FORMAT


@pytest.mark.parametrize("exc", [KeyboardInterrupt, ZeroDivisionError])
def test_qubit_number_lets_an_error_of_the_numbers_own_conversion_through(raising, exc):
    with pytest.raises(exc):
        Q(ABC)._get_qubit_number(raising(exc))


def test_qubit_number_of_a_numpy_complex_under_warnings_as_errors_is_out_of_format():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError) as e:
            Q(ABC)._get_qubit_number(np.complex64(3))
    assert str(e.value) == OUT_OF_FORMAT


@pytest.mark.parametrize("support,conf,msg", [(-0.01, 0.3, "min_support"), (1.01, 0.3, "min_support"),
                                              (0.2, -0.01, "min_conf"), (0.2, 1.01, "min_conf"),
                                              (2, 2, "min_support")])
def test_threshold_errors(support, conf, msg):
    with pytest.raises(ValueError) as e:
        Q(ABC, support, conf)
    assert str(e.value) == f"{msg} must be between 0 and 1"


def test_thresholds_at_the_ends_are_accepted_and_others_fail_as_the_host():
    for s, c in [(0, 0), (1, 1), (0, 1)]:
        assert Q(ABC, s, c).min_support == s
    with pytest.raises(TypeError):
        Q(ABC, "0.5")


@pytest.mark.parametrize("data", [[["a"]], [["a"], ["a"]], [["a", "b"]], [], [[], []]])
def test_too_small_tables_are_out_of_format(data):
    with pytest.raises(ValueError) as e:
        Q(data)
    assert str(e.value) == OUT_OF_FORMAT


@pytest.mark.parametrize("data", [5, [["a"], 3], [[["x"]], ["y"]], [[1, "a"], ["b"]]])
def test_malformed_transactions_raise_the_hosts_type_error(data):
    with pytest.raises(TypeError):
        Q(data)


@pytest.mark.parametrize("name", ["a,b", "x->y", "->", ","])
def test_names_with_rule_separators_are_refused(name):
    with pytest.raises(ValueError) as e:
        Q([[name, "z"], ["z"], [name]])
    assert repr(name) in str(e.value)


# -- oracle, step count, search and readout ------------------------------------------------

def test_number_patterns():
    o = Q(SEARCH4)
    q, _ = with_machine(o)
    ops = lambda c: [(n, qs) for n, qs, *_ in c.operations()]  # noqa: E731
    assert ops(o._get_number_circuit(q, 0, 0, 3)) == []
    assert ops(o._get_number_circuit(q, 1, 5, 4)) == [("X", [1]), ("X", [3])]
    assert ops(o._get_number_circuit(q, 1, 5, 2)) == [("X", [1]), ("X", [3])]  # wider than the field
    assert ops(o._get_number_circuit(q, 4, 2, 2)) == [("X", [5])]  # item pattern of m = 1
    with pytest.raises(ValueError):
        o._get_number_circuit(q, 0, -1, 2)
    with pytest.raises(IndexError):
        o._get_number_circuit(q, 11, 2, 2)


def oracle_signs(o, code):
    """Sign of each index value after the prepared state passes the oracle once, and the state twice."""
    q, _ = with_machine(o)
    I, D = o.index_qubit_number, o.digit_qubit_number
    prep = vr.QProg()
    for i in range(I):
        prep << vr.H(q[I + i])
    prep << vr.X(q[2 * I + D]) << vr.H(q[2 * I + D]) << vr.X(q[2 * I + D + 1])
    oracle = o._oracle_cir(q, I, code)
    psi0 = statevector(prep, q)
    once = vr.QProg(prep)
    once << oracle
    twice = vr.QProg(prep)
    twice << oracle << oracle
    psi = statevector(once, q)
    anc = 1 << (2 * I + D + 1)
    amps = np.array([psi[anc | (b << I)] for b in range(2 ** I)])
    assert np.allclose(np.abs(amps), 1 / math.sqrt(2 ** (I + 1)))
    return np.sign(amps.real) * np.sign(amps.real[-1]), np.allclose(statevector(twice, q), psi0)


@pytest.mark.parametrize("code,marked", [(1, {0, 8}), (2, {1, 5, 13}), (3, {6, 10})])
def test_oracle_marks_exactly_the_places_of_the_item(code, marked):
    signs, restored = oracle_signs(Q(SEARCH4), code)
    assert {b for b in range(16) if signs[b] < 0} == marked
    assert restored


@pytest.mark.parametrize("index,count", [(2, 3), (3, 5), (4, 7), (5, 5), (6, 9), (7, 13), (8, 21), (9, 31),
                                         (10, 47), (11, 67), (12, 97)])
def test_fixed_step_count_table(index, count):
    o = Q(ABC)
    o.index_qubit_number = index
    assert o._iter_number() == count


def test_step_count_follows_the_marked_values():
    o = Q(SEARCH4)
    assert [o._iter_number(m) for m in (0, 1, 2, 3, 8)] == [1, 7, 5, 3, 1]  # half marked: no step helps
    with pytest.raises(ValueError):
        o._iter_number(17)

@pytest.mark.parametrize("index", [200, 2 ** 63 - 1, 2 ** 63, 2 ** 80])
def test_step_counts_past_64_bits_are_refused_by_name(index):
    o = Q(SEARCH4)
    o.index_qubit_number = index
    for marked in (None, 1):
        with pytest.raises(ValueError, match=f"^index_qubit_number {index} is out of range$"):
            o._iter_number(marked)
    assert o._iter_number(0) == 1


def test_step_counts_of_widths_below_64_bits():
    o = Q(SEARCH4)
    o.index_qubit_number = -2 ** 63 - 1
    assert o._iter_number() == 1 and o._iter_number(0) == 1
    with pytest.raises(ValueError, match="marked values"):
        o._iter_number(1)


def test_search_probabilities_and_checked_readout():
    o = Q(SEARCH4)
    q, c = with_machine(o)
    # The fixed count: the documented distribution for code 1.
    table = o._iter_cir(q, c, 0, 1, 7, None, "", "CPU")
    assert list(table) == [format(i, "04b") for i in range(16)]
    for i, p in enumerate(table.values()):
        assert math.isclose(p, 0.1650390625 if i in (0, 8) else 0.0478515625, abs_tol=1e-12)
    # For code 2 the fixed count leaves the three places least likely: the checked readout
    # then reports no place rather than the 13 likeliest wrong ones.
    assert o._get_result(q, c, 0, 2, 7, None, "", "CPU") == []
    # With the count for its three places, exactly those, each once.
    assert o._get_result(q, c, 0, 2, o._iter_number(3), None, "", "CPU") == [(0, 1), (1, 1), (3, 1)]
    # No step: outcome 0 alone is likeliest, and it does not hold item 2.
    assert o._get_result(q, c, 0, 1, 0, None, "", "CPU") == [(0, 0)]
    assert o._get_result(q, c, 0, 2, 0, None, "", "CPU") == []


def test_readout_checks_and_deduplicates_pairs_from_a_replaced_step():
    class Noisy(Q):
        def _iter_cir(self, *args):
            return {format(i, "04b"): 1 / 16 for i in range(16)}

        def _get_index(self, index):
            return super()._get_index(index) + super()._get_index(index)

    o = Noisy(SEARCH4)
    assert o._get_result(None, None, 0, 2, 1, None, "", "CPU") == [(0, 1), (1, 1), (3, 1)]
    assert Q(SEARCH4)._get_index([9, 0, 15]) == [(2, 1), (0, 0), (3, 3)]


# -- itemsets and rules -------------------------------------------------------------------

def test_levels_with_an_exact_search_replaced():
    o = Q(SHOP, 0.2)
    o._get_result = exact_search(o)
    assert o._create_c1(o.transaction_matrix) == [(2,), (4,), (1,), (3,)]
    levels, merged = o._fk_result(None, None, 0, None, "", "CPU")
    assert levels == [[(2,), (4,), (1,), (3,)], [(2, 4), (1, 2)]]
    assert [round(merged[k][1], 6) for k in merged] == [0.666667, 0.333333, 0.333333, 0.333333, 0.333333, 0.333333]
    assert o._get_all_conf(None, None, 0, None, "", "CPU") == dict(SHOP_RULES)
    # A level of one itemset ends the loop with one join.
    assert o._find_fk(2, [(1,)], {(1,): [[0], 0.5]}) == ([], {})


def test_real_search_gives_the_supports_of_the_table():
    o = Q(ABC, 0.5)
    q, c = with_machine(o)
    levels, merged = o._fk_result(q, c, 0, None, "", "CPU")
    assert levels == [[(1,), (2,), (3,)], [(1, 2), (1, 3), (2, 3)], [(1, 2, 3)]]
    assert {k: v[1] for k, v in merged.items()} == {(1,): 0.75, (2,): 0.75, (3,): 0.75, (1, 2): 0.75,
                                                    (1, 3): 0.5, (2, 3): 0.5, (1, 2, 3): 0.5}
    assert sorted(merged[(3,)][0]) == [0, 1, 3]


@pytest.mark.parametrize("xy,x,conf", [(1, 8, 0.12), (3, 8, 0.38), (5, 8, 0.62), (7, 8, 0.88), (2, 3, 0.67),
                                       (0.5, 0.75, 0.67), (1, 1, 1.0)])
def test_confidence_rounds_as_python(xy, x, conf):
    assert Q(ABC)._conf_x_y(xy, x) == conf == round(xy / x, 2)


def test_rule_keys_and_division_by_zero():
    o = Q(ABC)
    assert o._get_conf_key({2, 1}, {3}) == "a,b->c"
    with pytest.raises(ZeroDivisionError):
        o._conf_x_y(0.5, 0)


# -- mining runs -----------------------------------------------------------------------------

@pytest.mark.parametrize("data,support,conf,rules", [
    (ABC, 0.5, 0.3, NINE_RULES),
    (ABC, 0.5, 0.67, NINE_RULES),
    (ABC, 0.5, 0.7, [r for r in NINE_RULES if r[1] == 1.0]),
    (EIGHT, 0.125, 0.1, [("x->y", 0.12), ("y->x", 1.0)]),
    (SHOP, 0.2, 0.3, SHOP_RULES),
    ([[1, 2], [1, 2], [1]], 0.2, 0.3, [("1->2", 0.67), ("2->1", 1.0)]),  # names that are not text
])
def test_worked_examples_with_the_real_search(data, support, conf, rules):
    o = Q(data, support, conf)
    assert list(o.run().items()) == rules
    assert isinstance(o.machine, vr.CPUQVM)


def test_zero_min_support_returns_rules():
    rules = Q(SHOP, 0, 0.3).run()
    assert list(rules.items())[:4] == SHOP_RULES
    assert all(0 <= v <= 1 for v in rules.values())


def test_methods_are_looked_up_on_the_object():
    calls = []

    class Traced(Q):
        def _iter_number(self, marked_number=None):
            calls.append(marked_number)
            return super()._iter_number(marked_number)

        def _conf_x_y(self, supp_xy, supp_x):
            return 0.5

    rules = Traced(ABC, 0.5, 0.3).run()
    assert calls == [3, 3, 3]
    assert list(rules) == [k for k, _ in NINE_RULES] and set(rules.values()) == {0.5}


def test_replaced_step_count_without_parameter_is_asked_once():
    calls = []

    class Fixed(Q):
        def _iter_number(self):
            calls.append(1)
            return 0

        def _get_result(self, qlist, clist, position, locating_number, _iter_number, show, file_name, machine_type):
            assert _iter_number == 0
            return [(t, locating_number - 1) for t, row in enumerate(self.transaction_matrix)
                    if row[locating_number - 1]]

    assert list(Fixed(ABC, 0.5, 0.3).run().items()) == NINE_RULES
    assert calls == [1]


def apriori_rules(data, min_support, min_conf):
    """Rules of a classical level-wise Apriori: {cause names,->effect name: rounded confidence}."""
    rows = [set(t) for t in data]
    support = lambda s: sum(s <= r for r in rows) / len(rows)
    level = [frozenset([x]) for x in sorted(set().union(*rows)) if support({x}) >= min_support]
    frequent = {s: support(s) for s in level}
    while level:
        size = len(next(iter(level))) + 1
        cands = {a | b for a in level for b in level if len(a | b) == size}
        level = [c for c in cands if all(c - {x} in frequent for x in c) and support(c) >= min_support]
        frequent.update((c, support(c)) for c in level)
    rules = {}
    for big, sb in frequent.items():
        for x in big if len(big) > 1 else ():
            cause = big - {x}
            conf = round(sb / frequent[cause], 2)
            if conf >= min_conf:
                rules[",".join(sorted(cause)) + "->" + x] = conf
    return rules


def test_ten_by_ten_table_gives_the_rules_of_a_classical_apriori():
    rng = np.random.default_rng(4)
    items = ["i%d" % k for k in range(10)]
    data = [[x for x in items if rng.random() < 0.6] for _ in range(10)]  # 22 qubits
    data[0] = items  # every item held somewhere
    rules = Q(data, 0.4, 0.7).run()
    assert rules == apriori_rules(data, 0.4, 0.7) and len(rules) > 10


def test_replaced_step_count_that_misses_an_item_searches_it_again():
    class S2(Q):
        def _iter_number(self):
            return super()._iter_number()  # 7 steps: item b (3 of 16 marked) ends least likely

    assert S2(SEARCH4, 0.2, 0.3).run() == Q(SEARCH4, 0.2, 0.3).run() == apriori_rules(SEARCH4, 0.2, 0.3)

    class Blind(Q):
        def _get_result(self, qlist, clist, position, locating_number, _iter_number, show, file_name, machine_type):
            return [(0, locating_number - 1)]

    with pytest.raises(RuntimeError, match="did not find every transaction"):
        Blind(SEARCH4).run()


@pytest.mark.parametrize("data", [[["a", "b"]] * 65536 + [["a"]], [["a", "b", "c", "d"]] * 2047 + [["e"]]])
def test_searches_too_large_are_refused_before_memory_is_taken(data):
    import resource
    o = Q(data)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(MemoryError, match="bytes"):
        o.run()
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 200_000  # KiB


def test_no_rule_and_machine_errors():
    o = Q([["a"], ["b"]])
    with pytest.raises(ValueError) as e:
        o.run()
    assert str(e.value) == NO_RULES.format(0.2, 0.3)
    assert str(e.value).splitlines()[1].endswith("0.2") and str(e.value).splitlines()[2].endswith("0.3!")
    first = o.machine
    with pytest.raises(ValueError):
        o.run()
    assert o.machine is not first
    o = Q(ABC, 0.5)
    with pytest.raises(TypeError) as e:
        o.run(machine_type="cpu")
    assert str(e.value) == "No such mode! Choose one mode from 'CPU','Nimbrel'."
    for kwargs, missing in [({}, "api_key"), ({"api_key": "k"}, "ip_compute")]:
        with pytest.raises(KeyError) as e:
            o.run(machine_type="Nimbrel", **kwargs)
        assert e.value.args == (missing,)
    assert not hasattr(o, "machine")


@pytest.mark.parametrize("show", ["picture", "", "TREVANEIR", 0])
def test_unknown_show_is_refused_before_any_search(show, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    searched = []

    class Spy(Q):
        def _iter_cir(self, *args):
            searched.append(args)
            return super()._iter_cir(*args)

    o = Spy(ABC, 0.5)
    with pytest.raises(NameError) as e:
        o.run(show=show, file_name="pic.txt")
    assert str(e.value) == BAD_SHOW
    assert searched == [] and not hasattr(o, "machine") and os.listdir(tmp_path) == []
    # The output step itself keeps the same refusal.
    q, c = with_machine(o)
    with pytest.raises(NameError):
        o._iter_cir(q, c, 0, 1, 1, show, "", "CPU")
    o._iter_cir(q, c, 0, 2, 1, show, "", "CPU")  # no output for other codes


# -- circuit output --------------------------------------------------------------------------

@pytest.mark.parametrize("show,file_name,written,printed", [
    (None, "", None, False),
    (None, "out/sub/pic.txt", "out/sub/pic.txt", False),
    ("Picture", "", "QCircuitTextPic.txt", True),
    ("Picture", "a/../b/pic.txt", "b/pic.txt", True),
    ("Picture", "pic.txt", "pic.txt", True),
    ("TrevaneIR", "ir/prog.txt", "ir/prog.txt", True),
    ("TrevaneIR", "", "TrevaneIR.txt", False),
])
def test_output_files_and_printed_text(show, file_name, written, printed, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "pic.txt").write_text("old")
    o = Q(ABC, 0.5)
    assert list(o.run(show=show, file_name=file_name).items()) == NINE_RULES
    out = capsys.readouterr().out
    files = sorted(os.path.relpath(os.path.join(d, f), tmp_path) for d, _, fs in os.walk(tmp_path) for f in fs)
    expected = sorted({"pic.txt"} | ({written} if written else set()))
    assert files == expected
    assert not os.path.exists(tmp_path / "a")
    if written is None:
        assert out == "" and (tmp_path / "pic.txt").read_text() == "old"
        return
    content = (tmp_path / written).read_text()
    assert content and content != "old"
    assert out == (content + "\n" if printed else "")
    if show == "TrevaneIR":
        assert content.startswith("QINIT 12\nCREG 12\n") and "MEASURE" not in content
    else:
        assert len(content.splitlines()[0]) <= 100


def test_output_is_the_search_program_of_item_one(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    o = Q(ABC, 0.5)
    o.run(show="TrevaneIR", file_name="p.txt")
    q, c = with_machine(o)
    prog = vr.QProg()
    for i in range(4):
        prog << vr.H(q[4 + i])
    prog << vr.X(q[10]) << vr.H(q[10]) << vr.X(q[11])
    step = o._gk_cir(q, 0, 1)
    for _ in range(o._iter_number(3)):
        prog << step
    assert (tmp_path / "p.txt").read_text() == vr.convert_qprog_to_trevaneir(prog, o.machine)


# -- cloud machine -------------------------------------------------------------------------

def test_cloud_run_passes_the_key_through_and_keeps_it_secret(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    key, ip = "SECRET-KEY-5d41402abc4b2a76", "10.11.12.13:8060"
    seen = {}

    class Cloud(vr.Nimbrel):
        def init_qvm(self, api_key):
            seen["key"] = api_key
            return super().init_qvm(api_key)

        def set_nimbrel_api(self, ip_compute):
            seen["ip"] = ip_compute
            return super().set_nimbrel_api(ip_compute)

        def full_amplitude_pmeasure(self, prog, qubit_list, task_name):
            seen.setdefault("tasks", []).append((list(qubit_list), task_name))
            return super().full_amplitude_pmeasure(prog, qubit_list, task_name)

    monkeypatch.setattr(morvex, "Nimbrel", Cloud)
    o = Q(ABC, 0.5)
    rules = o.run(show="TrevaneIR", file_name="ir.txt", machine_type="Nimbrel", api_key=key, ip_compute=ip,
                  extra="ignored")
    assert list(rules.items()) == NINE_RULES
    assert isinstance(o.machine, Cloud)
    assert seen["key"] == key and seen["ip"] == ip
    assert seen["tasks"] == [([0, 1, 2, 3], "QML_morvex")] * 3
    out = capsys.readouterr().out
    assert out and key not in out and ip not in out
    kept = repr(vars(o)) + repr(o.machine)
    assert key not in kept and ip not in kept
    for d, _, fs in os.walk(tmp_path):
        for f in fs:
            text = open(os.path.join(d, f)).read()
            assert key not in text and ip not in text


@pytest.mark.parametrize("which", ["foreign", "mixed"])
def test_cloud_search_refuses_qubits_of_another_machine(which):
    o = Q(SEARCH4)
    o.machine = cloud = vr.Nimbrel()
    cloud.init_qvm("key")
    cloud.set_nimbrel_api("203.0.113.7:8080")
    own = cloud.qAlloc_many(o.number_qubits)
    other = vr.CPUQVM()
    other.init_qvm()
    foreign = other.qAlloc_many(o.number_qubits)
    assert sum(o._iter_cir(own, [], 0, 1, 1, None, "", "Nimbrel").values()) == pytest.approx(1)
    qlist = foreign if which == "foreign" else own[:4] + foreign[4:]
    with pytest.raises(ValueError, match="another machine"):
        o._iter_cir(qlist, [], 0, 1, 1, None, "", "Nimbrel")


def test_ctrl_c_stops_a_mining_run():
    # 10 items in 60 transactions: searches on 26 qubits (a 1 GiB state), each some
    # seconds of passes over the state; SIGINT comes while the first one runs
    lines = interrupt_child(
        setup="""
            import random, time
            from pyvelqor_alg.MORVEX.morvex import QuantumAssociationRulesMining
            rng = random.Random(4)
            items = [f"i{k}" for k in range(10)]
            data = [[i for i in items if rng.random() < 0.4] or items[:1] for _ in range(60)]
            miner = QuantumAssociationRulesMining(data, 0.2, 0.3)
            assert miner.number_qubits == 26
            begun = []
        """,
        call="begun.append(time.time()); miner.run()",
        after='print("late", time.time() - begun[0] - 1.0)\n'
              'print(QuantumAssociationRulesMining([["a", "b"], ["a", "b"], ["a"]], 0.2, 0.3).run())',
        delay=1.0, outside=True)
    assert lines[0] == "interrupted"
    assert float(lines[1].split()[1]) < 1.0  # seconds after the signal
    assert lines[2:] == ["{'a->b': 0.67, 'b->a': 1.0}", "usable 45"]
