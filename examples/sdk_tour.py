"""A short tour of the pyvelqor SDK: a Bell pair, exact probabilities and shots."""
import pyvelqor as vr

machine = vr.CPUQVM()
machine.init_qvm()
q = machine.qAlloc_many(2)
c = machine.cAlloc_many(2)

prog = vr.QProg()
prog << vr.H(q[0]) << vr.CNOT(q[0], q[1])
print(prog)
print("exact:", machine.prob_run_dict(prog, q, -1))

prog << vr.measure_all(q, c)
vr.set_random_seed(7)
print("1000 shots:", machine.run_with_configuration(prog, c, 1000))
machine.finalize()
