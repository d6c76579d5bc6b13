"""QKmeans algorithms."""
