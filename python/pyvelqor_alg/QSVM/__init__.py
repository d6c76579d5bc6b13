"""QSVM algorithms."""
