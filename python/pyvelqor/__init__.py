"""pyvelqor: quantum circuits and a C++ state-vector simulator."""
from ._version import __version__  # noqa: F401
from .pyVelqor import *  # noqa: F401,F403
from . import pyVelqor  # noqa: F401
