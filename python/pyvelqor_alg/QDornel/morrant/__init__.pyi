"""Types of pyvelqor_alg.QDornel.morrant: elliptic-curve point addition."""
from collections.abc import Sequence

from pyvelqor import *
from pyvelqor_alg.QDornel.coltrin import Coltrin as Coltrin
from pyvelqor_alg.QDornel.daltry import Daltry as Daltry
from pyvelqor_alg.QDornel.fennick import Fennick as Fennick
from pyvelqor_alg.QDornel.nuvett import Nuvett as Nuvett
from pyvelqor_alg.QDornel.tamsel import Tamsel as Tamsel
from pyvelqor_alg.QDornel.vintor import Vintor as Vintor

def morrant(p: int, a: int, b: int, P: Sequence[int], Q: Sequence[int]) -> list[int]: ...
