"""aviary: the benchmark suite and the result log for optimisers written in Python.

    aviary.Suite(test, D)     the fifteen test functions of the programs, bit for bit
    aviary.SuiteError         what Suite raises (a bad test or D, missing or damaged data)
    aviary.check_data(...)    the first data file the programs would refuse, or None
    aviary.Log(...)           the programs' result log, written byte for byte
    aviary.arguments()        the command line a campaign gives every program
    aviary.Arguments          what arguments() returns

This package is the library an optimiser imports; the `aviary` command (campaigns, reports,
exports) is the subpackage aviary.commands, which needs none of it. Importing aviary loads
neither the suite library nor numpy: Suite loads them when the first one is made.
"""

from .contract import Arguments, arguments
from .logwriter import Log
from .suite import DataFinding, Suite, SuiteError, check_data

__all__ = ["Suite", "SuiteError", "check_data", "DataFinding", "Log", "arguments", "Arguments"]
