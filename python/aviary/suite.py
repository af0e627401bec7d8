"""aviary.Suite: the fifteen test functions of the C++ suite, exact and fast, from Python.

The module loads libaviary-suite.so through ctypes rather than being a compiled extension:
one library serves the C API's users and every Python interpreter (Debian's or another one,
any 3.x) without a rebuild, the build tree needs no Python headers, ctypes releases the GIL
for the duration of each call, so handles in separate threads evaluate in parallel, and numpy
arrays are passed by pointer without a copy. A call costs a few microseconds on top of its
evaluations, which a batch of points shares.
"""

import ctypes
import dataclasses
import glob
import json
import operator
import os
import threading
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, NamedTuple, SupportsIndex

if TYPE_CHECKING:  # numpy is loaded by the first Suite made, not by importing aviary
    import numpy.typing

LIBRARY = "libaviary-suite.so"
DESCRIPTION_FORMAT = 1  # the format of the library's description this module reads


class SuiteError(Exception):
    """An error of the suite: `code` (aviary_suite.h; codes() names them), `message` exactly as
    the programs print
    it, and `detail`, the line a data-file error adds (the file's absolute path, what is wrong
    with it and the fix), or ""."""

    def __init__(self, code: int, message: str, detail: str = "") -> None:
        self.code, self.message, self.detail = code, message, detail
        text = message.strip()
        super().__init__(f"{text} ({detail.strip()})" if detail else text)


class _Loaded(NamedTuple):
    """The library with its functions' signatures set, and its structures aviary_suite_error
    and aviary_suite_data_finding, their texts of the size the library gives."""

    lib: ctypes.CDLL
    Error: type[ctypes.Structure]
    Finding: type[ctypes.Structure]


_lock = threading.Lock()
_loaded: _Loaded | None = None
_description: dict[str, Any] = {}


def library_path() -> str:
    """The suite library beside the package's modules: installed, it is the extension built
    by pip (aviary/_suite*.so); in a build tree, build/python/aviary/libaviary-suite.so."""
    from . import __path__ as places
    for place in places:
        for pattern in (LIBRARY, "_suite*.so"):
            found = sorted(glob.glob(os.path.join(glob.escape(place), pattern)))
            if found:
                return found[0]
    raise ImportError(f"aviary: the suite library is not in {', '.join(places)}: build aviary "
                      "(cmake --workflow --preset default) and put build/python on PYTHONPATH, "
                      "or install it with `pip install --no-build-isolation .`")


def _describe(lib: ctypes.CDLL) -> dict[str, Any]:
    """The library's description (aviary_suite_describe), checked for what this module uses:
    its codes by name and the size of an error's texts."""
    lib.aviary_suite_describe.restype = ctypes.c_char_p
    lib.aviary_suite_describe.argtypes = []
    text = lib.aviary_suite_describe()
    try:
        description = json.loads(text.decode()) if text is not None else None
        suite = description["suite"]
        codes, size = suite["codes"], suite["text_size"]
        if description["format"] != DESCRIPTION_FORMAT or not isinstance(size, int) \
                or not {"OK", "CANNOT_OPEN", "INVALID_DATA"} <= set(codes) \
                or not all(isinstance(c, int) for c in codes.values()):
            raise ValueError("not the description this module reads")
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        raise ImportError(f"aviary: the suite library {library_path()} does not describe "
                          f"itself as this module reads it ({error}); rebuild aviary") from None
    return description


def _library() -> _Loaded:
    global _loaded
    with _lock:
        if _loaded is None:
            lib = ctypes.CDLL(library_path())
            _description.update(_describe(lib))
            size = _description["suite"]["text_size"]

            class Error(ctypes.Structure):
                _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * size),
                            ("detail", ctypes.c_char * size)]

            class Finding(ctypes.Structure):
                _fields_ = [("code", ctypes.c_int), ("test", ctypes.c_int),
                            ("dimension", ctypes.c_int), ("line", ctypes.c_longlong),
                            ("file", ctypes.c_char * size), ("reason", ctypes.c_char * size),
                            ("message", ctypes.c_char * size)]

            handle, error = ctypes.c_void_p, ctypes.POINTER(Error)
            # Arrays go as bare addresses (numpy's ctypes.data): the cheapest call ctypes makes.
            doubles = ctypes.c_void_p
            signatures = {
                "aviary_suite_open": (handle, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                               error]),
                "aviary_suite_evaluate": (ctypes.c_int, [handle, doubles, ctypes.c_longlong,
                                                         doubles]),
                "aviary_suite_evaluations": (ctypes.c_longlong, [handle]),
                "aviary_suite_reset_evaluations": (None, [handle]),
                "aviary_suite_bias": (ctypes.c_double, [handle]),
                "aviary_suite_close": (None, [handle]),
                "aviary_suite_check_data": (ctypes.c_int, [
                    ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), ctypes.c_int,
                    ctypes.POINTER(ctypes.c_int), ctypes.c_int, ctypes.POINTER(Finding)]),
            }
            for name, (result, arguments) in signatures.items():
                function = getattr(lib, name)
                function.restype, function.argtypes = result, arguments
            _loaded = _Loaded(lib, Error, Finding)
        return _loaded


def description() -> dict[str, Any]:
    """The suite library's description of itself: its version, the tests and dimensions the
    suite defines, the pairs it refuses, the data files each test reads and its codes."""
    _library()
    return _description


def codes() -> dict[str, int]:
    """The codes of aviary_suite.h by name (OK, NOT_FOR_D2, ...), as the library gives them."""
    return dict(description()["suite"]["codes"])


def _data_path(data: "str | os.PathLike[str]") -> bytes:
    place = os.fsencode(os.fspath(data))
    if b"\0" in place:  # the library takes a C string, which would end there
        raise ValueError(f"data {data!r}: a path holds no NUL character")
    return place


def _whole(value: SupportsIndex, what: str) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}") from None
    if isinstance(value, bool) or not -2**31 <= number < 2**31:
        raise ValueError(f"{what} {value!r} is not a test number or dimension")
    return number


class Suite:
    """Test T (1..15) at dimension D with the data files of `data` (the directory holding
    M_T_DD.txt, shift_data_T.txt, ...; "input_data" of the working directory by default),
    read once here. suite(x) evaluates one point of D coordinates and returns a float;
    suite(X) evaluates each row of an array of shape (n, D) and returns an array of shape (n,).
    Each point counts one evaluation in `evaluations`. The values are those of the programs,
    bit for bit, bias included: f_T(x) + `bias`, where bias = 100·T.

    One Suite may be shared by threads (its calls take turns); separate Suites evaluate in
    parallel. Errors of the suite raise SuiteError with its message."""

    def __init__(self, test: SupportsIndex, D: SupportsIndex,
                 data: "str | os.PathLike[str]" = "input_data") -> None:
        import numpy
        self._numpy = numpy
        test, D = _whole(test, "test"), _whole(D, "D")
        place = _data_path(data)
        loaded = _library()
        self._lib = loaded.lib
        error = loaded.Error()
        handle = self._lib.aviary_suite_open(place, test, D, ctypes.byref(error))
        if not handle:
            raise SuiteError(error.code, error.message.decode(errors="replace"),
                             error.detail.decode(errors="replace"))
        self._handle: int | None = handle
        self._evaluate = self._lib.aviary_suite_evaluate
        self._turn = threading.Lock()
        self.test, self.D, self.data = test, D, os.fspath(data)

    def __call__(self,
                 x: "numpy.typing.ArrayLike") -> "float | numpy.typing.NDArray[numpy.float64]":
        numpy = self._numpy
        points = numpy.ascontiguousarray(x, dtype=numpy.float64)
        single = points.ndim == 1
        if single:
            points = points.reshape(1, -1)
        if points.ndim != 2 or points.shape[1] != self.D:
            raise ValueError(f"give a point of {self.D} coordinates or an array of shape "
                             f"(n, {self.D}), not shape {numpy.shape(x)}")
        values = numpy.empty(points.shape[0])
        with self._turn:
            code = self._evaluate(self._open(), points.ctypes.data, points.shape[0],
                                  values.ctypes.data)
        if code != _description["suite"]["codes"]["OK"]:
            raise SuiteError(code, "the suite refused the arguments")
        return float(values[0]) if single else values

    def _open(self) -> int:
        if self._handle is None:
            raise ValueError("the suite is closed")
        return self._handle

    @property
    def evaluations(self) -> int:
        """Points evaluated since the Suite was made or the count was set to 0."""
        with self._turn:
            return self._lib.aviary_suite_evaluations(self._open())

    @evaluations.setter
    def evaluations(self, value: int) -> None:
        if value != 0:
            raise ValueError("the evaluation count can only be set back to 0")
        with self._turn:
            self._lib.aviary_suite_reset_evaluations(self._open())

    @property
    def bias(self) -> float:
        """The value at the optimum, 100·T, which every value carries."""
        with self._turn:
            return self._lib.aviary_suite_bias(self._open())

    def close(self) -> None:
        """Frees the data; the Suite cannot evaluate after this."""
        with self._turn:
            if self._handle is not None:
                self._lib.aviary_suite_close(self._handle)
                self._handle = None

    def __enter__(self) -> "Suite":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self._lib.aviary_suite_close(self._handle)

    def __repr__(self) -> str:
        return f"aviary.Suite({self.test}, {self.D}, data={self.data!r})"


def _numbers(values: "Iterable[int] | None",
             what: str) -> "tuple[ctypes.Array[ctypes.c_int] | None, int]":
    """The values as a C array of int and its length; None (every one) for None."""
    if values is None:
        return None, 0
    numbers = [_whole(value, what) for value in values]
    return (ctypes.c_int * len(numbers))(*numbers), len(numbers)


@dataclasses.dataclass(frozen=True)
class DataFinding:
    """The first data file that the programs would refuse: the (test, D) whose reading found
    it, the file as opened, the line where reading stopped (its last line when it ends early;
    0 when it cannot be opened), the reason as the programs' hint says it, the programs'
    message, and the code (CANNOT_OPEN or INVALID_DATA)."""

    code: int
    test: int
    dimension: int
    file: str
    line: int
    reason: str
    message: str


def check_data(data: "str | os.PathLike[str]" = "input_data",
               tests: "Iterable[int] | None" = None,
               dimensions: "Iterable[int] | None" = None) -> DataFinding | None:
    """Reads the data files of `data` (as for Suite) that the tests (default 1..15) read at
    the dimensions (default 2, 10, 30, 50, 100) with the programs' own reader, test after test,
    and returns the first file they would refuse, or None when every one is valid. A hybrid
    test at D = 2 has no data and is passed over; a test or D the suite does not define raises
    SuiteError with its message."""
    place = _data_path(data)
    test_array, test_count = _numbers(tests, "test")
    dimension_array, dimension_count = _numbers(dimensions, "D")
    library, _, Finding = _library()
    finding = Finding()
    code = library.aviary_suite_check_data(place, test_array, test_count, dimension_array,
                                           dimension_count, ctypes.byref(finding))
    named = codes()
    if code == named["OK"]:
        return None
    message = finding.message.decode(errors="replace")
    if code not in (named["CANNOT_OPEN"], named["INVALID_DATA"]):
        raise SuiteError(code, message)
    return DataFinding(code, finding.test, finding.dimension,
                       os.fsdecode(finding.file), finding.line,
                       finding.reason.decode(errors="replace"), message)
