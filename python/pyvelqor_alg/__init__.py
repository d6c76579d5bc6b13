"""pyvelqor_alg: quantum algorithms on the pyvelqor simulator."""
from ._version import __version__  # noqa: F401
