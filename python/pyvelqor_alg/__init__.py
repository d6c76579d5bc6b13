"""pyvelqor_alg: quantum algorithms on the pyvelqor simulator."""
