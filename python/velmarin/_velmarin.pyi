# Type stub of the compiled extension velmarin._velmarin. The public API is
# the package's own functions (velmarin.element, velmarin.lines, ...), which
# turn these tuples into records.
from typing import List, Optional, Tuple, Union

LAST_ELEMENT: int
LAST_LINE_CODE: int

def resolve_element(element: Union[str, int]) -> int: ...
def element_info(
    element: Union[str, int],
) -> Tuple[str, int, Optional[float], List[Optional[float]], List[Optional[float]], List[Optional[float]]]: ...
def select_lines(
    element: Union[str, int], low_kev: float, high_kev: Optional[float], beam_kv: Optional[float], klm_only: bool
) -> List[Tuple[str, int, int, str, int]]: ...
def line_energy(element: Union[str, int], line: Union[str, int]) -> Optional[float]: ...
def analyze_formula(
    formula: str,
) -> Tuple[bool, Optional[Tuple[str, int, int]], Optional[Tuple[str, int, int]], Optional[float]]: ...
def guess_element(energy_kev: float, family: str) -> Optional[int]: ...
