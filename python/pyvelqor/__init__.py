"""pyvelqor: quantum circuits and a C++ state-vector simulator."""
from .pyVelqor import *  # noqa: F401,F403
from . import pyVelqor  # noqa: F401
