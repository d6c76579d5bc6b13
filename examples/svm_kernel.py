"""Train and score a support-vector classifier on a quantum kernel matrix.

Needs scikit-learn (pip install -r examples/requirements-svm.txt). Two rings of points,
scaled to [-1, 1], are split into training and test samples; QuantumKernel_lumisk gives
the training matrix (training samples against themselves) and the test matrix (test
samples against training samples), and SVC(kernel="precomputed") is trained and scored
on them. The same kernel also serves directly as SVC's kernel function.
"""
import time

import numpy as np
import pyvelqor as vr
from sklearn.datasets import make_circles
from sklearn.model_selection import train_test_split
from sklearn.svm import SVC

from pyvelqor_alg.QSVM.ombrel import QuantumKernel_lumisk

vr.set_random_seed(2024)  # shots are sampled: fix them for a repeatable run

X, y = make_circles(n_samples=60, noise=0.05, factor=0.4, random_state=3)
X = (X - X.min(axis=0)) / (X.max(axis=0) - X.min(axis=0)) * 2 - 1
train, test, train_labels, test_labels = train_test_split(X, y, test_size=1 / 3, random_state=0, stratify=y)

kernel = QuantumKernel_lumisk(n_qbits=2)
start = time.perf_counter()
train_matrix = kernel.evaluate(x_vec=train)
test_matrix = kernel.evaluate(x_vec=test, y_vec=train)
print("kernel matrices: train %s, test %s in %.2f s" % (train_matrix.shape, test_matrix.shape,
                                                       time.perf_counter() - start))
print("smallest eigenvalue of the training matrix: %.2e" % np.linalg.eigvalsh(train_matrix).min())

svc = SVC(kernel="precomputed").fit(train_matrix, train_labels)
print("precomputed kernel: test accuracy %.2f" % svc.score(test_matrix, test_labels))

svc = SVC(kernel=kernel.evaluate).fit(train, train_labels)
print("kernel function:    test accuracy %.2f" % svc.score(test, test_labels))
