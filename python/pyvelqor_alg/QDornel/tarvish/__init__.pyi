"""Types of pyvelqor_alg.QDornel.tarvish: elliptic-curve point doubling."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.coltrin import Coltrin as Coltrin
from pyvelqor_alg.QDornel.daltry import Daltry as Daltry
from pyvelqor_alg.QDornel.nuvett import Nuvett as Nuvett
from pyvelqor_alg.QDornel.solmer import Solmer as Solmer
from pyvelqor_alg.QDornel.tamsel import Tamsel as Tamsel
from pyvelqor_alg.QDornel.vintor import Vintor as Vintor

def tarvish(p: int, a: int, b: int, P: Sequence[int]) -> list[int]: ...
