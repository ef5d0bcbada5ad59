from typing import Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Audio = Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
_Mode = Literal["shift", "robot", "snap"]
_Scale = Literal["major", "minor", "chromatic"]
_Rate = Union[int, float]

__version__: str
SETTINGS: Tuple[str, ...]

def process(
    audio: _Audio,
    sample_rate: _Rate,
    *,
    preset: Optional[str] = None,
    mode: str = "shift",
    pitch: float = 0.0,
    formant: float = 0.0,
    link: Union[bool, str] = False,
    key: str = "C",
    scale: str = "major",
    drive: float = 0.0,
    mix: float = 100.0,
    output: float = 0.0,
) -> npt.NDArray[np.float32]: ...
def listen(audio: _Audio, sample_rate: _Rate) -> Optional[str]: ...
def settings(
    preset: Optional[str] = None,
    *,
    mode: str = ...,
    pitch: float = ...,
    formant: float = ...,
    link: Union[bool, str] = ...,
    key: str = ...,
    scale: str = ...,
    drive: float = ...,
    mix: float = ...,
    output: float = ...,
) -> dict[str, Union[str, float, bool]]: ...
def presets() -> list[str]: ...
def latency_samples(sample_rate: _Rate) -> int: ...

class Shifter:
    mode: str
    pitch: float
    formant: float
    link: bool
    key: str
    scale: str
    drive: float
    mix: float
    output: float
    def __init__(
        self,
        sample_rate: _Rate,
        channels: Literal[1, 2] = 1,
        *,
        preset: Optional[str] = None,
        mode: str = ...,
        pitch: float = ...,
        formant: float = ...,
        link: Union[bool, str] = ...,
        key: str = ...,
        scale: str = ...,
        drive: float = ...,
        mix: float = ...,
        output: float = ...,
    ) -> None: ...
    @property
    def latency(self) -> int: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def channels(self) -> int: ...
    def reset(self) -> None: ...
    def process(self, block: _Audio) -> npt.NDArray[np.float32]: ...
